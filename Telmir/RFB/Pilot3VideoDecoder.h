// The decoder of the Pilot3 engine: the whole screen or 32 x 32 tiles, as palette indices or as bit
// planes under a run-length code, and VGA text screens.
#pragma once

#include "Telmir/Base/RMDecoder.h"
#include "Telmir/Common/FrameView.h"
#include "Telmir/RFB/WorkBuffer.h"

#include <array>

class Pilot3RunLength;

class Pilot3VideoDecoder final : public RMDecoder {
public:
    Pilot3VideoDecoder(DecodeInfo info, std::span<uint8_t> data, std::span<uint8_t> frame);
    ~Pilot3VideoDecoder() override;

    bool Decode(UpdateBlocks_t& blocks) override;
    // The palette, in a list of no tiles. It is taken only by an update whose frame fits the buffer.
    std::optional<Preamble> PreambleFor(int width, int height) const override;
    unsigned char* GetDecodedFrame() override { return mFrameBuff.data(); }
    bool MixedCursor(CursorInfo) override { return true; }

private:
    static constexpr int kTileSide = 32;
    static constexpr size_t kWorkBufferSize = 8 * 1024 * 1024;
    static constexpr size_t kPaletteBytes = 256 * kBytesPerPixel;

    struct Update;
    struct TileEntry;

    bool DecodeTiles(const Update& update, UpdateBlocks_t& blocks);
    bool DecodeWholeScreen(const Update& update, UpdateBlocks_t& blocks);
    bool PaintScreenFromPlanes(std::span<const uint8_t> payload, size_t pixelBytes);

    // Both fill the whole of `tile`, and return false when the payload ends before the tile does.
    bool ReadPlaneTile(TileEntry entry, size_t pixelBytes, Pilot3RunLength& runLength,
                       Tile<kTileSide>& tile) const;
    bool ReadIndexTile(TileEntry entry, size_t index, std::span<const uint8_t> tiles,
                       Tile<kTileSide>& tile) const;

    // Both return how many bytes they wrote to `out`.
    size_t ConvertPlanes(std::span<const uint8_t> planes, size_t pixelBytes, std::span<uint8_t> out) const;
    size_t ConvertVierwerPixelFormat(size_t bits, std::span<const uint8_t> in, std::span<uint8_t> out) const;
    // False for a tile that lies wholly outside the frame.
    bool SetRect(uint8_t row, uint8_t column, const Tile<kTileSide>& tile);

    std::span<uint8_t> mDataBuff;
    std::span<uint8_t> mFrameBuff;
    WorkBuffer<kWorkBufferSize> mPlanes;              // The bit planes of a screen or a tile.
    std::array<uint8_t, kPaletteBytes> mPalette = {}; // As frame pixels; it outlives its update.
    FrameView mFrame;                                 // The frame of the update being decoded.
};
