// The Windows back ends against a simulated machine, since Wine has no device controls.
#include "tests/Dravena/Drives/Windows/SimulatedMachine.h"

using testing::ElementsAre;
using testing::IsEmpty;

namespace {

// The top byte is the sense key: 2, not ready, for the first two, and 6, unit attention, for the
// changed disc.
constexpr SenseCode kNoDisc = 0x023A00;
constexpr SenseCode kBecomingReady = 0x020401;
constexpr SenseCode kDiscChanged = 0x062800;

// The helpers count on what `Install` sets up: the lent drive is E: and lies on disk 4.
class WindowsDrives : public SimulatedDrives {
protected:
    // Every volume of the machine that lies on the disk of E:, by its name in the events, but E: itself.
    static std::vector<std::string> OtherVolumesOnDisk4()
    {
        std::vector<std::string> volumes;
        // A letter without a root directory has no volume that could be locked, so it is passed
        // over whatever its disk number.
        for (const auto& [letter, volume] : machine.letters)
            if (letter != 'E' && volume.type != DRIVE_NO_ROOT_DIR && volume.disk == 4)
                volumes.push_back(std::string{letter, ':'});
        for (const auto& [name, volume] : machine.unlettered)
            if (volume.disk == 4)
                volumes.push_back(name);
        return volumes;
    }

    // One supervision pass finds the drive in this state.
    void Poll(SenseCode readiness)
    {
        // The state outlasts the pass. A test whose drive should be ready again for the server's
        // own commands has to set it back to 0.
        drive.readiness = readiness;
        // The pass runs in the test's thread, not in a supervising one, so the lock is taken here.
        // It is released on return, before the test sends its next command.
        const std::lock_guard lock(device().SourceLock);
        ErrorHandle_PollDrive(0);
    }

    // A polled request for the media class (0x10). Its 8 bytes hold the four-byte header and one
    // four-byte event.
    Bytes Event() { return In("4a 01 0000 10 0000 0008 00", 8).data; }

    void SetOemStrings()
    {
        // The strings are padded to the INQUIRY field widths of 8, 16 and 4 characters, which
        // together are the 28 bytes that the identity check compares.
        host.Export<void(int, int, int, uint8_t, const char*, const char*, const char*)>(
            "UI_SetOEMStrForDev")(0, 1, 0, 0, "OEM     ", "Product         ", "0042");
    }
};

TEST_F(WindowsDrives, EveryRowSendsEachCommandItsWay)
{
    const char* const own = "SIMULATEDrive           0001";
    const char* const oem = "OEM     Product         0042";
    struct Cell {
        const char* routes;
        const char* identity;
    };
    // All seven commands reach the drive through the pass-through, so the identity is its own.
    const Cell passThrough{"P P P P P P P", own};
    // INQUIRY is answered in the library with 5 bytes, and WRITE(10) alone becomes block I/O.
    const Cell cdrom{"P 5 P P P P B", oem};
    // TEST UNIT READY, MODE SENSE(6) and READ FORMAT CAPACITIES stay in the library, with answers
    // of 0, 4 and 13 bytes. Reads and writes go by block I/O.
    const Cell hardDisk{"0 P 4 13 P B B", oem};
    const struct {
        uint8_t first, last;
        Cell cells[3];
    } rows[] = {
        {0x20, 0x20, {passThrough, {"P P P P P B B", own}, {"P 5 P P P B B", oem}}},
        {0x21,
         0x22,
         {passThrough, {"0 36 4 12 8 B B", "GENERIC Virtual Floppy  3000"}, {"0 36 4 20 8 B B", oem}}},
        {0x23, 0x26, {passThrough, cdrom, cdrom}},
        {0x27, 0x2B, {passThrough, hardDisk, hardDisk}},
    };
    // Set before the first lend, so that each cell shows whether its INQUIRY takes up these
    // strings or keeps another identity.
    SetOemStrings();

    for (const auto& row : rows) {
        for (uint8_t code = row.first; code <= row.last; ++code) {
            for (int commandSet = 0; commandSet < 3; ++commandSet) {
                SCOPED_TRACE(testing::Message() << "row " << code - 0x20 << ", set " << commandSet);
                // `Lend` sets 2048 for a disc drive but leaves the length alone for flash and hard
                // disks. Without this line the hard-disk rows would run with the 2048 left by the
                // disc rows before them.
                drive.blockLength = 512;
                Lend(code, commandSet);
                EXPECT_EQ(Routes(), row.cells[commandSet].routes);
                EXPECT_EQ(Slice(Inquiry().data, 8, 28), Ascii(row.cells[commandSet].identity));
                TakeBack();
                EXPECT_EQ(OpenHandleCount(), 0u);
            }
        }
    }
}

TEST_F(WindowsDrives, LettersAreClassifiedForTheListAndAgainAtTheMount)
{
    // The number after the type is the bus: 1 SCSI, 2 ATAPI, 3 ATA, 7 USB, 10 SAS and 11 SATA. C:,
    // F:, J:, M: and N: are there to be left out of the list.
    machine.letters = {
        {'A', {DRIVE_REMOVABLE, 0, R"(\Device\Floppy0)"}},
        {'B', {DRIVE_REMOVABLE, 7, R"(\Device\usbfloppy1)"}},
        {'C', {DRIVE_FIXED, 11}},
        {'D', {DRIVE_CDROM, 11}},
        {'E', {DRIVE_REMOVABLE, 7, R"(\Device\HarddiskVolume5)"}},
        {'F', {DRIVE_REMOVABLE, 7}},
        {'G', {DRIVE_CDROM, 1}},
        {'H', {DRIVE_CDROM, 2}},
        {'I', {.type = DRIVE_CDROM, .bus = 7, .hasDisc = false}},
        {'J', {DRIVE_CDROM, 0}},
        {'K', {DRIVE_FIXED, 7}},
        {'L', {DRIVE_FIXED, 3}},
        {'M', {DRIVE_FIXED, 1}},
        {'N', {DRIVE_REMOTE, 7}},
        {'Z', {DRIVE_FIXED, 10}},
    };
    EXPECT_THAT(ScannedDrives(),
                ElementsAre("22 A: Floppy", "22 B: Floppy", "20 E: USB Flash", "23 I: USB CDROM",
                            "24 H: IDE CDROM", "25 G: SCSI CDROM", "26 D: SATA CDROM", "27 K: USB HD",
                            "28 L: IDE HD", "2B Z: SAS HD"));

    // A drive that passes its check gets as far as the open, which fails with message 7.
    const std::pair<uint8_t, std::string> accepted[] = {{0x20, "E"}, {0x21, "B"}, {0x22, "AB"}, {0x27, "K"},
                                                        {0x28, "L"}, {0x29, "L"}, {0x2A, "C"},  {0x2B, "CZ"}};
    // The check at the mount differs from the list: C: has no entry there but passes for 0x2A and
    // 0x2B, and L:, listed as 28, passes for 0x29 too.
    for (const auto& [code, letters] : accepted) {
        for (const char letter : std::string("ABCEFKLNZ")) {
            // With no open allowed nothing is really lent, so the message alone tells how far the
            // mount came: 24 is a refusal by the check.
            machine.letters[letter].opensAllowed = 0;
            EXPECT_EQ(TryLend(code, CMDSET_BYPASS, letter + std::string(": Label")),
                      letters.find(letter) == letters.npos ? 24 : 7)
                << "row " << code - 0x20 << ", " << letter;
        }
    }
    // I: has the right type and bus but no disc, which gives a message of its own.
    EXPECT_EQ(TryLend(0x23, CMDSET_BYPASS, "I: USB CDROM"), 36);
}

TEST_F(WindowsDrives, VolumesAreLockedAndEveryHandleIsClosedOnce)
{
    // `lockRefusals` is the number of lock tries that fail before one succeeds, and `opensAllowed`
    // the number of opens that succeed before they fail. A hard disk is tried five times, so 4
    // refusals still mount and 5 do not; a flash disk gives up after one. With one open allowed,
    // the flash disk's volume opens but PHYSICALDRIVE4 does not.
    const struct {
        const char* what;
        uint8_t code;
        int lockRefusals, opensAllowed, diskCount;
        int message;
        const char* events;
    } cases[] = {
        {"the fifth try succeeds", 0x27, 4, 9, 1, 13,
         "open E:,lock E:,lock E:,lock E:,lock E:,lock E:,flush E:,close E:,"},
        {"five tries fail", 0x27, 5, 9, 1, 15,
         "open E:,lock E:,lock E:,lock E:,lock E:,lock E:,flush E:,close E:,"},
        {"a disc", 0x24, 0, 9, 1, 13, "open E:,dismount E:,close E:,open E:,lock E:,dismount E:,close E:,"},
        {"a flash disk", 0x20, 0, 9, 1, 13,
         "open E:,open PHYSICALDRIVE4,lock E:,flush PHYSICALDRIVE4,dismount E:,close PHYSICALDRIVE4,close E:,"},
        {"a flash disk in use", 0x20, 1, 9, 1, 15,
         "open E:,open PHYSICALDRIVE4,lock E:,close PHYSICALDRIVE4,close E:,"},
        {"its disk cannot be opened", 0x20, 0, 1, 1, 7, "open E:,close E:,"},
        {"its volume spans two disks", 0x20, 0, 9, 2, 7, "open E:,close E:,"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string entry = Install(c.code, drive);
        SimulatedLetter& letter = machine.letters['E'];
        std::tie(letter.lockRefusals, letter.opensAllowed, letter.diskCount) =
            std::tie(c.lockRefusals, c.opensAllowed, c.diskCount);
        EXPECT_EQ(TryLend(c.code, CMDSET_PREMOUNT, entry), c.message);
        // A lend that succeeded still holds its handles, so it is ended before the events are
        // compared. Its expected string therefore covers the unmount as well.
        if (c.message == kMounted)
            TakeBack();

        std::string events;
        for (const std::string& event : machine.events)
            events += event + ",";
        // One joined string checks order and number at once: a handle closed twice or a lock tried
        // once too often shows up as a difference.
        EXPECT_EQ(events, c.events);
        EXPECT_FALSE(device().b_DevCreate);
    }

    // A disc that cannot be opened again after its dismount ends the mount without a word.
    const std::string entry = Install(0x24, drive);
    // The first open uses up the allowance, so the one after the dismount fails.
    machine.letters['E'].opensAllowed = 1;
    // `TryLend` gives back the mount's message, and this mount sends none. The test therefore sets
    // the media type and plugs the drive in itself.
    device().CBIdxToMediaType[1] = 0x24;
    host.VUSPlugIn(0, {}, 1, entry);
    EXPECT_THAT(machine.events, ElementsAre("open E:", "dismount E:", "close E:"));
    EXPECT_FALSE(device().b_DevCreate);
    EXPECT_EQ(device().VM_Mt_Process_Stage, 0);
}

// A disc whose volume the client is using cannot be locked, and is only read and asked after.
TEST_F(WindowsDrives, DiscWhoseVolumeCannotBeLockedIsLentWriteProtected)
{
    for (uint8_t code = 0x23; code <= 0x26; ++code) {
        for (const int commandSet : {CMDSET_DEFAULT, CMDSET_BYPASS, CMDSET_PREMOUNT}) {
            SCOPED_TRACE(testing::Message() << "code " << int{code} << ", set " << commandSet);
            // Only the two-argument `Lend` sets the block length, and this test uses the one that
            // takes an entry.
            drive.blockLength = 2048;
            const std::string entry = Install(code, drive);
            // However often the mount tries, no lock succeeds.
            machine.letters['E'].lockRefusals = INT_MAX;
            Lend(code, commandSet, entry);
            // What the lend itself sent is dropped, so that the probes start from an empty record.
            drive.commands.clear();
            ExpectWriteProtected(Shown::Disc);
            TakeBack();
            EXPECT_THAT(drive.writes, IsEmpty());
        }
    }
}

// A disc's volume is locked for its lend, and the file system lets no other handle open a locked volume, so a
// second lend of the drive is refused while the first goes on. A write passes on at most one device at a
// time.
TEST_F(WindowsDrives, DiscDriveIsWritableOnOneDeviceAtATime)
{
    constexpr int kOpenFailed = 7;
    // Tries one write on each device given and counts those that reach the drive. A write that
    // passes must be recorded exactly once, and a refused one not at all.
    const auto writers = [&](std::initializer_list<int> devices) {
        int count = 0;
        for (const int dev : devices) {
            const bool passed = bmc.Write(dev, 9, Bytes(2048), 2048).passed();
            EXPECT_EQ(drive.writes.size(), size_t{passed}) << "device " << dev;
            count += int(!drive.writes.empty());
            // Emptied for the next device, or its count would include this write.
            drive.writes.clear();
        }
        return count;
    };
    for (uint8_t code = 0x23; code <= 0x26; ++code) {
        for (const int commandSet : {CMDSET_DEFAULT, CMDSET_BYPASS, CMDSET_PREMOUNT}) {
            SCOPED_TRACE(testing::Message() << "code " << int{code} << ", set " << commandSet);
            drive.blockLength = 2048;
            const std::string entry = Install(code, drive);
            Lend(code, commandSet, entry);
            const int second = TryLend(code, commandSet, entry, 1);
            ASSERT_THAT(second, testing::AnyOf(kMounted, kOpenFailed));
            // Both outcomes of the second lend are allowed, but not two writers: if it mounted,
            // the two devices together must still bring exactly one write to the drive.
            EXPECT_EQ(second == kMounted ? writers({0, 1}) : writers({0}), 1)
                << "the first lend alone writes the drive";

            TakeBack();
            // `TakeBack` ended the lend on device 0 alone. A second lend that mounted is still
            // there and has to be unmounted by hand, or it would hold the drive during the third
            // lend.
            if (second == kMounted) {
                EXPECT_LE(writers({1}), 1) << "as the first lend ends, the second goes on";
                DeviceOf(1).BulkOutDataWaitCut = kNoRecentWrite;
                host.Unmount(1);
                bmc.AwaitClosed(1);
            }
            Lend(code, commandSet, entry);
            EXPECT_EQ(writers({0}), 1) << "a lend after the first";
            TakeBack();
        }
    }
}

// E: lies on disk 4, and so does F: where the case says. The server addresses the whole disk where commands
// pass through, and where a flash disk is driven through its disk's handle; the hard-disk rows of the other
// sets move only the blocks of the volume.
TEST_F(WindowsDrives, DiskThatIsAddressedWholeIsLentWritableOnlyWithAllItsVolumesLocked)
{
    // `locksF` says that a lock on F: was tried, not that it succeeded: a volume in use counts as
    // well. One refusal is enough to protect the disk, so F: gets a single try, unlike E: on a
    // hard disk. A volume that spans two disks is treated as if it lay on this one, since its
    // first disk number does not rule that out.
    const struct {
        const char* what;
        uint8_t code;
        int commandSet;
        int diskOfF;
        int disksOfF;
        int lockRefusalsOfF;
        bool writeProtected;
        bool locksF;
    } cases[] = {
        {"a hard disk's other volume", 0x27, CMDSET_DEFAULT, 4, 1, 0, false, true},
        {"a hard disk's other volume, which is in use", 0x27, CMDSET_DEFAULT, 4, 1, 1, true, true},
        {"a flash disk's other volume, which is in use", 0x20, CMDSET_BYPASS, 4, 1, 1, true, true},
        {"a flash disk's other volume", 0x20, CMDSET_PREMOUNT, 4, 1, 0, false, true},
        {"a volume of another disk", 0x27, CMDSET_DEFAULT, 5, 1, 1, false, false},
        {"a volume that spans another disk and perhaps this one", 0x27, CMDSET_DEFAULT, 5, 2, 1, true, true},
        {"a hard disk lent by its volume's blocks", 0x28, CMDSET_BYPASS, 4, 1, 1, false, false},
    };
    SimulatedDrive other;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string entry = Install(c.code, drive);
        // F: has a drive of its own behind it, so the writes counted below are those to E:'s
        // drive.
        machine.letters['F'] = {DRIVE_FIXED, 11, R"(\Device\HarddiskVolume6)", &other};
        machine.letters['F'].disk = c.diskOfF;
        machine.letters['F'].diskCount = c.disksOfF;
        machine.letters['F'].lockRefusals = c.lockRefusalsOfF;
        drive.writes.clear();
        Lend(c.code, c.commandSet, entry);
        // Three views of one decision: the write's sense, the bit in the MODE SENSE header, and
        // whether the drive saw the write.
        EXPECT_EQ(bmc.Write(0, 9, Bytes(512)).sense, c.writeProtected ? 0x072700u : 0u);
        EXPECT_EQ(In("1a 00 3f 00 c0 00", 192).data.at(2), c.writeProtected ? 0x80 : 0);
        EXPECT_EQ(drive.writes.size(), c.writeProtected ? 0u : 1u);
        TakeBack();

        const auto happened = [&](const std::string& event) {
            // Exactly one, so a second close or lock fails the test just as a missing one does
            // where it is expected.
            return std::ranges::count(machine.events, event) == 1;
        };
        EXPECT_EQ(happened("lock F:"), c.locksF);
        EXPECT_EQ(happened("close F:"), c.locksF) << "every handle is closed once";
        // A volume that could not be locked is left as it is. One that was locked while the server
        // could write is dismounted, so that nothing cached from before stays in use.
        EXPECT_EQ(happened("dismount F:"), c.locksF && !c.writeProtected) << "F: is read afresh";
        EXPECT_EQ(OpenHandleCount(), 0u);
    }
}

// E: lies on disk 4. Wherever the server addresses the whole disk, it may write it only while every other
// volume on that disk is held locked: one with a letter, one mounted in a folder or one with neither, one
// that was there at the lend or one that came during it.
TEST_F(WindowsDrives, DiskIsWritableOnlyWhileEveryOtherVolumeOnItIsLocked)
{
    enum class Comes { AtTheLend, DuringIt };
    const struct {
        const char* what;
        uint8_t code;
        int commandSet;
        const char* volume; // "F:", or a volume without a letter
        int disk;
        Comes comes;
        int lockRefusals;
        bool writable; // at the end
    } cases[] = {
        {"a volume in a folder", 0x27, CMDSET_DEFAULT, "Volume{in a folder}", 4, Comes::AtTheLend, 0, true},
        {"a volume without a letter, in use", 0x27, CMDSET_DEFAULT, "Volume{none}", 4, Comes::AtTheLend, 1,
         false},
        {"a flash disk's volume without a letter, in use", 0x20, CMDSET_BYPASS, "Volume{none}", 4,
         Comes::AtTheLend, 1, false},
        {"a volume that comes during the lend", 0x27, CMDSET_DEFAULT, "Volume{new}", 4, Comes::DuringIt, 0,
         true},
        {"a volume that comes during the lend, in use", 0x27, CMDSET_DEFAULT, "Volume{new}", 4,
         Comes::DuringIt, 1, false},
        {"a letter that comes during the lend, in use", 0x27, CMDSET_DEFAULT, "F:", 4, Comes::DuringIt, 1,
         false},
        {"a flash disk's volume that comes during the lend, in use", 0x20, CMDSET_PREMOUNT, "Volume{new}", 4,
         Comes::DuringIt, 1, false},
        {"a volume that comes on another disk, in use", 0x27, CMDSET_DEFAULT, "Volume{new}", 5,
         Comes::DuringIt, 1, true},
        {"a hard disk lent by its volume's blocks", 0x28, CMDSET_BYPASS, "Volume{none}", 4, Comes::AtTheLend,
         1, true},
    };
    SimulatedDrive other;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string entry = Install(c.code, drive);
        // Called before the lend or in the middle of it, as the case says. The second character
        // tells a letter, such as "F:", from a volume name.
        const auto place = [&] {
            SimulatedLetter volume{DRIVE_FIXED, 11, R"(\Device\HarddiskVolume6)", &other};
            volume.disk = c.disk;
            volume.lockRefusals = c.lockRefusals;
            if (c.volume[1] == ':')
                machine.letters[c.volume[0]] = volume;
            else
                machine.unlettered[c.volume] = volume;
        };
        // False only for the 0x28 case, whose writes stay within the blocks of E:. There the other
        // volumes may remain in use.
        const bool wholeDisk = c.code == 0x20 || c.commandSet == CMDSET_DEFAULT;
        const auto writes = [&] { return bmc.Write(0, 9, Bytes(512)).passed(); };
        // The rule under test: if a write passes while the whole disk is addressed, each other
        // volume on disk 4 must be locked at that moment. A refused write meets it without looking
        // at the locks.
        const auto expectHeld = [&] {
            if (!wholeDisk || !writes())
                return;
            for (const std::string& volume : OtherVolumesOnDisk4())
                EXPECT_TRUE(machine.LockedVolumes().contains(volume))
                    << volume << " is written while the client can write it";
        };

        if (c.comes == Comes::AtTheLend)
            place();
        Lend(c.code, c.commandSet, entry);
        expectHeld();
        if (c.comes == Comes::DuringIt)
            place();
        // A volume that came during the lend is met by a supervision pass, so the rule is checked
        // after each. The second pass shows that the outcome stands: a single refusal leaves the
        // disk protected, though another try at the lock would succeed.
        for (int pass = 0; pass < 2; ++pass) {
            Poll(0);
            expectHeld();
        }
        EXPECT_EQ(writes(), c.writable);
        // Asked before `TakeBack`, which gives up the locks. Just the volumes that were held are
        // dismounted.
        const bool held = machine.LockedVolumes().contains(c.volume);
        TakeBack();
        EXPECT_THAT(machine.LockedVolumes(), IsEmpty());
        EXPECT_EQ(std::ranges::count(machine.events, std::string("dismount ") + c.volume), held ? 1 : 0)
            << "what the server may have written is read afresh";
        EXPECT_EQ(OpenHandleCount(), 0u);
        // A volume left behind would count as another one on the disk in the next case.
        machine.unlettered.clear();
        machine.letters.erase('F');
    }
}

TEST_F(WindowsDrives, DiskWhoseVolumesCannotBeListedIsLentWriteProtected)
{
    // If the search for volumes fails, the library cannot know what else lies on the disk, so it
    // must not let the server write.
    machine.volumeSearchError = ERROR_ACCESS_DENIED;
    Lend(0x27, CMDSET_DEFAULT);
    EXPECT_EQ(bmc.Write(0, 9, Bytes(512)).sense, 0x072700u);
    EXPECT_THAT(drive.writes, IsEmpty());
}

TEST_F(WindowsDrives, UnmountFlushesAWritableDriveAndFailsWhenThatFails)
{
    // The flash disk is flushed through its disk's handle in one set and through E: in another.
    // The write-protected floppy and the disc are not flushed at all, so the error set for them
    // goes unnoticed and their unmount gives 1.
    const struct {
        uint8_t code;
        int commandSet;
        bool writeProtected;
        DWORD flushError;
        int result;
        const char* flushed; // The handle that the unmount flushes, if any.
    } cases[] = {{0x20, CMDSET_BYPASS, false, 0, 1, "PHYSICALDRIVE4"},
                 {0x20, CMDSET_BYPASS, false, ERROR_CRC, -1, "PHYSICALDRIVE4"},
                 {0x20, CMDSET_DEFAULT, false, ERROR_CRC, -1, "E:"},
                 {0x21, CMDSET_BYPASS, true, ERROR_CRC, 1, nullptr},
                 {0x24, CMDSET_BYPASS, false, ERROR_CRC, 1, nullptr},
                 {0x27, CMDSET_DEFAULT, false, 0, 1, "E:"},
                 {0x27, CMDSET_PREMOUNT, false, ERROR_CRC, -1, "E:"},
                 {0x28, CMDSET_BYPASS, false, ERROR_CRC, -1, "E:"},
                 {0x2A, CMDSET_DEFAULT, false, ERROR_CRC, -1, "E:"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "code " << int{c.code} << ", set " << c.commandSet << ", error " << c.flushError);
        drive.writeProtected = c.writeProtected;
        Lend(c.code, c.commandSet);
        // Only the unmount's events are to count, so those of the lend are dropped. The error
        // comes after the lend for the same reason.
        machine.events.clear();
        machine.flushError = c.flushError;
        device().BulkOutDataWaitCut = kNoRecentWrite;
        EXPECT_EQ(host.Unmount(0), c.result);
        // The device closes even if the flush failed; the -1 reports the failure but does not keep
        // the drive mounted.
        bmc.AwaitClosed(0);
        const auto flushes = std::ranges::count_if(
            machine.events, [](const std::string& event) { return event.starts_with("flush"); });
        EXPECT_EQ(flushes, c.flushed ? 1 : 0);
        if (c.flushed) {
            EXPECT_THAT(machine.events, testing::Contains(std::string("flush ") + c.flushed));
        }
    }
}

TEST_F(WindowsDrives, FlashDiskIsLentWholeThoughItsVolumeIsAPart)
{
    // The volume takes the second MiB of a disk of 512 MiB. The capacity and the read of the last
    // block, 0xFFFFF, show that neither its start nor its size limits the lend.
    drive.partitionStart = drive.partitionSize = 1 << 20;
    drive.writeProtected = true;
    Lend(0x20, CMDSET_BYPASS);
    EXPECT_EQ(ReadCapacity().data, Hex("000fffff 00000200"));
    EXPECT_EQ(bmc.Read(0, 0xFFFFF, 1).data, SimulatedDrive::Content(0xFFFFF * 512, 512));
    EXPECT_EQ(bmc.Write(0, 0, Bytes(512)).sense, 0x072700u);
}

TEST_F(WindowsDrives, FloppyThatCannotBeProbedIsWriteProtectedAndStaysMounted)
{
    drive.blocks = 2880;
    // Every call fails during the lend and works after it. The protection stays nevertheless,
    // because it was decided while the floppy could not be asked.
    drive.callError = ERROR_INVALID_FUNCTION;
    Lend(0x22, CMDSET_BYPASS);
    drive.callError = 0;
    EXPECT_EQ(In("1a 00 3f 00 c0 00", 192).data, Hex("03 00 80 00"));
    // Reads still work, up to the last of the 2880 blocks.
    EXPECT_EQ(bmc.Read(0, 2879, 1).data, SimulatedDrive::Content(2879 * 512, 512));
    EXPECT_EQ(device().ErrorHandleState, 255);
}

TEST_F(WindowsDrives, HardDiskShowsAsRemovable)
{
    drive.removable = false;
    Lend(0x27, CMDSET_BYPASS);
    // The drive would answer 00 00 05 02. The library turns on the removable bit in byte 1 and
    // changes the version in byte 2, but keeps the drive's identity.
    EXPECT_EQ(Inquiry().data, Hex("00 80 02 02 1f 000000") + Ascii("SIMULATEDrive           0001"));
    // The simulated drive ignores the page bit and gives its standard answer, so an unchanged 00
    // 00 05 02 proves that the correction was not applied.
    EXPECT_EQ(In("12 01 00 00 04 00", 4).data, Hex("00 00 05 02"))
        << "a page of vital product data is left alone";
    // The library's own answer of 13 bytes. The drive's would have 12, with a block count of
    // 00100000 and a descriptor that starts with 02.
    EXPECT_EQ(In("23 00 00000000 00 00fc 00", 252).data, Hex("00000008 01000000 03000200 00"));
}

TEST_F(WindowsDrives, DiscIsReadInChunksOfThirtyBlocks)
{
    Lend(0x24, CMDSET_BYPASS);
    EXPECT_EQ(Inquiry(96).data, Hex("05 80 00 21 1f 000000") + Ascii("GENERIC Virtual CDROM   3000"));
    // The drive does not know this opcode, so the 20 bytes come from the library. Neither this
    // command nor the INQUIRY appears among the drive's commands below.
    EXPECT_EQ(In("43 00 00 000000 00 0324 00", 804).data.size(), 20u);

    EXPECT_EQ(bmc.Read(0, 0xFFF0, 64, 2048).data, SimulatedDrive::Content(0xFFF0 * 2048, 64 * 2048));
    EXPECT_TRUE(bmc.Read(0, 5, 30, 2048).passed());
    // 64 blocks go as 30, 30 and 4. The second chunk starts at 0xFFF0 + 30 = 0x1000E, so the
    // address must carry past 16 bits. Exactly 30 blocks stay one command.
    EXPECT_THAT(drive.commands, ElementsAre(BlockCommand(0x28, 0xFFF0, 30), BlockCommand(0x28, 0x1000E, 30),
                                            BlockCommand(0x28, 0x1002C, 4), BlockCommand(0x28, 5, 30)));

    // A chunk that fails passes on the drive's sense. One that ends well but 2048 bytes short has
    // no sense to pass on and is reported as a read error, 0x031100.
    const std::pair<SimulatedDrive::Ending, SenseCode> secondChunks[] = {
        {SimulatedDrive::CheckCondition(0x031105), 0x031105}, {{0, {}, 2048}, 0x031100}};
    for (const auto& [ending, sense] : secondChunks) {
        // The empty ending lets the first chunk succeed. Its data must not reach the server once
        // the second has failed.
        drive.endings = {{}, ending};
        const ScsiResult result = bmc.Read(0, 0, 64, 2048);
        EXPECT_EQ(result.sense, sense);
        EXPECT_THAT(result.data, IsEmpty());
    }
}

TEST_F(WindowsDrives, ChangedDiscIsToldThroughTestUnitReady)
{
    Lend(0x24, CMDSET_BYPASS);
    // Asking for events switches the device to telling changes that way, and the capacity command
    // switches it back. Without the second step TEST UNIT READY would not be the only way tested
    // here.
    Event();
    ReadCapacity(); // Back from event mode.
    Poll(0);
    // The poll is a TEST UNIT READY in a block of 12 zero bytes.
    EXPECT_THAT(drive.commands.back(), Bytes(12));

    // The drive itself is ready whenever the server asks, so each report is the library's.
    Poll(0x023A02);
    drive.readiness = 0;
    // The drive said 3A/02, but the report carries the plain 3A/00. It is given once, and the next
    // command passes.
    EXPECT_EQ(TestUnitReady().sense, kNoDisc);
    EXPECT_TRUE(TestUnitReady().passed());
    Poll(kBecomingReady);
    Poll(0);
    // Two polls leave two reports, told in the order in which they happened, one for each command.
    EXPECT_EQ(TestUnitReady().sense, kBecomingReady);
    EXPECT_EQ(TestUnitReady().sense, kDiscChanged);
    EXPECT_TRUE(TestUnitReady().passed());

    // A server that reads has no more use for them.
    Poll(kNoDisc);
    Poll(kBecomingReady);
    drive.readiness = 0;
    // The read drops both reports. Otherwise the next TEST UNIT READY would fail with the first of
    // them although the drive is ready.
    bmc.Read(0, 0, 1, 2048);
    EXPECT_TRUE(TestUnitReady().passed());
}

TEST_F(WindowsDrives, ChangedDiscIsToldThroughEvents)
{
    // After the two length bytes come the class, 04 for media and 01 for an operational change,
    // and the classes supported. The event follows: here 00, nothing new, with status 02, a disc
    // present.
    const Bytes none = Hex("0006 04 56 00 02 00 00");
    const Bytes change = Hex("0006 01 56 02 00 00 01");
    Lend(0x24, CMDSET_PREMOUNT);
    Poll(0);
    EXPECT_EQ(Event(), none);

    Poll(kNoDisc);
    Poll(0); // Not looked at while a report is due.
    // Hearing of the change through TEST UNIT READY does not use up the events, which are still
    // due afterwards.
    EXPECT_EQ(TestUnitReady().sense, kNoDisc);
    EXPECT_TRUE(TestUnitReady().passed());
    EXPECT_EQ(Event(), change);
    // Each change takes two requests: first the operational change, then the media event, 03 for a
    // disc removed and 02 for a new one.
    EXPECT_EQ(Event(), Hex("0006 04 56 03 01 00 00"));
    Poll(kNoDisc);
    Poll(kBecomingReady);
    // From no disc to becoming ready is still a drive without a usable disc, so there is nothing
    // to tell.
    EXPECT_EQ(Event(), none);

    Poll(0);
    EXPECT_EQ(Event(), change);
    EXPECT_EQ(Event(), Hex("0006 04 56 02 02 00 00"));
    Poll(0);
    EXPECT_EQ(Event(), none);

    // A report that is still due does not outlive the mount.
    Poll(kNoDisc);
    TakeBack();
    Lend(0x24, CMDSET_PREMOUNT);
    EXPECT_EQ(Event(), none);
}

// A server that did not get a report whole asks again, and must then hear of the change.
TEST_F(WindowsDrives, AnEventIsTakenOnlyByAReportThatGoesOutWhole)
{
    const char* const whole = "4a 01 0000 10 0000 0008 00";
    // In each case the server gets the drive's own data in place of the report. The two failing
    // ones still bring all 8 bytes, since a queued ending replaces the outcome after the data was
    // copied.
    const struct {
        const char* what;
        const char* command;
        uint32_t length;
        std::optional<SimulatedDrive::Ending> ending;
        Bytes data; // the drive's own
    } cases[] = {
        {"only the header asked for", "4a 01 0000 10 0000 0004 00", 4, {}, Hex("0006 04 56")},
        {"less taken than the command asks for", whole, 4, {}, Hex("0006 04 56")},
        {"the drive fails", whole, 8, SimulatedDrive::CheckCondition(0x044400),
         Hex("0006 04 56 00 02 00 00")},
        {"the drive fails without an additional sense code", whole, 8,
         SimulatedDrive::CheckCondition(0x0B0000), Hex("0006 04 56 00 02 00 00")},
    };
    for (const auto& [what, command, length, ending, data] : cases) {
        SCOPED_TRACE(what);
        Lend(0x24, CMDSET_PREMOUNT);
        Poll(0);
        // Puts the device into event mode before the change, with nothing due yet.
        Event();
        Poll(kNoDisc);
        // Queued after the poll, whose own TEST UNIT READY would otherwise use it up.
        if (ending)
            drive.endings.push_back(*ending);
        const ScsiResult answer = In(command, length);
        EXPECT_EQ(answer.passed(), !ending || ending->status == 0);
        EXPECT_EQ(answer.data, data);
        // Both parts of the report are still there, from the first on.
        EXPECT_EQ(Event(), Hex("0006 01 56 02 00 00 01"));
        EXPECT_EQ(Event(), Hex("0006 04 56 03 01 00 00"));
        TakeBack();
    }
}

// A drive that has nothing to tell may answer with the header alone, and does so each time.
TEST_F(WindowsDrives, ADriveThatAnswersEventsWithTheHeaderAloneLetsEveryReportOut)
{
    drive.events = Hex("0002 80 56");
    Lend(0x24, CMDSET_PREMOUNT);
    Poll(0);
    EXPECT_EQ(Event(), drive.events);
    // Two rounds of removal and return show that the short answer holds back neither the first
    // reports nor later ones. Once they are told, the header alone comes through again.
    for (int change = 0; change < 2; ++change) {
        Poll(kNoDisc);
        EXPECT_EQ(Event(), Hex("0006 01 56 02 00 00 01"));
        EXPECT_EQ(Event(), Hex("0006 04 56 03 01 00 00"));
        Poll(0);
        EXPECT_EQ(Event(), Hex("0006 01 56 02 00 00 01"));
        EXPECT_EQ(Event(), Hex("0006 04 56 02 02 00 00"));
        EXPECT_EQ(Event(), drive.events);
    }
}

TEST_F(WindowsDrives, PollUnmountsADiscDriveThatIsGone)
{
    Lend(0x24, CMDSET_BYPASS);
    drive.callError = kGoneError;
    // The library's own supervision runs here in place of `Poll`, so that the unmount comes about
    // without the test asking for it. Nothing calls `TakeBack`; the message and the closed device
    // are the proof.
    host.StartThread("StartCheckDevExistThread");
    host.AwaitMessage(0, 25);
    bmc.AwaitClosed(0);
}

} // namespace
