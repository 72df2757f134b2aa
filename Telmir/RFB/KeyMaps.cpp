// The keyboard's translation tables, written as runs of consecutive codes with consecutive values.
#include "Telmir/RFB/KeyMaps.h"

#include <span>

namespace {

struct Run {
    uint32_t code;
    uint32_t value;
    uint32_t length = 1;
};

constexpr Run kCharacters[] = {
    {0x20, ' '}, {0x30, '0', 10}, {0x41, 'A', 26}, {0xBA, ':'}, {0xBB, '+'},  {0xBC, ','}, {0xBD, '_'},
    {0xBE, '.'}, {0xBF, '/'},     {0xC0, '`'},     {0xDB, '['}, {0xDC, '\\'}, {0xDD, ']'}, {0xDE, '"'},
};

// Tab, Clear, F1 to F4 and Shift have a second keysym each, but no second code by which it could be reached.
constexpr Run kKeysyms[] = {
    {0x008, 0xFF08},     // Backspace
    {0x009, 0xFF09},     // Tab
    {0x00C, 0xFF0B},     // Clear
    {0x00D, 0xFF0D},     // Return
    {0x013, 0xFF13},     // Pause
    {0x01B, 0xFF1B},     // Escape
    {0x12E, 0xFFFF},     // Delete
    {0x124, 0xFF50, 5},  // Home and the arrows
    {0x121, 0xFF55, 3},  // Page Up, Page Down, End
    {0x029, 0xFF60},     // Select
    {0x02C, 0xFF61},     // Print
    {0x02B, 0xFF62},     // Execute
    {0x12D, 0xFF63},     // Insert
    {0x02F, 0xFF6A},     // Help
    {0x103, 0xFF6B},     // Break
    {0x070, 0xFFBE, 24}, // F1 to F24
    {0x10D, 0xFF8D},     // Keypad Enter
    {0x024, 0xFF95, 5},  // Keypad Home and arrows
    {0x023, 0xFF9A},     // Keypad End
    {0x021, 0xFF9B, 2},  // Keypad Page Up and Page Down
    {0x02D, 0xFF9E, 2},  // Keypad Insert and Delete
    {0x06A, 0xFFA0, 5},  // Keypad Multiply to Decimal
    {0x16F, 0xFFA5},     // Keypad Divide
    {0x060, 0xFFB0, 10}, // Keypad 0 to 9
    {0x010, 0xFFE1},     // Shift
    {0x011, 0xFFE3},     // Left Control
    {0x111, 0xFFE4},     // Right Control
    {0x012, 0xFFE9},     // Left Alt
    {0x112, 0xFFEA},     // Right Alt
    {0x05B, 0xFFEB, 2},  // The two Windows keys
    {0x05D, 0xFF67},     // Menu
    {0x015, 0xFF2E},     // Kana
    {0x019, 0xFF21},     // Kanji
};

constexpr Run kScanCodes[] = {
    {0x15E, 0x8181}, // Power
    {0x15F, 0x8282}, // Sleep
    {0x163, 0x8383}, // Wake
    {0x073, 0x8787}, // International 1
    {0x070, 0x8888}, // International 2
    {0x07D, 0x8989}, // International 3
    {0x079, 0x8A8A}, // International 4
    {0x07B, 0x8B8B}, // International 5
    {0x05C, 0x8C8C}, // International 6
    {0x0F2, 0x9090}, // Language 1
    {0x0F1, 0x9191}, // Language 2
    {0x078, 0x9292}, // Language 3
    {0x077, 0x9393}, // Language 4
    {0x076, 0x9494}, // Language 5
    {0x119, 0x00B5}, // Next track
    {0x110, 0x00B6}, // Previous track
    {0x124, 0x00B7}, // Stop
    {0x122, 0x00CD}, // Play or pause
    {0x120, 0x00E2}, // Mute
    {0x130, 0x00E9}, // Volume up
    {0x12E, 0x00EA}, // Volume down
    {0x16D, 0x0183}, // Media select
    {0x16C, 0x018A}, // Mail
    {0x121, 0x0192}, // Calculator
    {0x16B, 0x0194}, // Computer
    {0x165, 0x0221}, // Browser search
    {0x132, 0x0223}, // Browser home
    {0x16A, 0x0224}, // Browser back
    {0x169, 0x0225}, // Browser forward
    {0x168, 0x0226}, // Browser stop
    {0x167, 0x0227}, // Browser refresh
    {0x166, 0x022A}, // Browser favourites
};

KeyMap MapOf(std::span<const Run> runs)
{
    KeyMap map;
    for (const Run& run : runs)
        for (uint32_t i = 0; i < run.length; ++i)
            map.emplace(run.code + i, run.value + i);
    return map;
}

} // namespace

KeyMap MakeVKMap()
{
    return MapOf(kCharacters);
}

KeyMap MakeKeysymMap()
{
    return MapOf(kKeysyms);
}

KeyMap MakeScanMap()
{
    return MapOf(kScanCodes);
}
