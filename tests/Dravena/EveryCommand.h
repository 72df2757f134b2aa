// Every command block that a server can send a direct-access device, and whether the primary and block
// command sets define it as one that leaves the medium and the device's settings as they are. The tests of
// drives and of images play them all.
#pragma once

#include "tests/support/Testing.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

struct ProbedCommand {
    std::string what;
    Bytes block;
    bool onlyReads;
};

namespace every_command {

// By the names of the command sets' tables of operation codes.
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

inline Bytes BlockOf(std::uint8_t opcode, std::uint8_t byte1 = 0, std::uint8_t byte4 = 0)
{
    Bytes block(LengthOf(opcode));
    block[0] = opcode;
    block[1] = byte1;
    block[4] = byte4;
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
                                    actions->second.contains(action)});
        } else if (code == kStartStopUnit) {
            for (unsigned byte4 = 0; byte4 < 256; ++byte4) {
                const bool start = byte4 & 0x01, loadOrEject = byte4 & 0x02, powerCondition = byte4 >> 4;
                commands.push_back({"1B, byte 4 " + HexByte(byte4), BlockOf(code, 0, std::uint8_t(byte4)),
                                    start && !loadOrEject && !powerCondition});
            }
        } else {
            commands.push_back({HexByte(opcode), BlockOf(code), kOnlyRead.contains(code)});
        }
    }
    return commands;
}
