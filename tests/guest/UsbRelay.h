// The half of a BMC that faces the managed server: it shows a guest the USB device that a client has
// plugged into the stand-in, through QEMU's usb-redir device. The descriptors are the plug-in
// packet's, and wrappers and data pass in both directions as they are.
#pragma once

#include <memory>

#include "tests/guest/Guest.h"
#include "tests/support/MediaBmc.h"

class UsbRelay {
public:
    // Gives the guest, for its next boot, the mounted device and the modules that a disk with FAT or
    // a CD needs. The guest's first disk becomes /dev/sda and its first CD /dev/sr0.
    UsbRelay(Guest& guest, MediaBmc& bmc, int device);
    ~UsbRelay();

private:
    class Device;
    std::unique_ptr<Device> mDevice;
};
