// A real machine for the tests: Debian's kernel and BusyBox under QEMU, with whatever devices,
// modules and files a test gives it. It runs one shell script and powers off. Linux only.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/Shell.h"
#include "tests/support/Testing.h"

// Whatever cannot be prepared throws std::runtime_error. The first guest of a build tree fetches
// the kernel.
class Guest {
public:
    Guest();

    // Loads kernel modules, in this order, before the script runs. A name may be followed by its
    // parameters, and brings the modules that it depends on.
    void AddModules(const std::vector<std::string>& modules);

    void AddFile(const std::filesystem::path& file, const std::string& guestPath);

    // The same for a program or a library, of 32 or 64 bits, with the shared libraries that it needs.
    void AddProgram(const std::filesystem::path& program, const std::string& guestPath);

    // Arguments for QEMU, such as {"-drive", "…", "-device", "…"}. The machine is a q35 with no
    // device but its serial console, its SATA controller (ide.0 to ide.5) and a USB controller (usb.0).
    void AddDevices(const std::vector<std::string>& arguments);

    // Boots and runs the script as root under `set -e`, with /dev, /proc, /sys, /tmp, /mnt and the
    // loopback interface ready. `await NODE…` waits for block devices. The output is the console's.
    Outcome Run(const std::string& script);

    // Makes a CD image from which a BIOS boots this guest and runs the script.
    void MakeBootDisc(const std::string& script, const std::filesystem::path& iso);

    // Powers on with no kernel, so that the BIOS boots from one of the devices.
    Outcome BootFromDevices();

private:
    std::filesystem::path Place(const std::string& guestPath) const;
    void AddModule(const std::string& name);
    void MakeInitramfs(const std::string& script, const std::filesystem::path& archive);
    Outcome PowerOn(const std::vector<std::string>& bootArguments);

    TempFolder mFolder;
    std::string mLoadModules;
    std::vector<std::string> mDevices;
};
