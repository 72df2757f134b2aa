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
    // An update keeps nothing for the next, so only the family is to be settled.
    std::optional<Preamble> PreambleFor(int, int) const override { return Preamble{DECODER_HERMON, {{}}}; }
    unsigned char* GetDecodedFrame() override { return mFrameBuff.data(); }
    bool MixedCursor(CursorInfo) override { return true; }
    int RowPixels(int screenWidth) const override;

private:
    static constexpr int kTileSide = 16;
    // The engine captures no more of a row than this, however wide the screen is.
    static constexpr int kMaxRowPixels = 1280;
    // The most that a whole frame may convert to: 1280 x 1024 pixels. It is converted straight into the frame
    // buffer.
    static constexpr size_t mTempSize = size_t{kMaxRowPixels} * 1024 * kBytesPerPixel;

    bool DecodeWholeFrame(uint8_t format, ByteReader& in, UpdateBlocks_t& blocks);
    bool DecodeTiles(uint8_t format, uint32_t count, ByteReader& in, UpdateBlocks_t& blocks);
    static void ConvertVierwerPixelFormat(uint8_t format, std::span<const uint8_t> in,
                                          std::span<uint8_t> out);
    // False for a tile that lies wholly outside the frame.
    bool SetRect(uint8_t row, uint8_t column, const Tile<kTileSide>& tile);

    std::span<uint8_t> mDataBuff;
    std::span<uint8_t> mFrameBuff;

    // The update being decoded. The lengths are as its header has them, whatever was received.
    FrameView mFrame;
    int64_t mPayloadLen = 0;
    uint64_t mConvertedLen = 0;
};
