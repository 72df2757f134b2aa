// The simulated drive's answers, and the probes of the fixture that lends it.
#include "tests/Dravena/Drives/SimulatedDrive.h"

// Packs a 24-bit code into 18 bytes of fixed-format sense: 0x023A00 puts key 02 in byte 2, 3A in
// byte 12 and 00 in byte 13. Byte 7 counts the ten bytes after it.
Bytes SimulatedDrive::FixedSense(SenseCode code)
{
    Bytes sense = Hex("70 00 00 00000000 0a 00000000 00 00 00 000000");
    sense[2] = uint8_t(code >> 16);
    sense[12] = uint8_t(code >> 8);
    sense[13] = uint8_t(code);
    return sense;
}

// Each byte depends on its absolute offset alone, so a range read in pieces equals the same range
// read at once. The offset is raised first, so byte 0 is 0x9E and byte 1 is 0x3C.
Bytes SimulatedDrive::Content(uint64_t offset, size_t size)
{
    Bytes content(size);
    for (uint8_t& byte : content)
        byte = uint8_t(++offset * 0x9E3779B97F4A7C15 >> 56);
    return content;
}

Bytes SimulatedDrive::Answer(BytesView command) const
{
    switch (command[0]) {
    case 0x12:
        // Eight header bytes and 28 of identity make 36, which is the additional length 31 plus 5.
        return Bytes{0, uint8_t(removable ? 0x80 : 0), 5, 2, 31, 0, 0, 0} +
               Ascii("SIMULATEDrive           0001");
    case 0x1A:
        // This header never shows `writeProtected`; of the drive's answers only MODE SENSE(10)
        // does. A 0x80 in byte 2 of a MODE SENSE(6) answer is therefore the library's.
        return Hex("03 00 00 00");
    case 0x23:
        return Be32(8) + Be32(uint32_t(blocks)) + Be32(0x02000000 | blockLength);
    case 0x25:
        // A disk that ten bytes cannot address says so, and is measured by READ CAPACITY(16).
        return Be32(uint32_t(std::min<uint64_t>(blocks - 1, 0xFFFFFFFF))) + Be32(blockLength);
    case 0x28:
        // The block number is widened before it is multiplied: block 0x200000 of 2048 bytes starts
        // at 4 GiB, which 32 bits cannot hold.
        return Content(uint64_t{BigEndianAt(command, 2, 4)} * blockLength,
                       BigEndianAt(command, 7, 2) * blockLength);
    case 0x4A:
        return events;
    case 0x5A:
        return {0, 6, 0, uint8_t(writeProtected ? 0x80 : 0), 0, 0, 0, 0};
    case 0x9E: // READ CAPACITY(16)
        return Be32(uint32_t((blocks - 1) >> 32)) + Be32(uint32_t(blocks - 1)) + Be32(blockLength) +
               Bytes(20);
    default:
        return {};
    }
}

bool SimulatedDrive::Knows(BytesView command)
{
    constexpr uint8_t kReadCapacity16 = 0x10;
    static const std::set<uint8_t> kOpcodes = {0x00, 0x04, 0x12, 0x1A, 0x1E, 0x23, 0x25,
                                               0x28, 0x2A, 0x2F, 0x35, 0x4A, 0x5A, 0x9E};
    // Opcode 0x9E is shared by several commands, which the low five bits of byte 1 tell apart.
    return kOpcodes.contains(command[0]) && (command[0] != 0x9E || (command[1] & 0x1F) == kReadCapacity16);
}

SimulatedDrive::Ending SimulatedDrive::Execute(char route, BytesView command, std::span<uint8_t> data,
                                               bool dataIn, unsigned timeOutSeconds)
{
    // Recorded before anything is judged, so a command that fails leaves its trace too.
    journal += route;
    commands.emplace_back(command.begin(), command.end());
    timeOut = timeOutSeconds;

    // Readiness fails TEST UNIT READY alone; the other commands answer as if the medium were
    // there.
    Ending ending = command[0] == 0 && readiness != 0 ? CheckCondition(readiness) : Ending{};
    if (!Knows(command)) {
        ending = CheckCondition(0x052000, data.size());
    } else if (dataIn) {
        const Bytes answer = Answer(command);
        // An answer of 12 bytes in a buffer of 252 leaves 240; one of 36 in a buffer of 4 is cut
        // and leaves 0.
        ending.residual = data.size() - std::min(data.size(), answer.size());
        std::copy_n(answer.begin(), data.size() - ending.residual, data.begin());
    } else if (command[0] == 0x2A) {
        writes.emplace_back(uint64_t{BigEndianAt(command, 2, 4)} * blockLength,
                            Bytes(data.begin(), data.end()));
    } else {
        parameters.assign(data.begin(), data.end());
    }

    // A queued ending replaces only the outcome. The data has been copied and a write recorded by
    // now, even if the ending is a failure.
    if (!endings.empty()) {
        ending = endings.front();
        endings.pop_front();
    }
    return ending;
}

ExpectedAnswer SimulatedDrive::Expected(BytesView command, size_t length) const
{
    if (!Knows(command))
        return {0x052000};
    if (command[0] == 0 && readiness != 0)
        return {readiness};
    return {0, std::min(length, Answer(command).size())};
}

size_t SimulatedDrive::Read(uint64_t offset, std::span<uint8_t> data)
{
    journal += 'B';
    // `shortfall` must not exceed the buffer's length, since the difference is unsigned.
    std::ranges::copy(Content(offset, data.size() - shortfall), data.begin());
    return data.size() - shortfall;
}

size_t SimulatedDrive::Write(uint64_t offset, BytesView data)
{
    journal += 'B';
    writes.emplace_back(offset, Bytes(data.begin(), data.end()));
    return data.size() - shortfall;
}

void SimulatedDrives::ExpectWriteProtected(Shown shown)
{
    if (shown == Shown::Disk) {
        EXPECT_EQ(In("1a 00 3f 00 c0 00", 192).data.at(2), 0x80);
        EXPECT_EQ(In("5a 00 3f 00 00 00 00 00 c0 00", 192).data.at(3), 0x80);
    }
    for (const ProbedCommand& command : EveryCommandBlock()) {
        SCOPED_TRACE(command.what);
        for (const bool dataIn : {true, false}) {
            const size_t seen = drive.commands.size();
            const ScsiResult result =
                dataIn ? bmc.In(0, command.block, 512) : bmc.Out(0, command.block, Bytes(512));
            // A command that only reads may still fail, as long as it is not for write protection.
            if (shown == Shown::Disk ? command.onlyReads : command.onlyReadsDisc) {
                EXPECT_NE(result.sense, 0x072700u);
            } else {
                EXPECT_EQ(result.sense, 0x072700u);
                EXPECT_EQ(drive.commands.size(), seen) << "the drive saw it";
            }
        }
    }
}

std::string SimulatedDrives::Routes()
{
    std::string routes;
    const auto note = [&](const ScsiResult& result) {
        // An empty journal means that the drive was not called. The exchange empties it for the
        // next command, so "P 5" is one command passed on and one answered with 5 bytes.
        routes +=
            drive.journal.empty() ? std::to_string(result.data.size()) : std::exchange(drive.journal, "");
        routes += result.passed() ? " " : "! ";
    };
    note(TestUnitReady());
    note(Inquiry(5));
    note(In("1a 00 3f 00 c0 00", 192));
    note(In("23 00 00000000 00 00fc 00", 252));
    note(ReadCapacity());
    const ScsiResult read = bmc.Read(0, 7, 2, drive.blockLength);
    EXPECT_EQ(read.data, SimulatedDrive::Content(7 * drive.blockLength, 2 * drive.blockLength));
    note(read);

    drive.writes.clear();
    const Bytes blocks = RandomBytes(2 * drive.blockLength, 1);
    const ScsiResult write = bmc.Write(0, 9, blocks, drive.blockLength);
    if (write.passed()) {
        EXPECT_THAT(drive.writes, testing::ElementsAre(testing::Pair(9 * drive.blockLength, blocks)));
    }
    note(write);
    routes.pop_back();
    return routes;
}
