// Every command block that a server can send a device, whether the command sets define it as one that
// leaves the medium and the device's settings as they are, as a disk's command and as a CD/DVD drive's, and
// what a device that serves only some of them must answer to each. The tests of drives and of images play
// them all.
#pragma once

#include "tests/support/MediaBmc.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

struct ProbedCommand {
    std::string what;
    Bytes block;        // With 255 in the field where its group keeps an allocation length.
    bool onlyReads;     // as a disk's command
    bool onlyReadsDisc; // as a CD/DVD drive's
    // It only brings a disk to order, which one that is always in order may pass with nothing done.
    bool asksNothing;
};

namespace every_command {

// By the names of the primary and block command sets' tables of operation codes.
inline const std::map<std::uint8_t, const char*> kOnlyRead = {
    {0x00, "TEST UNIT READY"},
    {0x03, "REQUEST SENSE"},
    {0x08, "READ(6)"},
    {0x12, "INQUIRY"},
    {0x1A, "MODE SENSE(6)"},
    {0x1E, "PREVENT ALLOW MEDIUM REMOVAL"},
    {0x23, "READ FORMAT CAPACITIES"},
    {0x25, "READ CAPACITY(10)"},
    {0x28, "READ(10)"},
    {0x2F, "VERIFY(10)"},
    {0x34, "PRE-FETCH(10)"},
    {0x35, "SYNCHRONIZE CACHE(10)"},
    {0x5A, "MODE SENSE(10)"},
    {0x88, "READ(16)"},
    {0x8F, "VERIFY(16)"},
    {0x90, "PRE-FETCH(16)"},
    {0x91, "SYNCHRONIZE CACHE(16)"},
    {0xA0, "REPORT LUNS"},
    {0xA8, "READ(12)"},
    {0xAF, "VERIFY(12)"},
};

// Of those, the ones that ask for no data and only bring the device to order.
inline const std::set<std::uint8_t> kAskNothing = {0x00, 0x1E, 0x2F, 0x34, 0x35, 0x8F, 0x90, 0x91, 0xAF};

// By the names of the multimedia command set's table, with the primary commands that it takes. A3 is SEND
// KEY there, and A4 REPORT KEY.
inline const std::map<std::uint8_t, const char*> kOnlyReadDisc = {
    {0x00, "TEST UNIT READY"},
    {0x03, "REQUEST SENSE"},
    {0x12, "INQUIRY"},
    {0x1A, "MODE SENSE(6)"},
    {0x1E, "PREVENT ALLOW MEDIUM REMOVAL"},
    {0x23, "READ FORMAT CAPACITIES"},
    {0x25, "READ CAPACITY"},
    {0x28, "READ(10)"},
    {0x42, "READ SUB-CHANNEL"},
    {0x43, "READ TOC/PMA/ATIP"},
    {0x46, "GET CONFIGURATION"},
    {0x4A, "GET EVENT STATUS NOTIFICATION"},
    {0x51, "READ DISC INFORMATION"},
    {0x52, "READ TRACK INFORMATION"},
    {0x5A, "MODE SENSE(10)"},
    {0x5C, "READ BUFFER CAPACITY"},
    {0xA4, "REPORT KEY"},
    {0xA8, "READ(12)"},
    {0xAC, "GET PERFORMANCE"},
    {0xAD, "READ DISC STRUCTURE"},
    {0xB9, "READ CD MSF"},
    {0xBB, "SET CD SPEED"},
    {0xBD, "MECHANISM STATUS"},
    {0xBE, "READ CD"},
};

// The opcodes that say what they do through a service action in bits 0-4 of byte 1, with the actions that
// only read. REMOVE ELEMENT AND TRUNCATE (9E/16) is a SERVICE ACTION IN that shrinks the medium.
inline const std::map<std::uint8_t, std::map<std::uint8_t, const char*>> kServiceActions = {
    {0x48, {}}, // SANITIZE
    {0x5E, {}}, // PERSISTENT RESERVE IN
    {0x5F, {}}, // PERSISTENT RESERVE OUT
    {0x7F, {}}, // variable length
    {0x83, {}}, // THIRD PARTY COPY OUT
    {0x84, {}}, // THIRD PARTY COPY IN
    {0x9E, {{0x10, "READ CAPACITY(16)"}, {0x12, "GET LBA STATUS"}}},
    {0x9F, {}}, // SERVICE ACTION OUT(16)
    {0xA3,
     {{0x0C, "REPORT SUPPORTED OPERATION CODES"}, {0x0D, "REPORT SUPPORTED TASK MANAGEMENT FUNCTIONS"}}},
    {0xA4, {}}, // MAINTENANCE OUT
    {0xA9, {}}, // SERVICE ACTION OUT(12)
    {0xAB, {}}, // SERVICE ACTION IN(12)
};

constexpr std::uint8_t kStartStopUnit = 0x1B;

// The length of the group that the opcode's top three bits name; the vendor's groups get 10 bytes.
inline std::size_t LengthOf(std::uint8_t opcode)
{
    constexpr std::size_t kGroupLengths[] = {6, 10, 10, 16, 16, 12, 10, 10};
    return kGroupLengths[opcode >> 5];
}

// The last byte of the allocation length, where the group keeps one.
inline std::size_t AllocationByteOf(std::uint8_t opcode)
{
    constexpr std::size_t kGroupBytes[] = {4, 8, 8, 13, 13, 9, 8, 8};
    return kGroupBytes[opcode >> 5];
}

inline Bytes BlockOf(std::uint8_t opcode, std::uint8_t byte1 = 0, std::uint8_t byte4 = 0xFF)
{
    Bytes block(LengthOf(opcode));
    block[0] = opcode;
    block[1] = byte1;
    block[AllocationByteOf(opcode)] = 0xFF;
    block[4] = opcode >> 5 == 0 ? byte4 : block[4];
    return block;
}

inline std::string HexByte(unsigned byte)
{
    char text[4];
    std::snprintf(text, sizeof text, "%02X", byte);
    return text;
}

} // namespace every_command

// All 256 opcodes, each service action of the opcodes that have them, and each START STOP UNIT: only a start
// that neither loads, ejects nor changes the power condition leaves the device as it was.
inline std::vector<ProbedCommand> EveryCommandBlock()
{
    using namespace every_command;
    std::vector<ProbedCommand> commands;
    for (unsigned opcode = 0; opcode < 256; ++opcode) {
        const auto code = static_cast<std::uint8_t>(opcode);
        if (const auto actions = kServiceActions.find(code); actions != kServiceActions.end()) {
            for (std::uint8_t action = 0; action < 32; ++action)
                commands.push_back({HexByte(opcode) + "/" + HexByte(action), BlockOf(code, action),
                                    actions->second.contains(action), kOnlyReadDisc.contains(code), false});
        } else if (code == kStartStopUnit) {
            for (unsigned byte4 = 0; byte4 < 256; ++byte4) {
                const bool start = byte4 & 0x01, loadOrEject = byte4 & 0x02, powerCondition = byte4 >> 4;
                const bool plainStart = start && !loadOrEject && !powerCondition;
                commands.push_back({"1B, byte 4 " + HexByte(byte4), BlockOf(code, 0, std::uint8_t(byte4)),
                                    plainStart, plainStart, plainStart});
            }
        } else {
            commands.push_back({HexByte(opcode), BlockOf(code), kOnlyRead.contains(code),
                                kOnlyReadDisc.contains(code), kAskNothing.contains(code)});
        }
    }
    return commands;
}

// VERIFY(10), (12) and (16) of block 1 that are to compare the data sent with the medium, in the two forms of
// the byte-check field. A device that compares nothing must fail them on that field, never pass them.
inline std::vector<Bytes> ComparingVerifies()
{
    std::vector<Bytes> verifies;
    for (const std::uint8_t byteCheck : {0x02, 0x06}) {
        verifies.push_back(Bytes{0x2F, byteCheck, 0, 0, 0, 1, 0, 0, 1, 0});
        verifies.push_back(Bytes{0xAF, byteCheck, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0});
        verifies.push_back(Bytes{0x8F, byteCheck, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0});
    }
    return verifies;
}

// How a command must end: it passes with this much data when the sense is 0, and fails with it otherwise.
struct ExpectedAnswer {
    SenseCode sense = 0;
    std::size_t length = 0;

    friend bool operator==(const ExpectedAnswer&, const ExpectedAnswer&) = default;
};

inline std::ostream& operator<<(std::ostream& out, const ExpectedAnswer& answer)
{
    return out << "sense " << std::hex << answer.sense << std::dec << ", " << answer.length << " bytes";
}

// The commands that a device serves, by the name of their probe, with their answers to an IN wrapper of 512
// bytes. What it does not serve fails as an unknown command, but what asks nothing of a disk, which passes;
// on a write-protected disk, every command that may write fails as such before anything else is looked at.
using ServedCommands = std::map<std::string, ExpectedAnswer>;

constexpr SenseCode kUnknownCommand = 0x052000;
constexpr SenseCode kProtectedMedium = 0x072700;
constexpr std::uint32_t kProbeLength = 512;

inline ExpectedAnswer ExpectedOf(const ProbedCommand& command, const ServedCommands& served,
                                 bool writeProtected)
{
    if (writeProtected && !command.onlyReads)
        return {kProtectedMedium};
    if (const auto found = served.find(command.what); found != served.end())
        return found->second;
    return {command.asksNothing ? 0 : kUnknownCommand};
}

// Plays every command block through `in`, which sends it in an IN wrapper of kProbeLength bytes, and checks
// each answer against the table.
template <typename In>
void ExpectEveryAnswer(In in, const ServedCommands& served, bool writeProtected = false)
{
    for (const ProbedCommand& command : EveryCommandBlock()) {
        const ScsiResult result = in(command.block);
        const ExpectedAnswer answer{result.passed() ? 0 : result.sense, result.data.size()};
        EXPECT_EQ(answer, ExpectedOf(command, served, writeProtected)) << command.what;
        EXPECT_TRUE(result.passed() || result.sense != 0) << command.what << " failed without a sense";
    }
}
