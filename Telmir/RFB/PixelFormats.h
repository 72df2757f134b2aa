// The pixel formats of the Hermon, Yarkon and Pilot3 engines, and their conversion to the frame's.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

// A frame pixel as the little-endian word whose bytes are [X, B, G, R].
constexpr uint32_t PixelFromRgb555(uint16_t value)
{
    return (value & 0x001Fu) << 11 | (value & 0x03E0u) << 14 | (value & 0x7C00u) << 17;
}

// Each converts as many whole pixels as both `in` and `out` hold and returns the bytes written.
// A channel's bits go to the top of its byte, and the bits below them are zero.
size_t ConvertRgb555(std::span<const uint8_t> in, std::span<uint8_t> out);
size_t ConvertRgb565(std::span<const uint8_t> in, std::span<uint8_t> out);
size_t ConvertBgr222(std::span<const uint8_t> in, std::span<uint8_t> out);
// From the bytes [B, G, R, X].
size_t ConvertBgrx(std::span<const uint8_t> in, std::span<uint8_t> out);

// Zeroes what a conversion has left unwritten.
inline void ClearFrom(size_t offset, std::span<uint8_t> bytes)
{
    const auto rest = bytes.subspan(offset);
    std::fill(rest.begin(), rest.end(), uint8_t{0});
}
