// Runs in the guest: the codes behind the lists, and the rows that no list leads to there.
#include "Core/lib_VirtualStorage/BackEnd.h"
#include "Platform/Linux/DriveCalls.h"
#include "Platform/Linux/Mounts.h"
#include "tests/Dravena/Drives/Guest/GuestDrives.h"
#include "tests/Dravena/Drives/LinkedDrives.h"

#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class LinkedLibrary : public LinkedDrives {
protected:
    const std::string disk = kSataDisk.Name();
};

TEST_F(LinkedLibrary, ListShowsTheDrivesWithTheirCodes)
{
    const std::string stick = kStick.Name();
    const std::string used = kStickInUse.Name();
    EXPECT_THAT(ScannedDrives(),
                testing::UnorderedElementsAre("22 fd0: IDE Floppy", "21 " + kFloppy.Name() + ": USB Floppy",
                                              "20 " + stick + "1: USB Flash", "20 " + stick + "2: USB Flash",
                                              "20 " + used + "1: USB Flash", "20 " + used + "2: USB Flash",
                                              "20 " + kFailingDisk.Name() + ": USB Flash", "23 sr0: CDROM",
                                              "29 " + disk + "1: Disk", "29 " + disk + "2: Disk"));
}

TEST_F(LinkedLibrary, CommandSetZeroAndThePacketInterfaceReachTheDrive)
{
    const struct {
        uint8_t code;
        int commandSet;
        GuestDrive drive;
        uint32_t blockLength;
        SenseCode pastTheEnd = 0x052100;
    } rows[] = {{0x20, CMDSET_DEFAULT, kStick, 512},
                {0x29, CMDSET_DEFAULT, kSataDisk, 512, 0x0B0000}, // QEMU's ATA disk gives no reason.
                {0x23, CMDSET_DEFAULT, kDisc, 2048},
                {0x26, CMDSET_PREMOUNT, kDisc, 2048}};
    for (const auto& row : rows) {
        SCOPED_TRACE(int{row.code});
        const uint32_t blocks = row.drive.sectors * 512 / row.blockLength;
        Lend(row.code, row.commandSet, row.drive.Name());
        EXPECT_TRUE(TestUnitReady().passed());
        EXPECT_EQ(ReadCapacity().data, Be32(blocks - 1) + Be32(row.blockLength));
        EXPECT_EQ(bmc.Read(0, blocks, 1, row.blockLength).sense, row.pastTheEnd);
        EXPECT_EQ(bmc.Read(0, 3, 32, row.blockLength).data,
                  Slice(row.drive.Image(), 3 * row.blockLength, 32 * row.blockLength));
        EXPECT_EQ(device().ErrorHandleState, 255);
        TakeBack();
    }
}

TEST_F(LinkedLibrary, BlockIOUsesTheDrivesBlocksAndReportsItsErrors)
{
    const Bytes block = RandomBytes(4096, 3);
    Lend(0x28, CMDSET_BYPASS, kFailingDisk.Name());
    EXPECT_EQ(ReadCapacity().data, Be32(8191) + Be32(4096));
    EXPECT_TRUE(bmc.Write(0, 8191, block, 4096).passed());
    EXPECT_EQ(bmc.Read(0, kBadBlock, 1, 4096).sense, 0x031100u);
    EXPECT_EQ(device().ErrorHandleState, 255);
    TakeBack();

    Lend(0x20, CMDSET_DEFAULT, kFailingDisk.Name());
    EXPECT_EQ(bmc.Read(0, 8191, 1, 4096).data, block);
}

// The first partition is lent while the client uses the second. The blocks written lie in no partition, or in
// the first.
TEST_F(LinkedLibrary, DiskThatTheClientUsesIsLentWriteProtected)
{
    const std::string used = kStickInUse.Name();
    const std::string node = "/dev/" + used;
    const auto write = [&](uint8_t code, int commandSet, uint32_t block) {
        Lend(code, commandSet, used + "1");
        const ScsiResult result = bmc.Write(0, block, Bytes(512));
        EXPECT_EQ(In("1a 00 3f 00 c0 00", 192).data.at(2) & 0x80, result.passed() ? 0 : 0x80);
        TakeBack();
        return result.sense;
    };
    ASSERT_EQ(std::system(("mkdir -p /mnt/used && mkdosfs " + node + "2 >/dev/null && mount -t vfat " + node +
                           "2 /mnt/used")
                              .c_str()),
              0);
    EXPECT_EQ(write(0x27, CMDSET_DEFAULT, 2400), 0x072700u);
    EXPECT_EQ(write(0x28, CMDSET_BYPASS, 0), 0x072700u);

    // Detached lazily while a file is open, it is in no table, but the kernel still holds the disk.
    auto file = std::make_unique<std::ofstream>("/mnt/used/open");
    ASSERT_EQ(std::system("umount -l /mnt/used"), 0);
    EXPECT_EQ(write(0x28, CMDSET_BYPASS, 0), 0x072700u);
    file.reset();

    EXPECT_TRUE(WaitUntil([&] {
        const int claim = open(node.c_str(), O_RDONLY | O_EXCL);
        return claim >= 0 && close(claim) == 0;
    }));
    EXPECT_EQ(write(0x27, CMDSET_DEFAULT, 2400), 0u);
    EXPECT_EQ(write(0x28, CMDSET_BYPASS, 0), 0u);
}

// The rows that lend all of a disk writable, though the entry names its first partition.
const std::pair<uint8_t, int> kWholeDiskLends[] = {
    {0x20, CMDSET_BYPASS}, {0x27, CMDSET_DEFAULT}, {0x27, CMDSET_PREMOUNT}, {0x28, CMDSET_BYPASS}};

TEST_F(LinkedLibrary, DiskLentWritableCannotBeMountedUntilItIsGivenBack)
{
    const std::string used = kStickInUse.Name();
    const std::string mount = "mount -t vfat /dev/" + used + "2 /mnt/during";
    ASSERT_EQ(std::system(("mkdir -p /mnt/during && mkdosfs /dev/" + used + "2 >/dev/null").c_str()), 0);
    for (const auto& [code, commandSet] : kWholeDiskLends) {
        SCOPED_TRACE(testing::Message() << "code " << int{code} << ", set " << commandSet);
        Lend(code, commandSet, used + "1");
        EXPECT_NE(std::system((mount + " 2>/dev/null").c_str()), 0);
        EXPECT_TRUE(bmc.Write(0, 0, Bytes(512)).passed());
        TakeBack();

        EXPECT_EQ(std::system(mount.c_str()), 0) << "the claim went with the lend";
        EXPECT_EQ(std::system("umount /mnt/during"), 0);
    }
}

// The mount names only the loop device, which claims nothing of the partition behind it.
TEST_F(LinkedLibrary, PartitionMountedThroughALoopDeviceIsInUse)
{
    const std::string used = kStickInUse.Name();
    ASSERT_EQ(std::system(("mkdir -p /mnt/loop && mkdosfs /dev/" + used +
                           "2 >/dev/null && losetup /dev/loop0 /dev/" + used +
                           "2 && mount -t vfat /dev/loop0 /mnt/loop")
                              .c_str()),
              0);
    for (const auto& [code, commandSet] : kWholeDiskLends) {
        SCOPED_TRACE(testing::Message() << "code " << int{code} << ", set " << commandSet);
        Lend(code, commandSet, used + "1");
        EXPECT_EQ(bmc.Write(0, 0, Bytes(512)).sense, 0x072700u);
        EXPECT_EQ(In("1a 00 3f 00 c0 00", 192).data.at(2) & 0x80, 0x80);
        TakeBack();
    }
    ASSERT_EQ(std::system("umount /mnt/loop && losetup -d /dev/loop0"), 0);
    Lend(0x27, CMDSET_DEFAULT, used + "1");
    EXPECT_TRUE(bmc.Write(0, 0, Bytes(512)).passed()) << "the loop device is gone";
}

// The kernel sets a loop device up over a partition of a disk that is claimed whole.
TEST_F(LinkedLibrary, LoopDeviceSetUpDuringTheLendWriteProtectsTheRestOfIt)
{
    const std::string used = kStickInUse.Name();
    Lend(0x27, CMDSET_DEFAULT, used + "1");
    EXPECT_TRUE(bmc.Write(0, 0, Bytes(512)).passed());
    ASSERT_EQ(std::system(("losetup /dev/loop0 /dev/" + used + "2").c_str()), 0);
    {
        const std::lock_guard lock(device().SourceLock);
        ErrorHandle_PollDrive(0);
    }
    EXPECT_EQ(bmc.Write(0, 0, Bytes(512)).sense, 0x072700u);
    TakeBack();
    EXPECT_EQ(std::system("losetup -d /dev/loop0"), 0);
}

// A disc is not claimed, so the kernel's own rule keeps no second lend of the drive out. One made by another
// node of the drive's number, on another device, is write-protected, and another process cannot mark the
// drive either. QEMU's drive fails a WRITE(10) of its own accord, so a write that reaches it is any write
// that is not refused as write-protected.
TEST_F(LinkedLibrary, DiscDriveIsWritableOnOneDeviceAtATime)
{
    const auto reachesDrive = [&](int dev) {
        return bmc.Write(dev, 9, Bytes(2048), 2048).sense != 0x072700u;
    };
    const auto markedByAnotherProcess = [] {
        const pid_t child = fork();
        if (child == 0)
            _exit(Linux_MarkDrive(Sys_Open("/dev/sr0", O_RDONLY)).isOpen() ? 0 : 1);
        int status = 0;
        return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
               WEXITSTATUS(status) == 0;
    };
    struct stat disc = {};
    ASSERT_EQ(stat("/dev/sr0", &disc), 0);
    ASSERT_EQ(mknod("/dev/disc-again", S_IFBLK | 0600, disc.st_rdev), 0);

    Lend(0x23, CMDSET_DEFAULT, "sr0");
    EXPECT_TRUE(reachesDrive(0));
    ASSERT_EQ(TryLend(0x23, CMDSET_DEFAULT, "disc-again", 1), kMounted);
    EXPECT_FALSE(reachesDrive(1));
    EXPECT_TRUE(reachesDrive(0));
    EXPECT_FALSE(markedByAnotherProcess());
    DeviceOf(1).BulkOutDataWaitCut = kNoRecentWrite;
    host.Unmount(1);
    bmc.AwaitClosed(1);
    TakeBack();
    EXPECT_TRUE(markedByAnotherProcess()) << "the mark went with the lend";
    EXPECT_EQ(unlink("/dev/disc-again"), 0);
}

TEST_F(LinkedLibrary, CommandThatTheKernelRefusesLeavesTheDriveMounted)
{
    const auto asNobody = [](const std::function<void()>& check) {
        ASSERT_EQ(seteuid(65534), 0);
        check();
        EXPECT_EQ(device().ErrorHandleState, 255);
        ASSERT_EQ(seteuid(0), 0);
    };
    Lend(0x27, CMDSET_BYPASS, disk);
    asNobody([&] { EXPECT_EQ(bmc.Write(0, 0, Bytes(512)).sense, 0x072700u); });
    TakeBack();

    Lend(0x29, CMDSET_BYPASS, disk + "1");
    asNobody([&] {
        EXPECT_EQ(In("23 00 00000000 00 00fc 00", 252).sense, 0x052000u);
        EXPECT_EQ(ReadCapacity().data, Be32(GuestDrive::kPartitionSectors - 1) + Be32(512));
    });
}

} // namespace
