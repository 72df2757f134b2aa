// Runs the library as the client on a real kernel, with drives that QEMU and scsi_debug provide.
#include "tests/Dravena/Drives/Guest/GuestDrives.h"
#include "tests/guest/Guest.h"
#include "tests/support/Library.h"

#include <gtest/gtest.h>

namespace {

// The shipped library goes last, because its last test takes drives away.
const std::string kScript = "touch " + std::string(GuestDrive::kMarker) + R"sh(
await /dev/sr0 /dev/fd0 /dev/sda /dev/sdb /dev/sdc /dev/sdd /dev/sde
until [ $(ls /dev/sd?2 | wc -l) = 3 ]; do usleep 50000; done
/bin/LinkedInGuest >/tmp/log 2>&1 || failed=yes
/bin/ShippedInGuest >>/tmp/log 2>&1 || failed=yes
grep -av -e '^.cdb=' -e '^io_hdr' -e 'fsync: ret = 0' -e 'media_type = ' /tmp/log
[ -z "$failed" ]
)sh";

TEST(GuestAsClient, LendsItsRealDrives)
{
    TempFolder images;
    Guest guest;
    // Writes the drive's image to a file named after the id; the same id then ties QEMU's -drive
    // to its -device.
    const auto attach = [&](const std::string& id, const GuestDrive& drive, const std::string& device,
                            const std::string& options = "") {
        WriteWholeFile(images / id, drive.Image());
        guest.AddDevices({"-drive",
                          "if=none,format=raw,id=" + id + ",file=" + (images / id).string() + options,
                          "-device", device + ",drive=" + id});
    };
    // The controller has to be there before the floppy drive that attaches to it.
    guest.AddDevices({"-device", "isa-fdc"});
    attach("floppy", kFloppy, "floppy,drive-type=144");
    // The same content as the other floppy but in a file of its own, and read-only, so the guest's
    // writes can reach only the controller's disk.
    attach("usbfloppy", kFloppy, "usb-storage,bus=usb.0,removable=on", ",readonly=on");
    attach("stick", kStick, "usb-storage,bus=usb.0,removable=on");
    attach("used", kStickInUse, "usb-storage,bus=usb.0,removable=on");
    attach("disk", kSataDisk, "ide-hd,bus=ide.0");
    attach("disc", kDisc, "ide-cd,bus=ide.1", ",media=cdrom");
    // The 32 MiB of scsi_debug are 65536 sectors of 512 bytes, the size by which kFailingDisk is
    // found.
    guest.AddModules({"sd_mod", "sr_mod", "ahci", "xhci_pci", "usb_storage delay_use=0", "floppy", "vfat",
                      "loop", "nls_cp437", "nls_ascii",
                      "scsi_debug dev_size_mb=32 sector_size=4096 removable=1 dsense=1 opts=2"});
    // Follows the width of this build: libDravena64.so where pointers have 8 bytes.
    const std::string library = "libDravena" + std::to_string(sizeof(void*) * 8) + ".so";
    for (const std::string& program : {library, std::string("ShippedInGuest"), std::string("LinkedInGuest")})
        guest.AddProgram(ProgramFolder() / program, "/bin/" + program);

    const Outcome outcome = guest.Run(kScript);

    ASSERT_TRUE(outcome.passed()) << outcome.output;
    // Eight blocks from 2200 on should differ. On the stick they lie beyond both partitions, which
    // end at sector 2112. Comparing the whole image also shows any write that went astray.
    for (const auto& [id, drive] : {std::pair{"stick", kStick}, {"floppy", kFloppy}}) {
        Bytes expected = drive.Image();
        std::ranges::copy(WrittenBlocks(), &expected[kWrittenAt * 512]);
        EXPECT_TRUE(ReadWholeFile(images / id) == expected) << id;
    }
    // The SATA disk must come back unchanged.
    EXPECT_TRUE(ReadWholeFile(images / "disk") == kSataDisk.Image());
}

} // namespace
