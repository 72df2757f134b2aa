// Turns bit planes back into pixels, 128 at a time: a vector of each of eight planes is a matrix of
// bits, and its transpose is one byte of each pixel.
#include "Telmir/RFB/Pilot3BitPlanes.h"

#include "Telmir/RFB/Vectors.h"

#include <algorithm>

namespace {

constexpr size_t kBitsPerByte = 8;
constexpr size_t kMostPlanes = 32;

// The first of the eight planes that make each byte of a pixel. Planes 16 to 23 carry nothing, and
// the fourth byte is zero.
constexpr size_t kByte0Planes = 8;
constexpr size_t kByte1Planes = 0;
constexpr size_t kByte2Planes = 24;

using Matrix = std::array<ByteLanes, kBitsPerByte>;

// Exchanges the blocks of `Size` x `Size` bits across the diagonal, in sixteen matrices at once.
template <size_t Size, uint16_t LowBits>
void SwapBlocks(Matrix& rows)
{
#pragma GCC unroll 8
    for (size_t row = 0; row < rows.size(); ++row) {
        if (row & Size)
            continue;
        const auto upper = WordLanes(rows[row]);
        const auto lower = WordLanes(rows[row + Size]);
        const WordLanes difference = (upper >> Size ^ lower) & LowBits;
        rows[row] = ByteLanes(upper ^ difference << Size);
        rows[row + Size] = ByteLanes(lower ^ difference);
    }
}

// Three of these bring the bytes that share a lane side by side.
inline Matrix Riffle(const Matrix& m)
{
    return {ZipLow(m[0], m[4]), ZipHigh(m[0], m[4]), ZipLow(m[1], m[5]), ZipHigh(m[1], m[5]),
            ZipLow(m[2], m[6]), ZipHigh(m[2], m[6]), ZipLow(m[3], m[7]), ZipHigh(m[3], m[7])};
}

// One byte of each of 128 pixels, in their order, from the eight planes that begin at `first`.
Matrix PixelBytes(const uint8_t* planes, size_t planeBytes, size_t first)
{
    Matrix rows;
#pragma GCC unroll 8
    for (size_t bit = 0; bit < kBitsPerByte; ++bit)
        rows[bit] = LoadVector<ByteLanes>(planes + (first + kBitsPerByte - 1 - bit) * planeBytes);
    SwapBlocks<4, 0x0F0F>(rows);
    SwapBlocks<2, 0x3333>(rows);
    SwapBlocks<1, 0x5555>(rows);
    return Riffle(Riffle(Riffle(rows)));
}

void StoreWordPairs(uint8_t* to, ByteLanes first, ByteLanes second)
{
    StoreZipped(to, WordLanes(first), WordLanes(second));
}

// Rebuilds 128 pixels from one vector of each plane.
void RebuildPixels(const uint8_t* planes, size_t planeBytes, size_t pixelBytes, uint8_t* to)
{
    const Matrix byte0 = PixelBytes(planes, planeBytes, kByte0Planes);
    const Matrix byte1 = PixelBytes(planes, planeBytes, kByte1Planes);
    if (pixelBytes == 2) {
#pragma GCC unroll 8
        for (size_t i = 0; i < byte0.size(); ++i, to += 2 * kPartBytes)
            StoreZipped(to, byte0[i], byte1[i]);
        return;
    }
    const Matrix byte2 = PixelBytes(planes, planeBytes, kByte2Planes);
    const ByteLanes byte3 = {};
#pragma GCC unroll 8
    for (size_t i = 0; i < byte0.size(); ++i, to += 4 * kPartBytes) {
        StoreWordPairs(to, ZipLow(byte0[i], byte1[i]), ZipLow(byte2[i], byte3));
        StoreWordPairs(to + 2 * kPartBytes, ZipHigh(byte0[i], byte1[i]), ZipHigh(byte2[i], byte3));
    }
}

// The same from the last `left` bytes of each plane, which do not fill a vector.
void RebuildLastPixels(const uint8_t* planes, size_t planeBytes, size_t left, size_t pixelBytes, uint8_t* to)
{
    std::array<uint8_t, (kMostPlanes * kPartBytes)> padded = {};
    for (size_t plane = 0; plane < pixelBytes * kBitsPerByte; ++plane)
        std::memcpy(&padded[plane * kPartBytes], planes + plane * planeBytes, left);
    RebuildPixels(padded.data(), kPartBytes, pixelBytes, to);
}

} // namespace

Pilot3BitPlanes::Pilot3BitPlanes(std::span<const uint8_t> planes, size_t pixelBytes)
    : mPlanes(planes), mPixelBytes(pixelBytes), mPlaneBytes(planes.size() / (pixelBytes * kBitsPerByte))
{
}

std::span<const uint8_t> Pilot3BitPlanes::NextPixels()
{
    const size_t planeCount = mPixelBytes * kBitsPerByte;
    const size_t length = std::min(mPlaneBytes - mOffset, kBatchPixels / kBitsPerByte);
    for (size_t at = 0; at < length; at += kPartBytes) {
        const uint8_t* const from = &mPlanes[mOffset + at];
        uint8_t* const to = &mBatch[at * planeCount];
        if (length - at >= kPartBytes)
            RebuildPixels(from, mPlaneBytes, mPixelBytes, to);
        else
            RebuildLastPixels(from, mPlaneBytes, length - at, mPixelBytes, to);
    }
    mOffset += length;
    return std::span(mBatch).first(length * planeCount);
}
