// Images lent to a real managed server: a BIOS and a Linux kernel, which know nothing of our stand-ins, drive
// the USB device that the library describes.
#include "tests/Dravena/Folder/Tree.h"
#include "tests/guest/UsbRelay.h"
#include "tests/support/DravenaHost.h"

#include <gmock/gmock.h>

namespace {

using testing::HasSubstr;
using testing::Not;

// A test prepares an image or a folder with ordinary tools on the client, lends it through the
// host, and relays the BMC's USB device to the guest, whose own drivers then use it.
class RealServer : public testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(folder / "files/deep/er");
        // The sizes cover no data, less than a block, exactly one CD block, and a long file with
        // an uneven end: 5,000,001 bytes are 2441 blocks of 2048 and 833 bytes.
        for (const auto& [name, size] : {std::pair{"empty", 0},
                                         {"one byte", 1},
                                         {"deep/block", 2048},
                                         {"deep/er/A rather long name.bin", 5'000'001}})
            WriteWholeFile(folder / "files" / name, RandomBytes(size, size));
        // The names are relative to the folder, so the list can be checked from wherever the guest
        // mounts it. The list is written outside the folder, so it is not lent along with the
        // files.
        OnClient("cd files; find . -type f -exec sha256sum {} + >../sums");
        guest.AddFile(folder / "sums", "/sums");
    }

    // The shell receives the folder as $0, which spares quoting its path in the script, and -e
    // ends the script at the first command that fails.
    void OnClient(const std::string& script)
    {
        const Outcome outcome = RunProgram({"sh", "-ec", "cd \"$0\"\n" + script, folder.path()});
        ASSERT_TRUE(outcome.passed()) << script << "\n" << outcome.output;
    }

    // A kernel retries a command that went wrong, and resets a device that has left the protocol. Either
    // would hide a fault.
    void OnServer(const std::string& script)
    {
        // The kernel's messages are printed after the script's own output, so the search below
        // sees both.
        const Outcome outcome = guest.Run(script + "\ndmesg | grep -E 'usb|scsi|sd|sr|FAT|ISO'");
        ASSERT_TRUE(outcome.passed()) << outcome.output;
        EXPECT_THAT(outcome.output, Not(testing::ContainsRegex("reset high-speed|FAILED|I/O error")));
    }

    // Members are destroyed in reverse order: first the host, then the BMC it was started with,
    // the guest, and last the folder that holds the lent files.
    TempFolder folder;
    Guest guest;
    MediaBmc bmc;
    DravenaHost host;
};

TEST_F(RealServer, MountsAnIsoAndFindsEveryChecksumRight)
{
    OnClient("xorriso -as mkisofs -R -o disc.iso files");
    host.Start(bmc, {.polling = true});
    host.Mount(0, "ISO File", folder / "disc.iso");
    const UsbRelay relay(guest, bmc, 0);
    // The guest gets the image by a second way, past the USB device. cmp also fails when one side
    // is longer, so this checks the device's size as well as its content.
    guest.AddFile(folder / "disc.iso", "/disc.iso");

    OnServer(R"(
        await /dev/sr0
        cmp /dev/sr0 /disc.iso
        mount -t iso9660 -o ro /dev/sr0 /mnt
        cd /mnt
        sha256sum -c /sums)");
}

// This variant gives its second device another USB command set, which drivers speak in commands of 12 bytes.
TEST_F(RealServer, MountsAnIsoShownAsAnSff8070iDrive)
{
    OnClient("xorriso -as mkisofs -R -o disc.iso files");
    host.Start(bmc, {.variant = 2});
    host.Mount(1, "ISO File", folder / "disc.iso");
    const UsbRelay relay(guest, bmc, 1);

    OnServer(R"(
        await /dev/sr0
        grep -x 05 /sys/bus/usb/drivers/usb-storage/*/bInterfaceSubClass
        mount -t iso9660 -o ro /dev/sr0 /mnt
        cd /mnt
        sha256sum -c /sums)");
}

TEST_F(RealServer, BootsFromAnIso)
{
    guest.MakeBootDisc("cat /proc/cmdline", folder / "boot.iso");
    host.Start(bmc, {.polling = true});
    host.Mount(0, "ISO File", folder / "boot.iso");
    const UsbRelay relay(guest, bmc, 0);

    const Outcome outcome = guest.BootFromDevices();

    EXPECT_TRUE(outcome.passed()) << outcome.output;
    // A boot loader adds BOOT_IMAGE to the kernel's command line, so finding it shows that the
    // loader on the disc started this kernel.
    EXPECT_THAT(outcome.output, HasSubstr("BOOT_IMAGE=/vmlinuz"));
}

TEST_F(RealServer, LeavesWhatItWroteInTheImage)
{
    // mkfs.fat counts in blocks of 1024 bytes, so the image has 32 MiB, the size that is checked
    // after unmounting.
    OnClient("mkfs.fat -C disk.img 32768; mcopy -s -i disk.img files ::old");
    host.Start(bmc, {.polling = true});
    host.Mount(3, "IMA/IMG File", folder / "disk.img");
    const UsbRelay relay(guest, bmc, 3);

    OnServer(R"(
        await /dev/sda
        mount -t vfat /dev/sda /mnt
        cp -r /mnt/old /mnt/new
        rm -r /mnt/old
        umount /mnt)");
    host.Unmount(3);

    EXPECT_EQ(std::filesystem::file_size(folder / "disk.img"), 32768u * 1024);
    // The root must list exactly one entry, so the old folder is gone and the new one is there.
    OnClient(R"(
        fsck.fat -n disk.img
        mdir -b -i disk.img | grep -c / | grep -x 1
        mcopy -s -i disk.img ::new new
        diff -r files new)");
}

TEST_F(RealServer, MountsAReadOnlyImageReadOnly)
{
    OnClient("mkfs.fat -C disk.img 32768; mcopy -s -i disk.img files/* ::; cp disk.img before.img");
    host.Start(bmc, {.polling = true});
    host.Mount(0, "IMA/IMG Read-Only", folder / "disk.img");
    const UsbRelay relay(guest, bmc, 0);

    // The mount asks for no mode, so the "ro" in /proc/mounts comes from the protection that the
    // device reports.
    OnServer(R"(
        await /dev/sda
        mount -t vfat /dev/sda /mnt
        grep '/mnt vfat ro,' /proc/mounts
        cd /mnt
        sha256sum -c /sums
        cp /sums /mnt 2>&1 | grep 'Read-only file system')");
    host.Unmount(0);

    OnClient("cmp disk.img before.img");
}

// The checksums are verified before the changes, which alter the listed files. Renaming by way of
// a third name is needed because FAT takes readme.txt and ReadMe.txt for the same name.
TEST_F(RealServer, ChangesALentFolder)
{
    const Sandbox currentDirectory;
    OnClient(
        "cd files; printf old >'café.txt'; printf mine >.hidden; printf 1 >readme.txt; cp -r . ../expected");
    host.Start(bmc, {.polling = true});
    host.Offer(0x45);
    host.Mount(0, "Folder", folder / "files");
    const UsbRelay relay(guest, bmc, 0);
    guest.AddModules({"nls_iso8859-1"});

    // The client makes the same changes to a copy of the folder.
    const std::string changes = R"(
        mv deep/er 'Moved up'
        printf patch | dd of='Moved up/A rather long name.bin' bs=1 seek=1000001 conv=notrunc
        seq 20000 >>deep/block
        truncate -s 2 café.txt
        mv readme.txt between; mv between ReadMe.txt
        rm 'one byte'
        mkdir -p new/folder
        seq 300000 >new/folder/numbers.txt)";
    OnServer(R"(
        await /dev/sda
        mount -t vfat -o iocharset=iso8859-1,utf8=0 /dev/sda /mnt
        cd /mnt
        sha256sum -c /sums)" +
             changes + "\ncd /; umount /mnt");

    EXPECT_EQ(host.Unmount(0), 1);
    // The comparison includes .hidden, which no change touches and which must therefore come back
    // as it was.
    OnClient("cd expected" + changes + "\ndiff -r . ../files");
}

} // namespace
