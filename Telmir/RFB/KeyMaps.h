// The tables by which the keyboard translates Windows virtual keys and scan codes.
#pragma once

#include <cstdint>
#include <map>

using KeyMap = std::map<uint32_t, uint32_t>;

// Added to the code of an extended key.
inline constexpr uint32_t kExtendedKey = 0x100;

KeyMap MakeVKMap();     // Virtual key to character.
KeyMap MakeKeysymMap(); // Virtual key to X keysym.
KeyMap MakeScanMap();   // Scan code to the code of a power, language or media key.
