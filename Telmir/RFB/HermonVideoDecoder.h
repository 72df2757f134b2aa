// The decoder of the Hermon engine: whole frames or 16 x 16 tiles of uncompressed pixels.
#pragma once

#include "Telmir/Base/RMDecoder.h"
#include "Telmir/Common/FrameView.h"

class ByteReader;

class HermonVideoDecoder final : public RMDecoder {
public:
    HermonVideoDecoder(DecodeInfo info, std::span<uint8_t> data, std::span<uint8_t> frame);
    ~HermonVideoDecoder() override;

    // Throws ErrMsg when the BMC refuses a further session.
    bool Decode(UpdateBlocks_t& blocks) override;
    unsigned char* GetDecodedFrame() override { return mFrameBuff.data(); }
    bool MixedCursor(CursorInfo) override { return true; }
    int RowPixels(int screenWidth) const override;

private:
    static constexpr int kTileSide = 16;

    bool DecodeWholeFrame(uint8_t format, std::span<const uint8_t> received, size_t payloadLen);
    bool DecodeTiles(uint8_t format, uint32_t count, ByteReader& in, UpdateBlocks_t& blocks);
    static void ConvertVierwerPixelFormat(uint8_t format, std::span<const uint8_t> in,
                                          std::span<uint8_t> out);
    // False for a tile that lies wholly outside the frame.
    bool SetRect(uint8_t row, uint8_t column, const Tile<kTileSide>& tile);

    std::span<uint8_t> mDataBuff;
    std::span<uint8_t> mFrameBuff;
    FrameView mFrame; // The frame of the update being decoded.
};
