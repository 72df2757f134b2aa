// The decoder of the Yarkon engine: 16 x 16 Hextile tiles of RGB555 pixels, in a list that may be
// compressed as a whole.
#pragma once

#include "Telmir/Base/RMDecoder.h"
#include "Telmir/Common/FrameView.h"
#include "Telmir/RFB/WorkBuffer.h"

class ByteReader;

class YarkonVideoDecoder final : public RMDecoder {
public:
    YarkonVideoDecoder(DecodeInfo info, std::span<uint8_t> data, std::span<uint8_t> frame);
    ~YarkonVideoDecoder() override;

    // Throws ErrMsg when the BMC refuses a further session.
    bool Decode(UpdateBlocks_t& blocks) override;
    // An update keeps nothing for the next, so only the family is to be settled.
    std::optional<Preamble> PreambleFor(int, int) const override { return Preamble{DECODER_YARKON, {{}}}; }
    unsigned char* GetDecodedFrame() override { return mFrameBuff.data(); }
    bool MixedCursor(CursorInfo) override { return true; }

private:
    static constexpr int kTileSide = 16;
    static constexpr size_t mTempSize = 5 * 1024 * 1024;

    bool DecodeTiles(uint16_t count, ByteReader& in, UpdateBlocks_t& blocks);
    // Paints the tile whose top left pixel is (x, y); false when its data ends early.
    bool HextileDecoder(int x, int y, std::span<const uint8_t> data);
    bool PaintRawTile(int x, int y, std::span<const uint8_t> pixels);
    void AssignRectColour(int x, int y, int w, int h, uint16_t pixel);
    void SetRect(int x, int y, const Tile<kTileSide>& tile);
    static size_t ConvertVierwerPixelFormat(std::span<const uint8_t> in, std::span<uint8_t> out);

    std::span<uint8_t> mDataBuff;
    std::span<uint8_t> mFrameBuff;
    WorkBuffer<mTempSize> mStreamBuff; // The tile list of a compressed update.
    Tile<kTileSide> mTempBuff;         // The pixels of a raw tile.
    FrameView mFrame;                  // The frame of the update being decoded.
};
