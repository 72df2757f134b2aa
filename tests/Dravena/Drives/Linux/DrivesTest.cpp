// The Linux back ends against a simulated machine: every row of the tables, and what no guest can be given.
#include "tests/Dravena/Drives/Linux/SimulatedMachine.h"

#include "Core/lib_VirtualStorage/BackEnd.h"

#include <condition_variable>
#include <fcntl.h>
#include <future>
#include <linux/cciss_defs.h>
#include <sys/sysmacros.h>

using testing::ElementsAre;
using testing::IsEmpty;

namespace {

using LinuxDrives = SimulatedDrives;

// Lends each of the twelve codes through each of the three command sets and compares the way of
// seven commands with a string that has one entry for each. An entry of P stands for a command
// that the drive itself answers, which the identity check below relies on.
TEST_F(LinuxDrives, EveryRowSendsEachCommandItsWay)
{
    // The flags are compared as a whole, so a writable row that loses O_SYNC fails here, as does a
    // read-only row that opens its drive for writing.
    constexpr int kWritable = O_RDWR | O_SYNC;
    const char* const passThrough = "P P P P P P P";
    const char* const removable = "0 36 4 P P Pf Pf";
    const char* const floppy = "0 36 4 12 8 B B";
    const char* const flash = "0 36 4 20 8 B B";
    const char* const cdrom = "P 5 P P P P P";
    const char* const packets = "K 5 K K K K K";
    const char* const readOnly = "0 36 4 P P Bf 0!";
    const char* const readOnlyPassThrough = "P P P P P P 0!";
    const struct {
        uint8_t code;
        int openFlags;
        const char* routes[3];
    } rows[] = {
        {0x20, kWritable, {passThrough, removable, removable}},
        {0x21, kWritable, {passThrough, floppy, flash}},
        {0x22, kWritable, {passThrough, floppy, flash}},
        {0x23, O_RDONLY, {passThrough, passThrough, cdrom}},
        {0x24, O_RDONLY, {passThrough, packets, packets}},
        {0x25, O_RDONLY, {passThrough, passThrough, cdrom}},
        {0x26, O_RDONLY, {passThrough, passThrough, packets}},
        {0x27, O_RDONLY, {passThrough, removable, removable}},
        {0x28, kWritable, {passThrough, "0 36 4 P P Bf Bf", "0 36 4 P P Bf Bf"}},
        {0x29, O_RDONLY, {readOnlyPassThrough, readOnly, readOnly}},
        {0x2A, O_RDONLY, {readOnlyPassThrough, readOnly, readOnly}},
        {0x2B, O_RDONLY, {readOnlyPassThrough, "S 5 S S S S 0!", "0 36 4 S S Bf 0!"}},
    };
    // These strings must not show up anywhere: the INQUIRY answers expected below are either the
    // drive's own or the generic ones.
    host.Export<void(int, int, int, uint8_t, const char*, const char*, const char*)>("UI_SetOEMStrForDev")(
        0, 1, 0, 0, "NOT USED", "ON LINUX        ", "0000");

    for (const auto& row : rows) {
        for (int commandSet = 0; commandSet < 3; ++commandSet) {
            SCOPED_TRACE(testing::Message() << "row " << row.code - 0x20 << ", set " << commandSet);
            const std::string routes = row.routes[commandSet];
            drive.blockLength = 512;
            Lend(row.code, commandSet);
            EXPECT_EQ(machine.lastOpenFlags, row.openFlags);
            EXPECT_EQ(Routes(), routes);

            // The third character begins the second entry, the way of INQUIRY. In "P P P P P P P"
            // it is P, so the drive's own identity is expected. In "P 5 P P P P P" it is 5 and in
            // "0 36 4 P P Pf Pf" it is 3, so the generic name for the kind of drive is expected.
            const char* const identity = routes[2] == 'P'         ? "SIMULATEDrive           0001"
                                         : IsCdromDrive(row.code) ? "GENERIC Virtual CDROM   YS0J"
                                                                  : "GENERIC Virtual Floppy  3000";
            // Bytes 8 to 35 of an INQUIRY answer: 8 of vendor, 16 of product and 4 of revision,
            // padded with spaces.
            EXPECT_EQ(Slice(Inquiry().data, 8, 28), Ascii(identity));
            // A route that ends in an exclamation mark refuses writes, and the drive must say so
            // beforehand by the write-protect bit, 0x80.
            EXPECT_EQ(In("1a 00 3f 00 c0 00", 192).data.at(2), routes.ends_with('!') ? 0x80 : 0);
            TakeBack();
        }
    }
}

// One scan over a machine with nodes of every family. The expected list fixes the code, the label
// and the order of the entries, and a node that is missing from it must not be offered. Disks with
// partitions appear by partition only: sda1 is there and sda is not, while sdb, which has none, is
// listed whole.
TEST_F(LinuxDrives, ScanNamesAndClassifiesEveryKindOfNode)
{
    // The size alone separates these removable disks: 2880 blocks make a floppy, up to 1 << 24
    // blocks (8 GiB at 512 bytes each) a flash drive, and one block more a USB disk.
    const auto sized = [](SimulatedDrive& disk, uint64_t blocks) {
        disk.blocks = blocks;
        return &disk;
    };
    SimulatedDrive fixed, floppy, largestFlash, smallestDisk, empty, busy, mute, notAFloppy;
    fixed.removable = false;
    // A scanned disk gets INQUIRY first and READ CAPACITY second, so the empty first ending lets
    // INQUIRY pass and the second one meets the capacity. Sense 02 3a says that there is no
    // medium, and the drive is still listed, as a floppy. A status of 8, busy, leaves it listed as
    // flash.
    empty.endings = {{}, {2, Hex("72 02 3a 00 00000000"), 8}};
    busy.endings = {{}, {8, {}, 8}};
    // A node whose pass-through call fails is left out of the list, as sr3 and sdg show.
    mute.callError = ENOTTY;
    machine.nodes = {
        {"/dev/hda", nullptr},
        {"/dev/hda1", nullptr},
        {"/dev/hdc", nullptr},
        {"/dev/scd0", &drive},
        {"/dev/scd1", &fixed},
        {"/dev/sr0", &drive},
        {"/dev/sr1", &drive},
        {"/dev/sr2", &fixed},
        {"/dev/sr3", &mute},
        {"/dev/cciss/c0d0", nullptr},
        {"/dev/cciss/c0d0p1", nullptr},
        {"/dev/cciss/c0d1", nullptr},
        {"/dev/sda", &fixed},
        {"/dev/sda1", nullptr},
        {"/dev/sda10", nullptr},
        {"/dev/sdb", &fixed},
        {"/dev/sdc", sized(floppy, 2880)},
        {"/dev/sdd", sized(largestFlash, 1 << 24)},
        {"/dev/sdd1", nullptr},
        {"/dev/sdd2", nullptr},
        {"/dev/sde", sized(smallestDisk, (1 << 24) + 1)},
        {"/dev/sdf", &empty},
        {"/dev/sdg", &mute},
        {"/dev/sdh", nullptr},
        {"/dev/sdi", &busy},
        {"/dev/sdj", sized(notAFloppy, 68416)}, // The last block ends in 0B3F.
        {"/dev/fd0", nullptr},
    };
    // Naming these two paths is enough to create them, empty. The address 2:0:0:0 leads from sr0
    // to host 2 and its driver name, ahci, so sr0 is listed as a plain CDROM. The directory host2
    // is no such address, and sr1 stays a SCSI CDROM.
    machine.files["/sys/bus/scsi/devices/2:0:0:0/block/sr0"];
    machine.files["/sys/bus/scsi/devices/host2/block/sr1"];
    machine.files["/sys/class/scsi_host/host2/proc_name"] = "ahci\n";

    // For sdj the last block is 68415, or 0x10B3F, whose low 16 bits equal those of a floppy's
    // last block, 2879 or 0x0B3F. It must come out as flash, which it does only if the whole
    // number is compared.
    EXPECT_THAT(ScannedDrives(),
                ElementsAre("22 fd0: IDE Floppy", "21 sdc: USB Floppy", "21 sdf: USB Floppy",
                            "20 sdd1: USB Flash", "20 sdj: USB Flash", "20 sdi: USB Flash",
                            "20 sdd2: USB Flash", "23 scd0: USB CDROM", "23 sr1: SCSI CDROM", "23 sr0: CDROM",
                            "24 hdc: IDE CDROM", "25 scd1: SCSI CDROM", "25 sr2: SCSI CDROM",
                            "27 sde: USB Disk", "28 hda1: IDE HD", "2B c0d0p1: SAS Disk", "2B c0d1: SAS Disk",
                            "29 sda1: Disk", "29 sdb: Hard Disk"));
    // The scan sends no more than these two commands, neither of which changes anything on the
    // drive.
    EXPECT_THAT(floppy.commands, ElementsAre(Hex("12 00 00 00 24 00"), Hex("25") + Bytes(9)));
    EXPECT_EQ(floppy.timeOut, 20u);
    // Opening with O_NONBLOCK lets a removable drive be asked even while it holds no medium.
    EXPECT_EQ(machine.lastOpenFlags, O_RDONLY | O_NONBLOCK);
}

// Pins the message for each reason: 24 where the entry leads to no suitable drive, 27 where the
// drive is there but is mounted or cannot be opened as the row needs, and 15 where a flash drive
// cannot be taken from the client.
TEST_F(LinuxDrives, MountSaysWhyADriveCannotBeLent)
{
    SimulatedDrive locked;
    locked.writeProtected = true;
    machine.nodes = {{"/dev/hdc", &drive},
                     {"/dev/hdd", &drive},
                     {"/dev/hde", &drive},
                     {"/dev/sda", nullptr},
                     {"/dev/sdb", &locked}};
    // An IDE disc drive is recognised by its media file. Here hdc names another kind, hdd has an
    // empty file and hde has none, and all three must be refused with 24.
    machine.files["/proc/ide/hdc/media"] = "disk\n";
    machine.files["/proc/ide/hdd/media"] = "";
    // fd0 and fd1 both lack a node. The mount table alone makes the difference between 24 for fd0
    // and 27 for fd1.
    machine.files["/proc/self/mounts"] = "/dev/fd1 /mnt vfat rw 0 0\n";
    const struct {
        uint8_t code;
        const char* entry;
        int message;
    } cases[] = {
        {0x20, "sdz: USB Flash", 24},  {0x29, ": Disk", 24},
        {0x24, "hdc: IDE CDROM", 24},  {0x24, "hdd: IDE CDROM", 24},
        {0x24, "hde: IDE CDROM", 24},  {0x22, "fd0: IDE Floppy", 24},
        {0x22, "fd1: IDE Floppy", 27}, {0x29, "sda", 27},
        {0x20, "sdb: USB Flash", 27},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TryLend(c.code, CMDSET_BYPASS, c.entry), c.message) << c.entry;

    // Without a mount table nobody can tell whether the disk is in use. The flash row then refuses
    // it, while the hard disk row still lends it.
    machine.files.erase("/proc/self/mountinfo");
    EXPECT_EQ(TryLend(0x20, CMDSET_BYPASS, "hdc"), 15);
    EXPECT_EQ(TryLend(0x28, CMDSET_BYPASS, "hdc"), kMounted);
}

TEST_F(LinuxDrives, LockUnmountsNothingButTheDrivesOwnMountsAndNeverTheRoot)
{
    // The first table has the drive at the root, so nothing of it may be unmounted, not even
    // /boot. In the second, the two paths differ only by a carriage return, which belongs to the
    // name. In the third, the device number is the file system's own, so only the source names the
    // drive; the octal 040 in the path is a space, and optional fields stand before the dash.
    const struct {
        const char* table;
        std::vector<std::string> unmounts;
    } cases[] = {
        {"1 0 22:0 / / rw - ext4 /dev/root rw\n"
         "2 1 22:0 /boot /boot rw - ext4 /dev/root rw\n",
         {}},
        {"2 1 8:1 / /media/Backup rw - ext4 /dev/sda1 rw\n"
         "3 1 22:0 / /media/Backup\r rw - vfat /dev/hdc rw\n",
         {"/media/Backup\r"}},
        {"3 1 0:40 / /media/a\\040b rw shared:1 master:2 - btrfs /dev/hdc rw\n", {"/media/a b"}},
    };
    const std::string entry = Install(0x20, drive);
    for (const auto& c : cases) {
        machine.files["/proc/self/mountinfo"] = c.table;
        EXPECT_EQ(TryLend(0x20, CMDSET_BYPASS, entry), 15) << c.table;
        // Taking the list out empties it, so that the unmounts of one table are not counted again
        // for the next.
        EXPECT_EQ(std::exchange(machine.unmounts, {}), c.unmounts) << c.table;
    }
}

// hdc1 is lent, and hdc2 lies on the same disk.
class DiskInUse : public LinuxDrives {
protected:
    DiskInUse()
    {
        // The three nodes share one simulated drive, so a write through any of them lands in the
        // same list.
        machine.nodes = {{"/dev/hdc", &drive}, {"/dev/hdc1", &drive}, {"/dev/hdc2", &drive}};
        machine.numbers = {{"/dev/hdc1", makedev(22, 1)}, {"/dev/hdc2", makedev(22, 2)}};
        for (const char* partition : {"22:1", "22:2"}) {
            // The path from a partition to its disk: the partition file marks 22:1 as a part, the
            // dev file above it gives 22:0, and the uevent file of 22:0 names hdc.
            machine.files["/sys/dev/block/" + std::string(partition) + "/partition"] = "1\n";
            machine.files["/sys/dev/block/" + std::string(partition) + "/../dev"] = "22:0\n";
        }
        machine.files["/sys/dev/block/22:0/uevent"] = "MAJOR=22\nMINOR=0\nDEVNAME=hdc\n";
    }

    // Only hdc2 appears here. A lend of hdc1 finds the use only by going from 22:2 to the whole
    // disk.
    static constexpr const char* kPartitionMounted = "36 1 22:2 / /home rw - ext4 /dev/hdc2 rw\n";
};

TEST_F(DiskInUse, IsLentWriteProtectedThroughEveryRow)
{
    machine.files["/proc/self/mountinfo"] = kPartitionMounted;
    // Goes through the five hard disk codes with all the command sets, including the rows that
    // would otherwise write. The two checks after the loop therefore cover all fifteen lends at
    // once.
    for (uint8_t code = 0x27; code <= 0x2B; ++code) {
        for (const int commandSet : {CMDSET_DEFAULT, CMDSET_BYPASS, CMDSET_PREMOUNT}) {
            SCOPED_TRACE(testing::Message() << "code " << int{code} << ", set " << commandSet);
            Lend(code, commandSet, "hdc1: Disk");
            ExpectWriteProtected();
            TakeBack();
        }
    }
    EXPECT_THAT(drive.writes, IsEmpty());
    EXPECT_THAT(machine.unmounts, IsEmpty()) << "hard disks stay mounted";
}

// A disc that the client has mounted is only read and asked after; one that it does not use is lent as it
// always was.
TEST_F(LinuxDrives, DiscInUseIsLentWriteProtected)
{
    for (uint8_t code = 0x23; code <= 0x26; ++code) {
        for (const int commandSet : {CMDSET_DEFAULT, CMDSET_BYPASS, CMDSET_PREMOUNT}) {
            SCOPED_TRACE(testing::Message() << "code " << int{code} << ", set " << commandSet);
            machine.files["/proc/self/mountinfo"] = "36 1 22:0 / /media/cdrom ro - iso9660 /dev/hdc ro\n";
            Lend(code, commandSet);
            ExpectWriteProtected(Shown::Disc);
            TakeBack();
            EXPECT_THAT(drive.writes, IsEmpty());

            // The counterpart with nothing mounted: the same row now has to let a write through,
            // which shows that the protection above came from the mount and not from the row.
            machine.files["/proc/self/mountinfo"] = "";
            Lend(code, commandSet);
            EXPECT_TRUE(bmc.Write(0, 9, Bytes(2048), 2048).passed());
            TakeBack();
            // The write that passed must go, or the next round would take it for one made to a
            // disc in use.
            drive.writes.clear();
        }
    }
}

// A disc is not claimed, so the client may mount one during the lend, a disc changed in the drive or one that
// it had not mounted yet. A supervision pass finds it, and the rest of the lend is write-protected.
TEST_F(LinuxDrives, DiscMountedDuringTheLendWriteProtectsTheRestOfIt)
{
    // The fixture starts the host without supervision, so the test runs a pass itself at the
    // moment it chooses, holding the device's lock during the pass.
    const auto poll = [] {
        const std::lock_guard lock(device().SourceLock);
        ErrorHandle_PollDrive(0);
    };
    for (uint8_t code = 0x23; code <= 0x26; ++code) {
        for (const int commandSet : {CMDSET_DEFAULT, CMDSET_BYPASS, CMDSET_PREMOUNT}) {
            SCOPED_TRACE(testing::Message() << "code " << int{code} << ", set " << commandSet);
            machine.files["/proc/self/mountinfo"] = "";
            Lend(code, commandSet);
            // A pass that finds nothing mounted must leave the lend writable.
            poll();
            EXPECT_TRUE(bmc.Write(0, 9, Bytes(2048), 2048).passed());

            machine.files["/proc/self/mountinfo"] = "36 1 22:0 / /media/cdrom ro - iso9660 /dev/hdc ro\n";
            poll();
            // Drops the write that was allowed before the mount, so that the list shows only what
            // comes through afterwards.
            drive.writes.clear();
            ExpectWriteProtected(Shown::Disc);
            EXPECT_THAT(drive.writes, IsEmpty());

            // Once the disc is unmounted, another pass must not make the lend writable again: the
            // protection is kept until the drive is given back.
            machine.files["/proc/self/mountinfo"] = "";
            poll();
            EXPECT_EQ(bmc.Write(0, 9, Bytes(2048), 2048).sense, 0x072700u) << "for the rest of the lend";
            TakeBack();
            drive.writes.clear();
        }
    }
}

// A disc is not claimed, so that the client may still mount it. Its drive is writable on one device at a
// time all the same, whichever node each lend names: sr0 and scd0 are two nodes of one drive, cdrom a link to
// sr0, and sr1 another drive.
class DiscOnTwoDevices : public LinuxDrives {
protected:
    DiscOnTwoDevices()
    {
        drive.blockLength = other.blockLength = 2048;
        machine.nodes = {{"/dev/sr0", &drive}, {"/dev/scd0", &drive}, {"/dev/sr1", &other}};
        // The device number tells the drives apart. sr0 and scd0 share 11:0 and are one drive,
        // whereas sr1 has 11:1.
        machine.numbers = {
            {"/dev/sr0", makedev(11, 0)}, {"/dev/scd0", makedev(11, 0)}, {"/dev/sr1", makedev(11, 1)}};
        machine.links = {{"/dev/cdrom", "/dev/sr0"}};
        // Code 0x24 lends a drive only when its media file says cdrom, so each name that a test
        // may lend needs one, the link included.
        for (const char* name : {"sr0", "scd0", "sr1", "cdrom"})
            machine.files["/proc/ide/" + std::string(name) + "/media"] = "cdrom\n";
    }

    struct Writers {
        int ofDrive = 0;
        int ofOther = 0;
    };

    // One write on each of the devices, and on how many of them a write reached each drive.
    Writers WritesThatPass(std::initializer_list<int> devices)
    {
        Writers writers;
        for (const int dev : devices) {
            // Both lists have to be empty on entry, since writes left over would be counted for
            // the first device. They are cleared after each device for the same reason.
            const size_t before = drive.writes.size() + other.writes.size();
            const bool passed = bmc.Write(dev, 9, Bytes(2048), 2048).passed();
            // The bool adds 1 or 0: a write that passed has reached exactly one drive once, and a
            // refused one has reached neither.
            EXPECT_EQ(drive.writes.size() + other.writes.size(), before + passed) << "device " << dev;
            writers.ofDrive += int(drive.writes.size() > 0);
            writers.ofOther += int(other.writes.size() > 0);
            drive.writes.clear();
            other.writes.clear();
        }
        return writers;
    }

    // Does for any device what TakeBack does for device 0. The record of the last write is reset
    // first because these tests unmount right after writing.
    void GiveBack(int dev)
    {
        DeviceOf(dev).BulkOutDataWaitCut = kNoRecentWrite;
        host.Unmount(dev);
        bmc.AwaitClosed(dev);
    }

    SimulatedDrive other;
};

TEST_F(DiscOnTwoDevices, DriveIsWritableOnOneDeviceAtATimeWhicheverNodeLendsIt)
{
    const struct {
        const char* what;
        const char* entry; // Of the second lend.
        bool otherDrive;
        bool swapped; // The node leads to sr1 at the look and to sr0 at the open.
    } cases[] = {
        {"the same node", "sr0: CDROM", false, false},
        {"a link to it", "cdrom: CDROM", false, false},
        {"another node of the drive", "scd0: CDROM", false, false},
        {"another drive", "sr1: CDROM", true, false},
        {"a node swapped between the look and the open", "sr1: CDROM", false, true},
    };
    for (const auto& c : cases) {
        for (uint8_t code = 0x23; code <= 0x26; ++code) {
            for (const int commandSet : {CMDSET_DEFAULT, CMDSET_BYPASS, CMDSET_PREMOUNT}) {
                SCOPED_TRACE(testing::Message()
                             << c.what << ", code " << int{code} << ", set " << commandSet);
                // The swapped case changes nodes and numbers, so the machine is copied here and
                // put back at the end of the round.
                const SimulatedMachine unused = machine;
                ASSERT_EQ(TryLend(code, commandSet, "sr0: CDROM"), kMounted);
                // Set only after the first lend, so that the hook meets the second one alone. sr1
                // still looks like a drive of its own when it is checked, but has the drive and
                // the number of sr0 by the time it is opened. A decision made from the number at
                // the look would give two writers.
                if (c.swapped) {
                    machine.beforeOpen = [](const std::string& node) {
                        machine.nodes[node] = machine.nodes["/dev/sr0"];
                        machine.numbers[node] = makedev(11, 0);
                    };
                }
                ASSERT_EQ(TryLend(code, commandSet, c.entry, 1), kMounted);
                machine.beforeOpen = nullptr;
                const Writers both = WritesThatPass({0, 1});
                EXPECT_EQ(both.ofDrive, 1) << "the first lend alone writes the drive";
                EXPECT_EQ(both.ofOther, int{c.otherDrive});

                GiveBack(0);
                // Either result is accepted here: the second lend may stay write-protected or may
                // now write the drive.
                EXPECT_LE(WritesThatPass({1}).ofDrive, 1) << "as the first lend ends, the second goes on";
                ASSERT_EQ(TryLend(code, commandSet, "sr0: CDROM"), kMounted);
                // Device 1 is still lent, so there must again be exactly one writer, whichever of
                // the two it is.
                EXPECT_EQ(WritesThatPass({0, 1}).ofDrive, 1) << "a lend after the first";
                GiveBack(0);
                GiveBack(1);
                machine = unused;
            }
        }
    }
}

// Both lends have looked at the drive and opened it before either goes on.
TEST_F(DiscOnTwoDevices, TwoLendsThatRaceTakeTheDriveForOneOfThem)
{
    for (uint8_t code = 0x23; code <= 0x26; ++code) {
        for (const int commandSet : {CMDSET_DEFAULT, CMDSET_BYPASS, CMDSET_PREMOUNT}) {
            SCOPED_TRACE(testing::Message() << "code " << int{code} << ", set " << commandSet);
            std::mutex mutex;
            std::condition_variable arrived;
            int opening = 0;
            bool met = true;
            // Works as a barrier. The lend that comes first waits at the open until the other one
            // arrives, and later opens pass at once since the count is already 2. The limit of ten
            // seconds keeps a lend that never gets there from hanging the test.
            machine.beforeOpen = [&](const std::string&) {
                std::unique_lock lock(mutex);
                ++opening;
                arrived.notify_all();
                // The wait stands before the stored value, so it takes place even after an earlier
                // one failed, and that failure is still remembered.
                met = arrived.wait_for(lock, std::chrono::seconds(10), [&] { return opening >= 2; }) && met;
            };
            host.Forget();
            for (const int dev : {0, 1}) {
                DeviceOf(dev).CBIdxToMediaType[1] = code;
                DeviceOf(dev).CMDSetIdx = commandSet;
            }
            // Two mounts at once need two threads: one runs here in the background, the other on
            // the test's own thread. Both calls have returned before the mounts are awaited.
            auto first = std::async(std::launch::async, [&] { host.VUSPlugIn(0, {}, 1, "sr0: CDROM"); });
            host.VUSPlugIn(1, {}, 1, "scd0: CDROM");
            first.get();
            bmc.AwaitMounted(0);
            bmc.AwaitMounted(1);
            // The hook refers to variables of this round and must be gone before they are.
            machine.beforeOpen = nullptr;
            EXPECT_TRUE(met) << "the lends did not meet at the open";

            EXPECT_EQ(WritesThatPass({0, 1}).ofDrive, 1);
            GiveBack(0);
            GiveBack(1);
        }
    }
}

// The mark goes with the lend however it ends, a refusal of the BMC after the drive was opened included.
TEST_F(DiscOnTwoDevices, LendThatTheBmcRefusesLeavesTheDriveToTheNext)
{
    for (uint8_t code = 0x23; code <= 0x26; ++code) {
        SCOPED_TRACE(testing::Message() << "code " << int{code});
        // With status 1 the BMC turns the mount down and the host reports message 1; with 7 it
        // accepts. Waiting for the close in between makes sure that the first lend has ended
        // before the next one tries.
        bmc.SetMountStatus(1);
        EXPECT_EQ(TryLend(code, CMDSET_BYPASS, "sr0: CDROM"), 1);
        bmc.AwaitClosed(0);
        bmc.SetMountStatus(7);
        // Uses the other node and the other device, so a mark left behind for the drive would show
        // as a write that does not pass.
        ASSERT_EQ(TryLend(code, CMDSET_BYPASS, "scd0: CDROM", 1), kMounted);
        EXPECT_EQ(WritesThatPass({1}).ofDrive, 1);
        GiveBack(1);
    }
}

TEST_F(DiskInUse, IsFoundWhereverTheClientHoldsIt)
{
    // hdc1 is lent in each case. The second case can be recognised only by the source, as 0:40 is
    // no number of the disk, and the third only by the failing claim. A table that cannot be read
    // counts as use, and the last case shows that another disk's mount does not.
    const struct {
        const char* what;
        const char* mounts; // Without a table, when it cannot be read.
        bool claimed;
        bool inUse;
    } cases[] = {
        {"another partition is mounted", kPartitionMounted, false, true},
        {"a file system of its own number lies on the lent one",
         "36 1 0:40 / /data rw - btrfs /dev/hdc1 rw\n", false, true},
        {"the disk is held, though nothing shows in the table", "", true, true},
        {"the table cannot be read", nullptr, false, true},
        {"only another disk is mounted", "36 1 8:1 / / rw - ext4 /dev/sda1 rw\n", false, false},
    };
    for (const auto& c : cases) {
        // One row from each of two codes, both of which write when the disk is free.
        for (const auto& [code, commandSet] : {std::pair{0x27, CMDSET_DEFAULT}, {0x28, CMDSET_BYPASS}}) {
            SCOPED_TRACE(testing::Message() << c.what << ", code " << code);
            if (c.mounts)
                machine.files["/proc/self/mountinfo"] = c.mounts;
            else
                machine.files.erase("/proc/self/mountinfo");
            machine.claimed = c.claimed ? std::set<std::string>{"/dev/hdc"} : std::set<std::string>{};
            drive.writes.clear();
            Lend(uint8_t(code), commandSet, "hdc1: Disk");

            const ScsiResult write = bmc.Write(0, 9, Bytes(512));
            EXPECT_EQ(write.sense, c.inUse ? 0x072700u : 0u);
            EXPECT_EQ(drive.writes.size(), c.inUse ? 0u : 1u);
            TakeBack();
        }
    }
}

// The rows that lend a disk writable, each with the node that the client tries to mount.
const struct WritableLend {
    uint8_t code;
    int commandSet;
    const char* entry;
    // For a lent partition this is the other partition or the whole disk, so a claim on the lent
    // node alone would not be enough to stop the mount.
    const char* mountedNode;
} kWritableLends[] = {
    {0x20, CMDSET_BYPASS, "hdc1: USB Flash", "/dev/hdc2"},
    {0x21, CMDSET_DEFAULT, "hdc: USB Floppy", "/dev/hdc"},
    {0x21, CMDSET_BYPASS, "hdc: USB Floppy", "/dev/hdc"},
    {0x27, CMDSET_DEFAULT, "hdc1: Disk", "/dev/hdc2"},
    {0x27, CMDSET_PREMOUNT, "hdc1: Disk", "/dev/hdc2"},
    {0x28, CMDSET_BYPASS, "hdc1: Disk", "/dev/hdc"},
};

TEST_F(DiskInUse, DiskLentWritableCannotBeMountedUntilItIsGivenBack)
{
    const SimulatedMachine unused = machine;
    for (const auto& lend : kWritableLends) {
        SCOPED_TRACE(testing::Message() << "code " << int{lend.code} << ", set " << lend.commandSet);
        Lend(lend.code, lend.commandSet, lend.entry);
        // Cleared first, so that EBUSY can only come from the mount that follows.
        errno = 0;
        EXPECT_EQ(machine.Mount(lend.mountedNode, "/media/a"), -1);
        EXPECT_EQ(errno, EBUSY);
        EXPECT_TRUE(bmc.Write(0, 9, Bytes(512)).passed());
        TakeBack();

        // The same mount that failed during the lend must now work. It changes the machine, which
        // is why the copy is put back afterwards.
        EXPECT_EQ(machine.Mount(lend.mountedNode, "/media/a"), 0) << "the claim went with the lend";
        machine = unused;
    }
}

// Both partitions are chosen, on two devices. The first lend holds the disk, so the second is refused or
// write-protected.
TEST_F(DiskInUse, DiskLentWritableOnOneDeviceIsNotLentWritableOnAnother)
{
    for (const auto& lend : kWritableLends) {
        // Keeps the three rows that lend hdc1 and name hdc2, because the second lend asks for
        // hdc2. The conversion to a string makes this a comparison of text instead of pointers.
        if (lend.mountedNode != std::string("/dev/hdc2"))
            continue;
        SCOPED_TRACE(testing::Message() << "code " << int{lend.code} << ", set " << lend.commandSet);
        Lend(lend.code, lend.commandSet, lend.entry);
        const int outcome = TryLend(lend.code, lend.commandSet, "hdc2", 1);
        // A flash drive has to be taken from its user before it is lent, so the second lend fails
        // with 15. A hard disk is lent all the same, but a write to it gets sense 0x072700,
        // write-protected.
        if (lend.code == REC_PHY_STOR_DEV_NUM_USB_FLASH) {
            EXPECT_EQ(outcome, 15) << "a flash disk that cannot be taken is not lent";
        } else {
            ASSERT_EQ(outcome, kMounted);
            EXPECT_EQ(bmc.Write(1, 9, Bytes(512)).sense, 0x072700u);
            device().BulkOutDataWaitCut = kNoRecentWrite;
            DeviceOf(1).BulkOutDataWaitCut = kNoRecentWrite;
            host.Unmount(1);
            bmc.AwaitClosed(1);
        }
        // The attempt on the second device must not cost the first lend its right to write.
        EXPECT_TRUE(bmc.Write(0, 9, Bytes(512)).passed());
        TakeBack();
    }
}

// The client mounts a partition between the library's look at the disk and its claim.
TEST_F(DiskInUse, DiskThatCannotBeClaimedIsLentWriteProtected)
{
    for (const auto& lend : kWritableLends) {
        SCOPED_TRACE(testing::Message() << "code " << int{lend.code} << ", set " << lend.commandSet);
        const SimulatedMachine unused = machine;
        // The mount happens inside the open, after the mount table was looked at, so only the
        // claim can notice it.
        machine.beforeOpen = [&](const std::string&) { machine.Mount(lend.mountedNode, "/media/a"); };
        // Lend throws unless the mount succeeds. This holds for the flash row too, which is
        // refused when the use is already visible at the look but is lent write-protected here.
        Lend(lend.code, lend.commandSet, lend.entry);
        EXPECT_EQ(bmc.Write(0, 9, Bytes(512)).sense, 0x072700u);
        EXPECT_EQ(In("1a 00 3f 00 c0 00", 192).data.at(2), 0x80);
        TakeBack();
        machine = unused;
    }
    EXPECT_THAT(drive.writes, IsEmpty());
}

// A loop device claims nothing of its backing file, so what the client mounts through one is in no table
// under the disk's name, and the kernel lets the disk be claimed.
TEST_F(DiskInUse, LoopDeviceOverAnyPartOfTheDiskIsUse)
{
    machine.nodes["/dev/sda1"] = nullptr;
    machine.numbers["/dev/sda1"] = makedev(8, 1);
    // Gives the device on which each file lies: 22:2 puts disk.img on hdc2, and thus on the lent
    // disk, while 8:1 puts other.img on sda1.
    machine.fileSystems = {{"/home/disk.img", makedev(22, 2)}, {"/srv/other.img", makedev(8, 1)}};
    const struct {
        const char* what;
        // The order matters where one loop device lies over another: loop0 has to exist before
        // loop1 can be put on it.
        std::vector<std::pair<std::string, std::string>> loops; // Set up in this order.
        bool inUse;
    } cases[] = {
        {"a partition", {{"/dev/loop0", "/dev/hdc2"}}, true},
        {"the whole disk", {{"/dev/loop3", "/dev/hdc"}}, true},
        {"a loop device over a partition", {{"/dev/loop0", "/dev/hdc2"}, {"/dev/loop1", "/dev/loop0"}}, true},
        {"a file on the disk", {{"/dev/loop0", "/home/disk.img"}}, true},
        {"a file that is gone", {{"/dev/loop0", "/home/disk.img (deleted)"}}, true},
        {"another disk, and a file on it",
         {{"/dev/loop0", "/dev/sda1"}, {"/dev/loop1", "/srv/other.img"}},
         false},
    };
    for (const auto& c : cases) {
        for (const auto& lend : kWritableLends) {
            SCOPED_TRACE(testing::Message()
                         << c.what << ", code " << int{lend.code} << ", set " << lend.commandSet);
            const SimulatedMachine unused = machine;
            // The last digit of the name becomes the minor number, so loop3 gets 7:3. This works
            // for names with a single digit.
            for (const auto& [loop, backingFile] : c.loops)
                machine.SetUpLoop(loop, makedev(7, unsigned(loop.back() - '0')), backingFile);
            // Only the topmost loop device is mounted. For the chain that is loop1, so the use
            // must be followed through loop0 down to hdc2.
            ASSERT_EQ(machine.Mount(c.loops.back().first, "/media/loop"), 0);
            drive.writes.clear();
            Lend(lend.code, lend.commandSet, lend.entry);

            EXPECT_EQ(bmc.Write(0, 9, Bytes(512)).sense, c.inUse ? 0x072700u : 0u);
            EXPECT_EQ(drive.writes.size(), c.inUse ? 0u : 1u);
            TakeBack();
            machine = unused;
        }
    }
}

// The kernel lets a loop device be set up over a claimed disk. A supervision pass finds it, and what the
// server wrote before is still flushed at the end.
TEST_F(DiskInUse, LoopDeviceSetUpDuringTheLendWriteProtectsTheRestOfIt)
{
    for (const auto& lend : kWritableLends) {
        SCOPED_TRACE(testing::Message() << "code " << int{lend.code} << ", set " << lend.commandSet);
        const SimulatedMachine unused = machine;
        const auto poll = [] {
            const std::lock_guard lock(device().SourceLock);
            ErrorHandle_PollDrive(0);
        };
        Lend(lend.code, lend.commandSet, lend.entry);
        // The first pass, with no loop device set up, must leave the lend writable. The second
        // one, after the setup, has to end that.
        poll();
        EXPECT_TRUE(bmc.Write(0, 9, Bytes(512)).passed());

        machine.SetUpLoop("/dev/loop0", makedev(7, 0), lend.mountedNode);
        poll();
        EXPECT_EQ(bmc.Write(0, 9, Bytes(512)).sense, 0x072700u);
        EXPECT_EQ(In("1a 00 3f 00 c0 00", 192).data.at(2), 0x80);
        // Leaves in the journal only what the unmount does. The single f is the flush, which is
        // due although the lend is write-protected by now, since a write passed earlier.
        drive.journal.clear();
        TakeBack();
        EXPECT_EQ(drive.journal, "f");
        machine = unused;
    }
}

// The client uses sda, and sdb is free. A node's name can be made to lead to either at any moment: a node
// put in its place, or a link pointed elsewhere. Whatever the name the lend was given leads to, at whichever
// step, the drive that the lend writes through is the one that it checked and holds.
class DriveBehindASwappedName : public LinuxDrives {
protected:
    DriveBehindASwappedName()
    {
        machine.nodes = {{"/dev/sda", &inUse}, {"/dev/sdb", &drive}};
        machine.numbers = {{"/dev/sda", kInUse}, {"/dev/sdb", kFree}};
        machine.links = {{"/dev/lent", "/dev/sdb"}};
        machine.files["/sys/dev/block/8:0/uevent"] = "MAJOR=8\nMINOR=0\nDEVNAME=sda\n";
        machine.files["/sys/dev/block/8:16/uevent"] = "MAJOR=8\nMINOR=16\nDEVNAME=sdb\n";
        // Needed for the row with code 0x24, which lends a name only if its media file says cdrom.
        for (const char* name : {"sda", "sdb", "lent"})
            machine.files["/proc/ide/" + std::string(name) + "/media"] = "cdrom\n";
    }

    enum class Name { Node, Link };

    // Makes the lent name lead to the drive in use, or to the free one.
    static void Point(Name name, bool toInUse)
    {
        // The link is simply pointed elsewhere. For a node, the lent name receives the target's
        // drive and number as its own, and the link has to be removed so that the name no longer
        // leads through it.
        if (name == Name::Link) {
            machine.links["/dev/lent"] = toInUse ? "/dev/sda" : "/dev/sdb";
            return;
        }
        machine.nodes["/dev/lent"] = machine.nodes[toInUse ? "/dev/sda" : "/dev/sdb"];
        machine.numbers["/dev/lent"] = toInUse ? kInUse : kFree;
        machine.links.clear();
    }

    static inline const dev_t kInUse = makedev(8, 0);
    static inline const dev_t kFree = makedev(8, 16);
    SimulatedDrive inUse;
};

TEST_F(DriveBehindASwappedName, DriveInUseOrHeldByAnotherIsNeverWritten)
{
    enum class When {
        Never,         // The drive is not in use: the lend writes it.
        BeforeTheLook, // The name leads to the drive in use throughout.
        BeforeTheOpen, // It leads to the free drive at the look, and to the one in use at the open.
        AfterTheOpen,  // It leads to the drive at the open, which another takes at the next open of anything,
                       // and to the free one from then on.
    };
    const When whens[] = {When::Never, When::BeforeTheLook, When::BeforeTheOpen, When::AfterTheOpen};
    // Disc drives, flash and hard disks, each through one row. Code 0x29 is the one that lends
    // read-only even when the drive is free.
    const struct {
        uint8_t code;
        int commandSet;
    } rows[] = {{0x23, CMDSET_DEFAULT}, {0x24, CMDSET_BYPASS},  {0x25, CMDSET_PREMOUNT},
                {0x26, CMDSET_BYPASS},  {0x20, CMDSET_BYPASS},  {0x27, CMDSET_DEFAULT},
                {0x28, CMDSET_BYPASS},  {0x29, CMDSET_PREMOUNT}};
    for (const auto& row : rows) {
        for (const Name name : {Name::Node, Name::Link}) {
            for (const bool mounted : {true, false}) {
                for (const When when : whens) {
                    SCOPED_TRACE(testing::Message()
                                 << "code " << int{row.code} << ", set " << row.commandSet << ", "
                                 << (name == Name::Link ? "link" : "node") << ", "
                                 << (mounted ? "mounted" : "held") << ", swap " << int(when));
                    const SimulatedMachine unused = machine;
                    // The two ways in which a drive can be busy: mounted, or claimed by another
                    // without a mount.
                    const auto use = [mounted] {
                        if (mounted)
                            machine.Mount("/dev/sda", "/media/a");
                        else
                            machine.claimed.insert("/dev/sda");
                    };
                    // For AfterTheOpen the name leads to sda from the start, but sda is still free
                    // at that time; it is taken inside the hook.
                    Point(name, when == When::BeforeTheLook || when == When::AfterTheOpen);
                    if (when == When::BeforeTheLook || when == When::BeforeTheOpen)
                        use();
                    int opens = 0;
                    bool taken = false;
                    machine.beforeEachOpen = [&](const std::string& path) {
                        // Fires once, at the first open of any path after the lent name was
                        // opened. The test stands before the count below goes up, so the opening
                        // of the lent name itself, at which the count is still 0, does not set it
                        // off.
                        if (opens > 0 && when == When::AfterTheOpen && !std::exchange(taken, true)) {
                            use();
                            Point(name, false);
                        }
                        // The count rises at every open of the lent name, whatever the case,
                        // because it comes before the check of the case. The swap itself happens
                        // only at the first of these opens.
                        if (path == "/dev/lent" && opens++ == 0 && when == When::BeforeTheOpen)
                            Point(name, true);
                    };
                    // Both drives get the block length, since which of them is lent depends on the
                    // swap.
                    drive.blockLength = inUse.blockLength = IsCdromDrive(row.code) ? 2048 : 512;
                    const int outcome = TryLend(row.code, row.commandSet, "lent: Drive");
                    machine.beforeEachOpen = nullptr;
                    // Proves that the swap really took place. If the library opened nothing after
                    // the lent name, the AfterTheOpen case would pass without testing anything.
                    EXPECT_EQ(taken, when == When::AfterTheOpen) << "the drive was taken after the open";
                    // A refused lend is a valid outcome too; no write is sent then.
                    const bool passed = outcome == kMounted &&
                                        bmc.Write(0, 9, Bytes(drive.blockLength), drive.blockLength).passed();
                    EXPECT_THAT(inUse.writes, IsEmpty());
                    // Without this check, a library that never let a write through would pass the
                    // test. The read-only code is left out since it refuses writes anyway.
                    if (when == When::Never && row.code != 0x29) {
                        EXPECT_TRUE(passed) << "a drive that nobody uses is lent writable";
                    }
                    if (outcome == kMounted)
                        TakeBack();
                    drive.writes.clear();
                    inUse.writes.clear();
                    machine = unused;
                }
            }
        }
    }
}

// Whatever the server wrote is on the medium, in the drive's own cache neither, once the unmount has passed.
TEST_F(LinuxDrives, UnmountFlushesAWritableDriveAndFailsWhenThatFails)
{
    // A failed flush fails the unmount, with -1, only where the server could write. On the
    // write-protected drive the same error still gives 1.
    const struct {
        uint8_t code;
        int commandSet;
        bool writeProtected;
        int flushError;
        int result;
    } cases[] = {{0x20, CMDSET_BYPASS, false, EIO, -1},  {0x20, CMDSET_BYPASS, false, 0, 1},
                 {0x28, CMDSET_BYPASS, false, EIO, -1},  {0x21, CMDSET_BYPASS, true, EIO, 1},
                 {0x27, CMDSET_DEFAULT, false, 0, 1},    {0x27, CMDSET_DEFAULT, false, EIO, -1},
                 {0x27, CMDSET_PREMOUNT, false, EIO, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "code " << int{c.code} << ", set " << c.commandSet << ", error " << c.flushError);
        drive.writeProtected = c.writeProtected;
        Lend(c.code, c.commandSet);
        if (!c.writeProtected) {
            EXPECT_TRUE(bmc.Write(0, 7, Bytes(512)).passed());
        }
        drive.journal.clear();
        // Set after the write, because with a failing flush the write would already be refused in
        // the pass-through flash row.
        machine.flushError = c.flushError;
        device().BulkOutDataWaitCut = kNoRecentWrite;
        EXPECT_EQ(host.Unmount(0), c.result);
        bmc.AwaitClosed(0);
        // Expected in all the cases: the flush is tried even on the write-protected drive, where
        // its result does not count.
        EXPECT_EQ(drive.journal, "f");
        machine.flushError = 0;
    }
}

TEST_F(LinuxDrives, EachPassThroughCarriesDataAndFailures)
{
    // The three forms differ in the command length that reaches the drive and in the time limit
    // set for it.
    const struct {
        uint8_t code;
        uint32_t blockLength;
        size_t commandLength;
        unsigned timeOut;
    } forms[] = {{0x23, 2048, 10, 10}, {0x24, 2048, 12, 10}, {0x2B, 512, 12, 2}};

    for (const auto& form : forms) {
        SCOPED_TRACE(int{form.code});
        drive.blockLength = 512;
        // The last error of the form before is still set and would fail the calls of this lend.
        drive.callError = 0;
        Lend(form.code, CMDSET_BYPASS);

        // Asks for 0x30000 bytes from block 3 on: 96 blocks of 2048 bytes, or 384 of 512. The two
        // zero bytes make the command 12 long, and code 0x23 must cut it to 10 again while the
        // others send it whole.
        const Bytes padded = BlockCommand(0x28, 3, 0x30000 / form.blockLength) + Bytes(2);
        EXPECT_EQ(bmc.In(0, padded, 0x30000).data, SimulatedDrive::Content(3 * form.blockLength, 0x30000));
        EXPECT_THAT(drive.commands, ElementsAre(Slice(padded, 0, form.commandLength)));
        EXPECT_EQ(drive.timeOut, form.timeOut);
        // The drive gives 4 bytes of the 192 asked for, so 188 are reported as not delivered.
        EXPECT_EQ(In("1a 00 3f 00 c0 00", 192).residue, 188u);
        const Bytes compared = RandomBytes(512, 4);
        // The 02 in the second byte asks the drive to compare, so this VERIFY carries data towards
        // it, and the data must arrive unchanged.
        EXPECT_TRUE(bmc.Out(0, Hex("2f 02 00000000 00 0001 00"), compared).passed()) << "VERIFY, comparing";
        EXPECT_EQ(drive.parameters, compared);

        // A single ending is queued: the read gets it with its sense unchanged, and the command
        // after it passes again.
        drive.endings = {SimulatedDrive::CheckCondition(0x031105, form.blockLength)};
        EXPECT_EQ(bmc.Read(0, 0, 1, form.blockLength).sense, 0x031105u);
        EXPECT_TRUE(TestUnitReady().passed());

        // Here the call itself fails, so the sense is made up from errno. EPERM and ENOTTY count
        // as an unsupported command and ENOMEM as an aborted one, all with the state at 255.
        // ENODEV means that the drive is gone: the sense says no medium, and the state becomes 1.
        const struct {
            int error;
            SenseCode sense;
            int state;
        } calls[] = {
            {EPERM, 0x052000, 255}, {ENOTTY, 0x052000, 255}, {ENOMEM, 0x0B0800, 255}, {ENODEV, 0x023A00, 1}};
        for (const auto& call : calls) {
            drive.callError = call.error;
            const ScsiResult result = bmc.Read(0, 0, 1, form.blockLength);
            EXPECT_EQ(result.sense, call.sense) << call.error;
            EXPECT_THAT(result.data, IsEmpty());
            EXPECT_EQ(device().ErrorHandleState, call.state) << call.error;
        }
        TakeBack();
    }
}

TEST_F(LinuxDrives, AdapterFailureFailsTheCommandAndMarksTheDrive)
{
    // The call succeeds here, but its result reports that the adapter did not reach the drive.
    // Code 0x20 sees the first of these values and code 0x2B the second, and both must end in the
    // same sense and state.
    machine.hostStatus = 1;
    machine.smartArrayStatus = CMD_CONNECTION_LOST;
    for (const uint8_t code : {0x20, 0x2B}) {
        Lend(code, CMDSET_BYPASS);
        const ScsiResult result = bmc.Read(0, 0, 1);
        EXPECT_EQ(result.sense, 0x0B0800u);
        EXPECT_THAT(result.data, IsEmpty());
        EXPECT_EQ(device().ErrorHandleState, 1);
        TakeBack();
    }
}

TEST_F(LinuxDrives, WriteThatCannotBeFlushedFails)
{
    Lend(0x20, CMDSET_BYPASS);
    // Set once the lend stands, so the write is the first to meet it. Its data reached the drive
    // but not surely the medium, so it ends with a write error, 0x030C00, while the read
    // afterwards passes although the error is still set.
    machine.flushError = EIO;
    EXPECT_EQ(bmc.Write(0, 0, Bytes(512)).sense, 0x030C00u);
    EXPECT_TRUE(bmc.Read(0, 0, 1).passed());
}

} // namespace
