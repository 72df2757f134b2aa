// A rectangle of pixels inside Java's frame buffer. Whatever reads or paints the frame does so
// through this view, which can be narrowed but never made to reach outside the buffer.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

// A pixel is the bytes [X, B, G, R], of which X carries no colour.
constexpr size_t kBytesPerPixel = 4;

// A square of pixels on its way to the frame.
template <int Side>
struct Tile {
    static constexpr size_t kRowBytes = Side * kBytesPerPixel;

    // More than SSE2 needs: for 16 bytes the compiler relies on malloc, which gives 8 on 32-bit Windows.
    alignas(32) std::array<uint8_t, Side * kRowBytes> bytes;
};

class FrameView {
public:
    // A view without pixels.
    FrameView() = default;

    // `height` rows of `width` pixels from the start of `buffer`; nothing if they do not fit.
    static std::optional<FrameView> Of(std::span<uint8_t> buffer, int width, int height);

    // The same for a decoder that is about to paint: a frame that does not fit is logged. The view
    // takes in up to `spareRows` more rows at the bottom, as far as the buffer holds them.
    static std::optional<FrameView> ForUpdate(std::span<uint8_t> buffer, int width, int height,
                                              int spareRows = 0);

    int width() const { return mWidth; }
    int height() const { return mHeight; }
    bool empty() const { return mWidth == 0 || mHeight == 0; }
    // The distance in bytes from one row to the next.
    size_t stride() const { return mStride; }

    bool contains(int x, int y, int w, int h) const
    {
        return x >= 0 && y >= 0 && w >= 0 && h >= 0 && w <= mWidth - x && h <= mHeight - y;
    }

    // What is left of the rectangle once the right and bottom edges have cut it; empty when its
    // top left corner lies outside.
    FrameView clip(int x, int y, int w, int h) const
    {
        if (!contains(x, y, 1, 1) || w <= 0 || h <= 0)
            return {};
        return {row(y).data() + static_cast<size_t>(x) * kBytesPerPixel, mStride, std::min(w, mWidth - x),
                std::min(h, mHeight - y)};
    }

    // The bytes of row `y`, which must be less than height().
    std::span<uint8_t> row(int y) const { return {mOrigin + static_cast<size_t>(y) * mStride, rowBytes()}; }

    // All the rows as one run of bytes; empty for a view that is narrower than its frame.
    std::span<uint8_t> bytes() const
    {
        return {mOrigin, mStride == rowBytes() ? mStride * static_cast<size_t>(mHeight) : 0};
    }

    // Draws as much of the tile as lies inside the view; false when that is nothing.
    template <int Side>
    bool paint(int x, int y, const Tile<Side>& tile) const
    {
        constexpr size_t kRowBytes = Tile<Side>::kRowBytes;
        const FrameView place = clip(x, y, Side, Side);
        const uint8_t* from = tile.bytes.data();
        for (int line = 0; line < place.mHeight; ++line, from += kRowBytes) {
            // A copy of constant length compiles to a few moves.
            if (place.mWidth == Side)
                std::memcpy(place.row(line).data(), from, kRowBytes);
            else
                std::memcpy(place.row(line).data(), from, place.rowBytes());
        }
        return !place.empty();
    }

    // Gives every pixel the little-endian word `pixel`.
    void fill(uint32_t pixel) const
    {
        const FrameView view = *this; // A copy that the stores below cannot alias.
        for (int y = 0; y < view.mHeight; ++y)
            for (size_t at = 0; at < view.rowBytes(); at += kBytesPerPixel)
                std::memcpy(&view.row(y)[at], &pixel, kBytesPerPixel);
    }

    // Copy the view's pixels to or from rows without gaps, as many rows as `packed` holds.
    void copyTo(std::span<uint8_t> packed) const;
    void copyFrom(std::span<const uint8_t> packed) const;

private:
    FrameView(uint8_t* origin, size_t stride, int width, int height)
        : mOrigin(origin), mStride(stride), mWidth(width), mHeight(height)
    {
    }

    size_t rowBytes() const { return static_cast<size_t>(mWidth) * kBytesPerPixel; }

    uint8_t* mOrigin = nullptr;
    size_t mStride = 0;
    int mWidth = 0;
    int mHeight = 0;
};
