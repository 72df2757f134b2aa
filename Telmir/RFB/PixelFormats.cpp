// Pixel conversions, a vector of source pixels at a time. Those from 8 and 16 bits work out the byte pairs
// [X, B] and [G, R] of each pixel in two vectors, which zip to the pixels themselves.
#include "Telmir/RFB/PixelFormats.h"

#include "Telmir/Common/FrameView.h"
#include "Telmir/RFB/Vectors.h"

#include <algorithm>
#include <array>

namespace {

// Runs `step`, which converts one vector of source bytes, over all the pixels. Those left over at
// the end take the same step through padded copies.
template <size_t SourceBytes, class Step>
size_t Convert(std::span<const uint8_t> in, std::span<uint8_t> out, Step step)
{
    constexpr size_t kPixelsPerStep = kPartBytes / SourceBytes;
    const size_t pixels = std::min(in.size() / SourceBytes, out.size() / kBytesPerPixel);
    const size_t left = pixels % kPixelsPerStep;
    const uint8_t* from = in.data();
    uint8_t* to = out.data();
#pragma GCC unroll 4
    for (size_t steps = pixels / kPixelsPerStep; steps > 0; --steps) {
        step(from, to);
        from += kPartBytes;
        to += kPixelsPerStep * kBytesPerPixel;
    }
    if (left > 0) {
        std::array<uint8_t, kPartBytes> source = {};
        std::array<uint8_t, kPixelsPerStep * kBytesPerPixel> converted;
        std::memcpy(source.data(), from, left * SourceBytes);
        step(source.data(), converted.data());
        std::memcpy(to, converted.data(), left * kBytesPerPixel);
    }
    return pixels * kBytesPerPixel;
}

void StoreBgr222(uint8_t* to, ByteLanes widened)
{
    const auto v = WordLanes(widened);
    StoreZipped(to, v << 14, (v << 4 & 0x00C0) | (v << 10 & 0xC000));
}

} // namespace

size_t ConvertRgb555(std::span<const uint8_t> in, std::span<uint8_t> out)
{
    return Convert<2>(in, out, [](const uint8_t* from, uint8_t* to) {
        const auto v = LoadVector<WordLanes>(from);
        StoreZipped(to, v << 11, (v >> 2 & 0x00F8) | (v << 1 & 0xF800));
    });
}

size_t ConvertRgb565(std::span<const uint8_t> in, std::span<uint8_t> out)
{
    return Convert<2>(in, out, [](const uint8_t* from, uint8_t* to) {
        const auto v = LoadVector<WordLanes>(from);
        StoreZipped(to, v << 11, (v >> 3 & 0x00FC) | (v & 0xF800));
    });
}

size_t ConvertBgr222(std::span<const uint8_t> in, std::span<uint8_t> out)
{
    return Convert<1>(in, out, [](const uint8_t* from, uint8_t* to) {
        const auto v = LoadVector<ByteLanes>(from);
        StoreBgr222(to, ZipLow(v, ByteLanes{}));
        StoreBgr222(to + 2 * kPartBytes, ZipHigh(v, ByteLanes{}));
    });
}

size_t ConvertBgrx(std::span<const uint8_t> in, std::span<uint8_t> out)
{
    return Convert<4>(in, out, [](const uint8_t* from, uint8_t* to) {
        const auto v = LoadVector<Sse2Vectors::U32>(from);
        StoreVector(to, v << 8 | v >> 24);
    });
}
