// A folder lent through the whole library: Java calls in, the BMC's commands and the messages out.
#include <gmock/gmock.h>

#include "Core/lib_VirtualStorage/Supervision.h"
#include "tests/Dravena/EveryCommand.h"
#include "tests/Dravena/Folder/FileCalls.h"
#include "tests/Dravena/Folder/Server.h"
#include "tests/support/DravenaHost.h"

namespace fs = std::filesystem;
using testing::Contains;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

constexpr std::uint8_t kFolderMedia = 0x45;

class FolderRow : public testing::Test {
protected:
    void SetUp() override
    {
        host.Start(bmc, setup);
        host.Offer(kFolderMedia);
    }

    // Read in SetUp, which runs after the constructors, so a derived fixture can still change it
    // in its own.
    DravenaHost::Setup setup;

    const Tree before{{"kept", "1"}, {"dir/EDITED", "2"}, {"DELETED", "3"}};
    Sandbox place{before};
    std::atomic<bool> diskIsFull = false;
    // Once the flag is set, Measure alone is refused, so the disk seems to have no room while
    // writes and renames would still go through. Members are destroyed in reverse order, so the
    // host is gone before this callback and the flag that it reads.
    FileCalls calls{[this](FileCall call) { return !diskIsFull || call != FileCall::Measure; }};
    MediaBmc bmc;
    DravenaHost host{Library::ThisProgram()};
    Server server{DiskBehind(bmc, 0)};
};

TEST_F(FolderRow, TwoDevicesServeTheirFoldersAndWriteThemBack)
{
    const fs::path other = place.all / "другая папка 📁";
    fs::create_directory(other);
    Server otherServer(DiskBehind(bmc, 1));
    host.Mount(0, "Folder", place.folder);
    host.Mount(1, "Folder", other);

    EXPECT_EQ(Differences(server.Sees(), before), "");
    server.Run("put dir/EDITED new; mdel v:DELETED");
    otherServer.Run("put 'A new file' 4");
    // What the servers wrote is kept in the work files until the unmount, so the folder still has
    // its old contents here. Both devices share one work folder, where the digit in each name
    // tells them apart.
    EXPECT_EQ(Differences(TreeOf(place.folder), before), "");
    EXPECT_THAT(TreeOf(place.work), ElementsAre(testing::Key("Img0.dat"), testing::Key("Img1.dat"),
                                                testing::Key("vm0.ima"), testing::Key("vm1.ima")));

    EXPECT_EQ(host.Unmount(0), 1);
    EXPECT_EQ(host.Unmount(1), 1);
    EXPECT_EQ(Differences(TreeOf(place.folder), {{"kept", "1"}, {"dir/EDITED", "new"}}), "");
    EXPECT_EQ(Differences(TreeOf(other), {{"A new file", "4"}}), "");
    EXPECT_THAT(TreeOf(place.work), IsEmpty());
}

TEST_F(FolderRow, TheDiskHasOneBlockMoreThanItsVolumeAndReportsItsFailures)
{
    host.Mount(0, "Folder", place.folder);
    const Bytes block = RandomBytes(kSector, 1);

    // The answer gives the last block's address and not the number of blocks: 0x3e8000 is 4096000,
    // so there are 4096001 blocks, of 0x200 = 512 bytes each.
    EXPECT_EQ(bmc.In(0, BlockCommand(0x25, 0, 0), 8).data, Hex("003e8000 00000200"));
    EXPECT_EQ(Slice(bmc.In(0, {0x12, 0, 0, 0, 36, 0}, 36).data, 16, 14), Ascii("Virtual Floppy"));
    EXPECT_TRUE(bmc.Write(0, kVolumeSectors, block).passed());
    // Starts on the volume's last sector, which is still zero, and runs on into the extra block
    // just written.
    EXPECT_EQ(bmc.Read(0, kVolumeSectors - 1, 2).data, Bytes(kSector) + block);
    EXPECT_EQ(bmc.Read(0, kVolumeSectors, 2).sense, 0x052100u);
    EXPECT_EQ(bmc.Write(0, kVolumeSectors + 1, block).sense, 0x052100u);
    // In 32 bits this address plus two blocks wraps round to 1, so a range check that adds them
    // without more width would let the read through.
    EXPECT_EQ(bmc.Read(0, 0xFFFFFFFF, 2).sense, 0x052100u);

    // Looked up while the file still exists. Its bytes are fetched from the folder when the sector
    // is read, so a file that has gone since the mount shows up as a read error.
    const std::uint32_t sector = SectorOfCluster(server.ClusterOf("DELETED    "));
    bmc.Read(0, SectorOfCluster(server.ClusterOf("EDITED     ")), 1);
    fs::remove(place.folder / "DELETED");
    EXPECT_EQ(bmc.Read(0, sector, 1).sense, 0x031100u);
    diskIsFull = true;
    EXPECT_EQ(bmc.Write(0, sector, block).sense, 0x030C00u);
    // The write's answer has already carried its sense, and none is left for a later request.
    EXPECT_EQ(bmc.RequestSense(0), 0u);
}

// What the folder's disk does not serve fails, so that no server takes a missing answer for an empty one.
TEST_F(FolderRow, EveryCommandIsServedInFullOrFails)
{
    constexpr SenseCode kShortTransfer = 0x052400;
    // By opcode, the sense that a command ends with and the length of its answer: 25, the
    // capacity, gives eight bytes. The block read 28 and the block write 2A are expected to fail
    // here, so they have no length.
    const ServedCommands served{{"03", {0, 18}}, {"04", {0, 0}},           {"12", {0, 36}},
                                {"1A", {0, 4}},  {"23", {0, 36}},          {"25", {0, 8}},
                                {"5A", {0, 40}}, {"28", {kShortTransfer}}, {"2A", {kShortTransfer}}};
    host.Mount(0, "Folder", place.folder);
    ExpectEveryAnswer([&](const Bytes& block) { return bmc.In(0, block, kProbeLength); }, served);
    EXPECT_EQ(host.Unmount(0), 1);
    EXPECT_EQ(Differences(TreeOf(place.folder), before), "");
}

// The test takes the supervision's passes.
class UnsupervisedFolderRow : public FolderRow {
protected:
    // With this off, the calls of ErrorHandle_DevSync in the test are the passes that count, and
    // their number is exact.
    UnsupervisedFolderRow() { setup.supervision = false; }
};

TEST_F(UnsupervisedFolderRow, AnUnplugWaitsOutTwoPassesAfterTheLastWrite)
{
    host.Mount(0, "Folder", place.folder);
    server.Run("put NEW 1");

    // One pass after the write is too few: the unplug gives -1, message 28 goes out and the BMC
    // gets no request to unmount. The second pass below lets the same unplug succeed.
    ErrorHandle_DevSync(0);
    EXPECT_EQ(host.VUSPlugOut(0), -1) << "the folder stays lent";
    EXPECT_EQ(host.AwaitMessage(0, 28).back(), 28);
    EXPECT_THAT(bmc.Received(MediaBmc::Request::Unmount), IsEmpty());

    ErrorHandle_DevSync(0);
    EXPECT_EQ(host.Unmount(0), 1);
    EXPECT_EQ(Differences(TreeOf(place.folder),
                          {{"kept", "1"}, {"dir/EDITED", "2"}, {"DELETED", "3"}, {"NEW", "1"}}),
              "");
}

TEST_F(FolderRow, AFolderThatCannotBeLentIsRefusedWithItsMessage)
{
    host.PlugIn(0, "Folder", place.all / "missing");
    EXPECT_THAT(host.AwaitMessage(0, 10), ElementsAre(42, 44, 10));
    host.AwaitGuiState(0, 0x7D);

    // 2 GiB is 2147483648 bytes, more than the volume's 4096000 sectors of 512 bytes, which make
    // 2097152000. The file is sparse and takes hardly any room itself.
    ASSERT_TRUE(RunScript(place.folder, "truncate -s 2G large").passed());
    host.PlugIn(0, "Folder", place.folder);
    EXPECT_THAT(host.AwaitMessage(0, 51), ElementsAre(42, 44, 51));
    host.AwaitGuiState(0, 0x1D);
    EXPECT_THAT(TreeOf(place.work), IsEmpty());
}

TEST_F(FolderRow, AFailedWriteBackStillUnmountsAndSaysSo)
{
    host.Mount(0, "Folder", place.folder);
    // Zeroes the volume's first sector, after which the write-back no longer takes the disk for
    // the one it lent.
    server.Patch(0, Bytes(kSector));

    EXPECT_EQ(host.Unmount(0), -1);
    EXPECT_THAT(host.Log(),
                Contains(testing::FieldsAre("[3]", testing::HasSubstr("partitioned or formatted"))));
    EXPECT_EQ(Differences(TreeOf(place.folder), before), "");

    // The failure must not stick to the device: a new mount starts again from the folder as it is.
    host.Mount(0, "Folder", place.folder);
    EXPECT_EQ(host.Unmount(0), 1);
}

TEST_F(FolderRow, ChangesArriveHoweverTheMountEnds)
{
    // Stopping the host comes last, because the loop does not start it again for another mount.
    const std::function<void()> endings[] = {[&] { bmc.Unplug(0); }, [&] { bmc.Cut(0); },
                                             [&] { host.Stop(); }};
    std::string name = "NEW";
    for (const auto& end : endings) {
        host.Mount(0, "Folder", place.folder);
        // The name grows to NEWS, NEWSS and NEWSSS, so a file that an earlier round brought back
        // cannot pass for this round's.
        server.Run("put " + (name += 'S') + " 1");
        end();
        // The emptied work folder is the sign that the write-back is over; the new file is looked
        // for only after that.
        EXPECT_TRUE(WaitUntil([&] { return fs::is_empty(place.work); }));
        EXPECT_TRUE(exists(place.folder / name)) << name;
    }
}

} // namespace
