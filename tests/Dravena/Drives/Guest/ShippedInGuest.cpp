// Runs in the guest: the shipped library lends the drives that its lists show.
#include "tests/Dravena/Drives/Guest/GuestDrives.h"
#include "tests/support/DravenaHost.h"

#include <gmock/gmock.h>

namespace {

// Mounts the guest's own drives through the library and checks, by SCSI commands sent from the
// BMC's end, what a server would see of them. The constructor joins the two ends once; after that
// a test names a drive on a device number with the host, then reads or writes on the same number
// with the BMC. Shell scripts run in the guest to prepare, occupy or remove the drives between
// those steps.
class ShippedLibrary : public testing::Test {
protected:
    ShippedLibrary() { host.Start(bmc); }

    Bytes ReadMedium()
    {
        const Bytes capacity = bmc.In(0, Hex("25") + Bytes(9), 8).data;
        // READ CAPACITY answers with the address of the last block, not with a count, hence the 1
        // added.
        const std::uint32_t blocks = BigEndianAt(capacity, 0, 4) + 1;
        const std::uint32_t blockLength = BigEndianAt(capacity, 4, 4);
        Bytes medium;
        // Reads of 64 KiB: 128 blocks of 512 bytes, or 32 of 2048. The last read is cut to the
        // blocks that are left.
        for (std::uint32_t block = 0, step = 0x10000 / blockLength; block < blocks; block += step)
            medium += bmc.Read(0, block, std::min(step, blocks - block), blockLength).data;
        return medium;
    }

    static void Shell(const std::string& script)
    {
        // The first command that fails ends the script. The assertion leaves only this function,
        // so the test itself goes on after a failure.
        ASSERT_EQ(std::system(("set -e; " + script).c_str()), 0) << script;
    }

    const std::string stick = kStick.Name();
    const std::string used = kStickInUse.Name();
    const std::string disk = kSataDisk.Name();
    MediaBmc bmc;
    DravenaHost host;
};

TEST_F(ShippedLibrary, WhatIsReadThroughEachKindOfDriveIsItsImage)
{
    const std::pair<std::string, Bytes> drives[] = {
        {stick + "2: USB Flash", kStick.Image()},
        {disk + "2: Disk",
         Slice(kSataDisk.Image(), GuestDrive::kSecondPartition * 512, GuestDrive::kPartitionSectors * 512)},
        {"sr0: CDROM", kDisc.Image()},
        {kFloppy.Name() + ": USB Floppy", kFloppy.Image()},
        {"fd0: IDE Floppy", kFloppy.Image()},
    };
    for (const auto& [entry, image] : drives) {
        host.Mount(0, entry);
        EXPECT_TRUE(ReadMedium() == image) << entry;
        host.Unmount(0);
    }
}

// The test outside the guest looks at the images afterwards.
TEST_F(ShippedLibrary, WritesReachOnlyTheDrivesThatAreOpenForThem)
{
    const std::pair<std::string, SenseCode> drives[] = {
        {stick + "1", 0}, {"fd0", 0}, {disk + "1", 0x072700}, {kFloppy.Name(), 0x072700}};
    for (int device = 0; const auto& [entry, sense] : drives) {
        host.Mount(device, entry);
        // Byte 2 of the MODE SENSE answer carries the write-protect bit, 0x80, which must agree
        // with the way the write below ends.
        EXPECT_EQ(bmc.In(device, Hex("1a 00 3f 00 c0 00"), 192).data.at(2), sense ? 0x80 : 0) << entry;
        EXPECT_EQ(bmc.Write(device++, sense ? 0 : kWrittenAt, WrittenBlocks()).sense, sense) << entry;
    }
}

TEST_F(ShippedLibrary, StickIsTakenFromTheClientOrNotLent)
{
    const std::string node = "/dev/" + used;
    Shell("mkdir -p /mnt/a /mnt/c '/mnt/b b'; ln -s " + node + "2 /tmp/link; mkdosfs " + node +
          "1; mkdosfs /tmp/link");
    const auto expectRefusal = [&] {
        host.PlugIn(0, used + "1");
        EXPECT_THAT(host.AwaitMessage(0, 15), testing::Not(testing::Contains(45)));
    };

    // The other partition is in use: first where the mount table shows it, then where it no longer does.
    Shell("mount -t vfat /tmp/link /mnt/a");
    // The open file keeps the file system alive after the lazy unmount has taken it out of the
    // mount table.
    std::ofstream inUse("/mnt/a/file");
    expectRefusal();
    Shell("umount -l /mnt/a");
    expectRefusal();
    inUse.close();

    // The tmpfs lies over the FAT mount, so an unmount by path would take away the wrong one. The
    // file in it proves afterwards that it stayed.
    Shell("mount -t vfat /tmp/link /mnt/a; mount -t tmpfs cover /mnt/a; touch /mnt/a/kept");
    expectRefusal();
    Shell("test -f /mnt/a/kept; umount /mnt/a");

    // Three mounts are now left to undo: the second partition, whose link is gone, and the first
    // one twice, at a path with a space and at its bind mount.
    Shell("mount -t vfat " + node + "1 '/mnt/b b'; mount --bind '/mnt/b b' /mnt/c; rm /tmp/link");
    host.Mount(0, used + "1");
    // The negated grep decides the result because it is the script's last command; set -e ignores
    // a negated command.
    Shell("! grep vfat /proc/mounts");
}

TEST_F(ShippedLibrary, MediumErrorReachesTheServerWithItsSense)
{
    host.Mount(0, kFailingDisk.Name());
    const ScsiResult bad = bmc.Read(0, kBadBlock, 1, 4096);
    EXPECT_EQ(bad.sense, 0x031100u);
    EXPECT_THAT(bad.data, testing::IsEmpty());
    EXPECT_EQ(bmc.Read(0, 0, 1, 4096).data.size(), 4096u);
}

TEST_F(ShippedLibrary, DriveThatIsTakenAwayIsUnmounted)
{
    const std::tuple<std::string, std::string, std::uint32_t> drives[] = {
        {used + "1", "echo 0 >/sys/block/" + used + "/device/../../../../authorized", 512},
        {disk + "1", "echo 1 >/sys/block/" + disk + "/device/delete", 512},
        {"sr0", "echo 1 >/sys/block/sr0/device/delete", 2048},
    };
    for (int device = 0; const auto& [entry, removal, blockLength] : drives) {
        host.Mount(device, entry);
        ASSERT_TRUE(bmc.Read(device, 0, 1, blockLength).passed());
        Shell(removal);
        // Sent without waiting for an answer, since the drive behind the READ is already gone.
        bmc.Send(device++, BulkPdu(CommandWrapper(1, BlockCommand(0x28, 0, 1), blockLength, true)));
    }
    for (int device = 0; device < 3; ++device) {
        host.AwaitMessage(device, 25);
        bmc.AwaitClosed(device);
    }
}

} // namespace
