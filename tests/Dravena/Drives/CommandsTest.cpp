// What physical drives do alike on Linux and Windows, against each platform's simulated machine.
#include "tests/Dravena/Drives/SimulatedDrive.h"

using testing::ElementsAre;
using testing::IsEmpty;
using testing::Pair;

namespace {

constexpr uint8_t kFloppy = 0x21;
constexpr uint8_t kCdrom = 0x23;
// A device code for Lend. The same number in BlockCommand(0x28, ...) is the opcode of READ(10),
// and has nothing to do with it.
constexpr uint8_t kWritableDisk = 0x28;

using DriveCommands = SimulatedDrives;

// Each case scripts how the drive ends one read of two blocks, then asks for the sense. The cases
// share one lend and their order matters: "success after a failure" needs the failure before it.
TEST_F(DriveCommands, PassThroughReportsWhatTheDriveDid)
{
    // Fixed-format sense, 18 bytes: key 3, additional code 11 04, and 0x1235 as the block that
    // failed. The read starts at block 0x1234, so one block of 512 bytes was good, which agrees
    // with the residual count of 512 in its case.
    const Bytes withInformation = Hex("f0 00 03 00001235 0a 00000000 11 04 00 800001");
    const struct {
        const char* what;
        SimulatedDrive::Ending ending;
        size_t length;
        Bytes sense; // Empty when the command passes.
    } cases[] = {
        {"a residual count", {0, {}, 512}, 512, {}},
        {"fixed-format sense", {2, withInformation, 512}, 512, withInformation},
        {"success after a failure", {}, 1024, {}},
        {"descriptor-format sense",
         {2, Hex("72 03 11 04 00000000"), 1024},
         0,
         SimulatedDrive::FixedSense(0x031104)},
        {"no additional code", SimulatedDrive::CheckCondition(0x040000, 1024), 0,
         SimulatedDrive::FixedSense(0x040000)},
        {"no sense data", {2, {}, 0}, 0, SimulatedDrive::FixedSense(0x0B0800)},
        {"busy", {8, {}, 0}, 0, SimulatedDrive::FixedSense(0x0B0800)},
        {"a reservation conflict", {0x18, {}, 0}, 0, SimulatedDrive::FixedSense(0x0B0800)},
    };
    Lend(kWritableDisk, CMDSET_DEFAULT);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        drive.endings = {c.ending};
        const ScsiResult result =
            bmc.Transfer(0, CommandWrapper(1, BlockCommand(0x28, 0x1234, 2), 1024, true));
        EXPECT_EQ(result.passed(), c.sense.empty());
        EXPECT_EQ(result.data, SimulatedDrive::Content(0x1234 * 512, c.length));
        // With a residual count of 512, 1024 - 512 = 512 bytes arrive and 512 are left over. The
        // cases of length 0 leave the whole 1024, even where the drive reported no residual count.
        EXPECT_EQ(result.residue, 1024 - c.length);
        // REQUEST SENSE with room for 18 bytes. After a command that passed it must give empty
        // sense, so nothing may linger from the case before.
        EXPECT_EQ(In("03 00 00 00 12 00", 18).data,
                  c.sense.empty() ? SimulatedDrive::FixedSense(0) : c.sense);
        EXPECT_EQ(device().ErrorHandleState, 255);
    }
    EXPECT_EQ(drive.commands.size(), std::size(cases)) << "REQUEST SENSE stays in the library";
    EXPECT_EQ(drive.timeOut, 2u);
}

TEST_F(DriveCommands, PassThroughKeepsBackWhatWouldHarm)
{
    Lend(kCdrom, CMDSET_DEFAULT);
    // A write sent as if it returned data: the direction contradicts the opcode, so it is refused
    // as an invalid field (05 24 00).
    EXPECT_EQ(bmc.In(0, BlockCommand(0x2A, 0, 1), 2048).sense, 0x052400u);
    // Two blocks of 2048 make 4096 bytes, but the wrapper has room for 2048. This too is refused
    // before it reaches the drive.
    EXPECT_EQ(bmc.In(0, BlockCommand(0x28, 0, 2), 2048).sense, 0x052400u);
    EXPECT_THAT(drive.commands, IsEmpty());

    // This driver does not own up to the bytes that it left unfilled.
    bmc.Read(0, 0, 1, 2048);
    drive.endings = {{}};
    // The drive reports no residual count, yet supplies only the first byte. The other 63 must
    // come back as zeros, not as content left over from the read before.
    EXPECT_EQ(In("1a 00 3f 00 40 00", 64).data, Hex("03") + Bytes(63));
    EXPECT_EQ(drive.timeOut, 10u);
}

TEST_F(DriveCommands, FixedIdentityOffersOnlyItsListOfPages)
{
    const struct {
        uint8_t code;
        int commandSet;
        uint8_t deviceType;
    } rows[] = {
        {kFloppy, CMDSET_BYPASS, 0x00}, {kFloppy, CMDSET_PREMOUNT, 0x00}, {kCdrom, CMDSET_PREMOUNT, 0x05}};
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "code " << int{row.code} << ", set " << row.commandSet);
        Lend(row.code, row.commandSet);
        // The list of supported pages: device type, page 00, a length of 1, and page 00 itself as
        // the only entry. Page 80 is not listed, so asking for it fails.
        EXPECT_EQ(In("12 01 00 00ff 00", 255).data, (Bytes{row.deviceType, 0x00, 0x00, 0x01, 0x00}));
        EXPECT_EQ(In("12 01 80 00ff 00", 255).sense, 0x052400u);
        EXPECT_EQ(Inquiry().data.at(0), row.deviceType);
        EXPECT_THAT(drive.commands, IsEmpty());
        TakeBack();
    }
}

TEST_F(DriveCommands, DriveThatBecameReadyReportsOneChangeOfMedium)
{
    Lend(kCdrom, CMDSET_DEFAULT);
    drive.readiness = 0x020401;
    EXPECT_EQ(TestUnitReady().sense, 0x020401u);
    drive.readiness = 0;
    // The command passes although the medium may have changed. The change is kept as sense 06 28
    // 00, which the first REQUEST SENSE collects and clears, so the second finds none.
    EXPECT_TRUE(TestUnitReady().passed());
    EXPECT_EQ(bmc.RequestSense(0), 0x062800u);
    EXPECT_EQ(bmc.RequestSense(0), 0u);
}

TEST_F(DriveCommands, BlockIOServesThePartitionInTheDrivesOwnBlocks)
{
    // Above 2^31, so a block number held in a signed 32-bit integer would turn negative, and a
    // byte offset computed in 32 bits would overflow.
    constexpr uint32_t kLast = 0x90000000;
    drive.blockLength = 4096;
    drive.blocks = 0xF0000000;
    drive.partitionStart = 1 << 20;
    // Smaller than the drive's 0xF0000000 blocks, so the limit that the checks below meet is the
    // end of the partition, not that of the drive.
    drive.partitionSize = (kLast + uint64_t{1}) * 4096;
    const uint64_t lastOffset = drive.partitionStart + uint64_t{kLast} * 4096;
    Lend(kWritableDisk, CMDSET_BYPASS);

    // A BIOS may read before it has asked for the capacity.
    EXPECT_EQ(bmc.Read(0, kLast, 1, 4096).data, SimulatedDrive::Content(lastOffset, 4096));
    EXPECT_EQ(ReadCapacity().data, Be32(kLast) + Be32(4096));
    // The first of the two blocks exists and the second does not; the command fails as a whole.
    EXPECT_EQ(bmc.Read(0, kLast, 2, 4096).sense, 0x052100u);
    EXPECT_EQ(bmc.Write(0, kLast + 1, Bytes(4096), 4096).sense, 0x052100u);

    const Bytes block = RandomBytes(4096, 2);
    EXPECT_EQ(bmc.Out(0, BlockCommand(0x2A, kLast, 1), block + Bytes(100)).residue, 100u);
    // The offset includes the start of the partition. A single entry also shows that the refused
    // write, one block past the end, did not reach the drive.
    EXPECT_THAT(drive.writes, ElementsAre(Pair(lastOffset, block)));

    drive.endings = {SimulatedDrive::CheckCondition(0x062800, 8)};
    EXPECT_EQ(ReadCapacity().sense, 0x062800u);
    // Now 2^33 blocks: the last one's number does not fit in 32 bits, so the answer is 0xFFFFFFFF,
    // not its truncated low half.
    drive.partitionSize = uint64_t{4096} << 33;
    EXPECT_EQ(ReadCapacity().data, Be32(0xFFFFFFFF) + Be32(4096));
}

TEST_F(DriveCommands, FailedOrShortBlockIOFailsTheCommand)
{
    Lend(kWritableDisk, CMDSET_BYPASS);
    ASSERT_TRUE(bmc.Read(0, 0, 2).passed());

    // First the call succeeds but moves 512 bytes too few, then it fails outright. Both must give
    // the same sense: 03 11 00 for the read, 03 0C 00 for the write.
    for (const bool isShort : {true, false}) {
        drive.shortfall = isShort ? 512 : 0;
        drive.callError = isShort ? 0 : kBadBlockError;
        const ScsiResult read = bmc.Read(0, 5, 2);
        EXPECT_EQ(read.sense, 0x031100u);
        // Not even the part that a short read did fetch is handed over.
        EXPECT_THAT(read.data, IsEmpty());
        EXPECT_EQ(bmc.Write(0, 5, Bytes(1024)).sense, 0x030C00u);
        EXPECT_EQ(device().ErrorHandleState, 255);
    }
}

TEST_F(DriveCommands, FloppyRowsShowWriteProtectionAndTheirFixedFormats)
{
    drive.blocks = 2880;
    drive.writeProtected = true;
    for (const int commandSet : {CMDSET_BYPASS, CMDSET_PREMOUNT}) {
        Lend(kFloppy, commandSet);
        // The MODE SENSE header alone: 3 more bytes follow the first, and bit 0x80 of the third
        // says write-protected.
        EXPECT_EQ(In("1a 00 3f 00 c0 00", 192).data, Hex("03 00 80 00"));
        EXPECT_EQ(bmc.Write(0, 0, Bytes(512)).sense, 0x072700u);
        EXPECT_EQ(bmc.Read(0, 2879, 1).data, SimulatedDrive::Content(1474048, 512));
        EXPECT_EQ(ReadCapacity().data, Hex("00000b3f 00000200"));
        // The second byte group is 0x0B40 = 2880 blocks of 0x200 = 512 bytes. CMDSET_BYPASS lists
        // one descriptor of 8 bytes; CMDSET_PREMOUNT lists the size twice, so its length is 0x10.
        EXPECT_EQ(In("23 00 00000000 00 00fc 00", 252).data,
                  commandSet == CMDSET_BYPASS ? Hex("00000008 00000b40 02000200")
                                              : Hex("00000010 00000b40 02000200 00000b40 00000200"));
        TakeBack();
    }
    EXPECT_THAT(drive.writes, IsEmpty());

    // Whatever the medium, the server is promised no more than a floppy, and no more than is there.
    drive.writeProtected = false;
    Lend(kFloppy, CMDSET_BYPASS);
    EXPECT_EQ(In("1a 00 3f 00 c0 00", 192).data, Hex("03 00 00 00"));
    // The size changes while the drive stays lent, so the capacity has to be looked up anew: 1440
    // blocks give 1439 as the last, and 100000 are cut to 2880, giving 2879.
    for (const uint32_t blocks : {1440, 100000}) {
        drive.blocks = blocks;
        EXPECT_EQ(ReadCapacity().data, Be32(std::min(blocks, 2880u) - 1) + Be32(512));
    }
}

TEST_F(DriveCommands, WriteProtectedDrivePassesOnlyWhatReadsInEveryCommandSetAndSaysSo)
{
    drive.blocks = 2880;
    drive.writeProtected = true;
    for (const int commandSet : {CMDSET_DEFAULT, CMDSET_BYPASS, CMDSET_PREMOUNT}) {
        SCOPED_TRACE(commandSet);
        Lend(kFloppy, commandSet);
        ExpectWriteProtected();
        TakeBack();
    }
    EXPECT_THAT(drive.writes, IsEmpty());
}

// A format passes only where the drive itself was given it. An emulation that passed it would tell the
// server that a client's floppy was formatted, or a disk erased, with nothing done.
TEST_F(DriveCommands, FormatPassesOnlyWhereTheDriveWasGivenIt)
{
    // FORMAT UNIT for one track. Its 0C is the length of the parameters below, 12 bytes, which
    // describe 0x0B40 = 2880 blocks of 512 bytes.
    const Bytes formatTrack = Hex("04 17 05 00 00 00 00 00 0C 00 00 00");
    const Bytes parameters = Hex("00 B0 00 08 00000B40 00 000200");
    for (uint8_t code = 0x20; code <= 0x2B; ++code) {
        for (const int commandSet : {CMDSET_DEFAULT, CMDSET_BYPASS, CMDSET_PREMOUNT}) {
            SCOPED_TRACE(testing::Message() << "code " << int{code} << ", set " << commandSet);
            Lend(code, commandSet);
            const ScsiResult result = bmc.Out(0, formatTrack, parameters);
            // Taken from what the drive recorded, not from a table of rows, so the test holds each
            // row to its own behaviour: passed exactly when the drive got this command once.
            const bool given = std::ranges::count(drive.commands, formatTrack) == 1;
            EXPECT_EQ(result.passed(), given);
            if (!given) {
                EXPECT_THAT(result.sense, testing::AnyOf(kUnknownCommand, kProtectedMedium));
            }
            TakeBack();
        }
    }
    EXPECT_THAT(drive.writes, IsEmpty());
}

// Whatever the row, a command passes with all the data that it asks for, or fails: what the drive is given
// ends as the drive ends it, and what the row answers itself it answers in full. The disk is larger than ten
// bytes can address.
TEST_F(DriveCommands, EveryRowAnswersEveryCommandInFullOrFailsIt)
{
    constexpr SenseCode kShortTransfer = 0x052400;
    drive.blocks = (uint64_t{1} << 33) + 5;
    for (uint8_t code = 0x20; code <= 0x2B; ++code) {
        for (const int commandSet : {CMDSET_DEFAULT, CMDSET_BYPASS, CMDSET_PREMOUNT}) {
            SCOPED_TRACE(testing::Message() << "code " << int{code} << ", set " << commandSet);
            Lend(code, commandSet);
            // What a row answers itself, by opcode: the sense, then the length of the data. Reads
            // and writes are expected to be refused, because the probe's length does not match
            // their blocks.
            ServedCommands served{{"03", {0, 18}},         {"12", {0, 36}}, {"1A", {0, 4}},
                                  {"25", {0, 8}},          {"5A", {0, 40}}, {"28", {kShortTransfer}},
                                  {"2A", {kShortTransfer}}};
            if (IsCdromDrive(code))
                served["43"] = {0, 20};
            if (IsFloppyDrive(code))
                served["23"] = {0, commandSet == CMDSET_BYPASS ? 12u : 20u};
            else if (kHardDiskFormatCapacities)
                served["23"] = {0, *kHardDiskFormatCapacities};
            const bool writeProtected = device().WriteProtect_flg;

            for (const ProbedCommand& command : EveryCommandBlock()) {
                // If the count grows, the command went to the drive, and the drive's own ending is
                // the standard; if not, the table above is.
                const size_t seen = drive.commands.size();
                const ScsiResult result = bmc.In(0, command.block, kProbeLength);
                const ExpectedAnswer expected = drive.commands.size() > seen
                                                    ? drive.Expected(command.block, kProbeLength)
                                                    : ExpectedOf(command, served, writeProtected);
                // Sense and length are compared together, so a command that fails but still
                // returns data it should not is caught too.
                EXPECT_EQ((ExpectedAnswer{result.passed() ? 0 : result.sense, result.data.size()}), expected)
                    << command.what;
            }
            TakeBack();
        }
    }
}

// The server learns the size of a disk that ten bytes cannot address from READ CAPACITY(16), where the row
// passes it; elsewhere that fails, and it uses as much of the disk as ten bytes reach.
TEST_F(DriveCommands, DiskBeyondTwoTebibytesIsNeverShownAsEmpty)
{
    const Bytes readCapacity16 = Hex("9e 10 0000000000000000 00000020 00 00");
    drive.blocks = (uint64_t{1} << 33) + 5;
    for (const int commandSet : {CMDSET_DEFAULT, CMDSET_BYPASS}) {
        for (const uint8_t code : {kWritableDisk, uint8_t{0x27}}) {
            SCOPED_TRACE(testing::Message() << "code " << int{code} << ", set " << commandSet);
            Lend(code, commandSet);
            EXPECT_EQ(ReadCapacity().data, Hex("ffffffff 00000200"));
            const ScsiResult result = bmc.In(0, readCapacity16, 32);
            if (commandSet == CMDSET_DEFAULT) {
                // The last block is 2^33 + 4, or 00000002 00000004 in hex. With the block length
                // that makes 12 bytes, and zeros fill the 32 asked for.
                EXPECT_EQ(result.data, Hex("00000002 00000004 00000200") + Bytes(20));
            } else {
                EXPECT_EQ(result.sense, kUnknownCommand);
            }
            TakeBack();
        }
    }
}

TEST_F(DriveCommands, DriveThatIsGoneIsUnmountedWithMessage25)
{
    host.StartThread("StartCheckDevExistThread");
    for (const int commandSet : {CMDSET_DEFAULT, CMDSET_BYPASS}) {
        // The round before left the drive gone, and this lend and its first read need it present.
        drive.callError = 0;
        Lend(kWritableDisk, commandSet);
        ASSERT_TRUE(bmc.Read(0, 0, 1).passed());

        drive.callError = kGoneError;
        // Sent without collecting a reply, since the connection is expected to close.
        bmc.Send(0, BulkPdu(CommandWrapper(1, BlockCommand(0x28, 0, 1), 512, true)));
        host.AwaitMessage(0, 25);
        host.AwaitMessage(0, 4);
        bmc.AwaitClosed(0);
        // The unmount must also close the drive, which is why no TakeBack follows. It may finish
        // after the connection closes, hence the wait.
        EXPECT_TRUE(WaitUntil([] { return OpenHandleCount() == 0; }));
    }
}

} // namespace
