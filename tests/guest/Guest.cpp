// Builds the guest's initial file system in a temporary folder and runs QEMU on it.
#include "tests/guest/Guest.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

const fs::path kKernelFolder = GUEST_KERNEL_FOLDER;
// After a panic, panic=-1 makes the kernel restart at once, and QEMU's -no-reboot turns that
// restart into an exit, so a crashed guest does not wait for the timeout.
const std::string kKernelArguments =
    "console=ttyS0 quiet panic=-1 no_timer_check cryptomgr.notests mitigations=off";
const std::string kSecondsAllowed = "240";
const std::string kVerdict = "script ended with ";

// The script runs in a child shell, so a failing command ends that shell and not init, which still
// prints the status and powers off. The link puts the modules where modprobe looks for them, under
// the running kernel's release.
const std::string kInit = R"sh(#!/bin/busybox sh
/bin/busybox mkdir -p /dev /proc /sys /tmp /mnt /sbin /usr/bin /usr/sbin
/bin/busybox --install -s
export PATH=/bin:/sbin:/usr/bin:/usr/sbin
mount -t devtmpfs dev /dev
mount -t proc proc /proc
mount -t sysfs sys /sys
ln -s /modules /lib/modules/$(uname -r)
ip link set lo up
sh -e /script
status=$?
[ $status = 0 ] || dmesg | tail -40
echo ")sh" + kVerdict + R"sh($status"
poweroff -f
)sh";

// A node can exist before it can be opened, so await tries that too. It gives up after about 2000
// sleeps of 50 ms, or 100 seconds, which fits into kSecondsAllowed, and its failure ends the
// script under -e.
const std::string kScriptHelpers = R"sh(
await() {
    for node; do
        tries=2000
        while [ ! -b $node ] || (true <$node) 2>&1 | grep -qi 'no such'; do
            [ $((tries -= 1)) != 0 ] || { echo "$node has not appeared" && return 1; }
            usleep 50000
        done
    done
}
)sh";

std::string MustRun(const std::vector<std::string>& command)
{
    const Outcome outcome = RunProgram(command);
    if (!outcome.passed())
        throw std::runtime_error(command.front() + " failed:\n" + outcome.output);
    return outcome.output;
}

void WriteText(const fs::path& file, const std::string& text)
{
    // The flush brings out a failed write here; left to the destructor, it would go unnoticed.
    if (!(std::ofstream(file) << text << std::flush))
        throw std::runtime_error("cannot write " + file.string());
}

// The kernel takes a dash and an underscore in a module's name for the same.
std::string ModuleName(const fs::path& file)
{
    std::string name = file.stem();
    std::ranges::replace(name, '-', '_');
    return name;
}

} // namespace

Guest::Guest()
{
    MustRun({GUEST_FETCH_KERNEL, kKernelFolder});
    // AddFile brings no shared libraries, so this BusyBox has to be statically linked.
    AddFile("/bin/busybox", "/bin/busybox");
    AddFile(kKernelFolder / "modules/modules.dep", "/modules/modules.dep");
    fs::create_directories(Place("/lib/modules"));
}

void Guest::AddModules(const std::vector<std::string>& modules)
{
    for (const std::string& module : modules) {
        // For "usb-storage delay_use=0" the files are those of "usb-storage", while modprobe gets
        // the whole text. Without a space, find gives npos and substr keeps the full name.
        AddModule(module.substr(0, module.find(' ')));
        mLoadModules += "modprobe " + module + "\n";
    }
}

void Guest::AddFile(const fs::path& file, const std::string& guestPath)
{
    // Several programs can need the same library, and several modules the same dependency, so a
    // repeated file replaces the earlier copy.
    fs::copy_file(file, Place(guestPath), fs::copy_options::overwrite_existing);
}

void Guest::AddProgram(const fs::path& program, const std::string& guestPath)
{
    AddFile(program, guestPath);

    // The loader is asked directly: where QEMU runs 32-bit programs, ldd would list what QEMU needs.
    constexpr std::size_t kElfClassOffset = 4;
    const bool is32Bit = ReadWholeFile(program).at(kElfClassOffset) == 1;
    const std::string loader = is32Bit ? "/lib/ld-linux.so.2" : "/lib64/ld-linux-x86-64.so.2";
    // In a line such as "libc.so.6 => /lib/libc.so.6 (0x1000)" only the word with a leading slash
    // is a file. It keeps its path in the guest.
    std::istringstream needs(MustRun({loader, "--list", program}));
    for (std::string word; needs >> word;)
        if (word.starts_with('/'))
            AddFile(word, word);
}

void Guest::AddDevices(const std::vector<std::string>& arguments)
{
    mDevices.insert(mDevices.end(), arguments.begin(), arguments.end());
}

Outcome Guest::Run(const std::string& script)
{
    // The archive lies beside the "root" folder that it is made from, so it does not pack itself.
    const fs::path initramfs = mFolder.path() / "initrd";
    MakeInitramfs(script, initramfs);
    return PowerOn({"-kernel", kKernelFolder / "vmlinux", "-initrd", initramfs, "-append", kKernelArguments});
}

void Guest::MakeBootDisc(const std::string& script, const fs::path& iso)
{
    const fs::path disc = mFolder.path() / "disc";
    fs::create_directories(disc);
    for (const fs::path& file : {kKernelFolder / "vmlinuz", fs::path("/usr/lib/ISOLINUX/isolinux.bin"),
                                 fs::path("/usr/lib/syslinux/modules/bios/ldlinux.c32")})
        fs::copy(file, disc);
    MakeInitramfs(script, disc / "initrd");
    WriteText(disc / "isolinux.cfg", "SERIAL 0\nDEFAULT /vmlinuz initrd=/initrd " + kKernelArguments + "\n");
    MustRun({"xorriso", "-as", "mkisofs", "-o", iso, "-b", "isolinux.bin", "-no-emul-boot", "-boot-load-size",
             "4", "-boot-info-table", disc});
}

Outcome Guest::BootFromDevices()
{
    // With nothing to boot from the BIOS restarts the machine at once, which ends QEMU.
    return PowerOn({"-boot", "reboot-timeout=0"});
}

// Where a path of the guest lies on this machine, with its folder made.
fs::path Guest::Place(const std::string& guestPath) const
{
    // The leading slash has to go: joined to an absolute path, mFolder's path would be dropped and
    // "/init" would mean this machine's own /init.
    const fs::path place = mFolder.path() / "root" / fs::path(guestPath).relative_path();
    fs::create_directories(place.parent_path());
    return place;
}

// A line of modules.dep holds a module's file, a colon, and the files of all that it needs.
void Guest::AddModule(const std::string& name)
{
    std::ifstream dependencies(kKernelFolder / "modules/modules.dep");
    for (std::string line; std::getline(dependencies, line);) {
        if (ModuleName(line.substr(0, line.find(':'))) != ModuleName(name))
            continue;
        // Without the colon the module's own file is one more word of the line, and is copied
        // along with its dependencies.
        std::erase(line, ':');
        std::istringstream files(line);
        for (std::string file; files >> file;)
            AddFile(kKernelFolder / "modules" / file, "/modules/" + file);
        return;
    }
    throw std::runtime_error("the guest's kernel has no module " + name);
}

void Guest::MakeInitramfs(const std::string& script, const fs::path& archive)
{
    WriteText(Place("/init"), kInit);
    fs::permissions(Place("/init"), fs::perms::owner_all);
    // The modules load after await is defined and before the test's commands, all in one shell
    // under -e, so a module that fails to load ends the script.
    WriteText(Place("/script"), kScriptHelpers + mLoadModules + script + "\n");
    // The two paths reach the shell as $0 and $1, outside the command's text, so spaces in them do
    // no harm. The archive gives every file to root, whoever runs the test.
    MustRun({"sh", "-c", R"(cd "$0" && find . | busybox cpio -o -H newc -R 0:0 >"$1")", Place("/"), archive});
}

Outcome Guest::PowerOn(const std::vector<std::string>& bootArguments)
{
    std::vector<std::string> command = {"timeout",
                                        "--foreground",
                                        "--signal=KILL",
                                        kSecondsAllowed,
                                        "qemu-system-x86_64",
                                        "-machine",
                                        "q35",
                                        "-m",
                                        "512",
                                        "-nodefaults",
                                        "-no-reboot",
                                        "-display",
                                        "none",
                                        "-serial",
                                        "stdio",
                                        "-device",
                                        "qemu-xhci,id=usb,p2=8,p3=8"};
    // The test's devices follow the USB controller, because they may name its bus, usb.0, which
    // has to exist by then.
    command.insert(command.end(), mDevices.begin(), mDevices.end());
    command.insert(command.end(), bootArguments.begin(), bootArguments.end());

    Outcome outcome = RunProgram(command);
    std::erase(outcome.output, '\r');
    // The last match counts, since the script may print the same words itself. "script ended with
    // 3" gives 3, whatever QEMU's own status was; a guest that panicked, hung or never booted
    // leaves no verdict and gives -1.
    const std::size_t verdict = outcome.output.rfind(kVerdict);
    outcome.status =
        verdict == std::string::npos ? -1 : std::stoi(outcome.output.substr(verdict + kVerdict.size()));
    return outcome;
}
