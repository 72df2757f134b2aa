// The decoder identifiers of the BMC video families, as a frame update carries them. They are written here
// once for every test, apart from the library's own.
#pragma once

#include <cstdint>

constexpr uint32_t kAstDecoderId = 0x57;
constexpr uint32_t kAstUnsupportedDecoderId = 0x58; // Of the AST family, whose decoder refuses it.
constexpr uint32_t kHermonDecoderId = 0x59;
constexpr uint32_t kYarkonDecoderId = 0x60;
constexpr uint32_t kPilot3DecoderId = 0x61;

// An identifier of no family, for the tests of an unknown one.
constexpr uint32_t kUnassignedDecoderId = 0x62;
