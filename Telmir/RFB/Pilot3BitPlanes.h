// Pixels that the Pilot3 engine has sliced into 16 or 32 bit planes. A plane holds one bit of every
// pixel, eight pixels to the byte and the first in its lowest bit; eight planes in a row make one
// byte of the pixel, the first of them its highest bit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

class Pilot3BitPlanes {
public:
    // As many pixels as a tile has, and few enough to stay in the nearest cache.
    static constexpr size_t kBatchPixels = 1024;

    // `planes` holds those of pixels that have `pixelBytes` (2 or 4) bytes each. A plane is a whole
    // number of bytes, so up to seven pixels at the end are not in them.
    Pilot3BitPlanes(std::span<const uint8_t> planes, size_t pixelBytes);

    // The next batch of pixels, good until the next call; empty after the last.
    std::span<const uint8_t> NextPixels();

private:
    std::span<const uint8_t> mPlanes;
    size_t mPixelBytes;
    size_t mPlaneBytes;
    size_t mOffset = 0; // Into each plane.
    alignas(16) std::array<uint8_t, kBatchPixels * 4> mBatch;
};
