// The decoder of the AST2100 family of engines. It hands each update to a stream decoder, and is the
// only decoder that blends the cursor.
#pragma once

#include "Telmir/Base/RMDecoder.h"
#include "Telmir/RFB/AST/ASTDecode.h"

#include <memory>

struct ValidSelectors;

class ASTVideoDecoder final : public RMDecoder {
public:
    // The selectors that a stream header names last are the process's, which the next connection starts
    // from, unless the decoder keeps its memory to itself.
    ASTVideoDecoder(DecodeInfo info, std::span<uint8_t> data, std::span<uint8_t> frame,
                    Memory memory = Memory::Process);
    ~ASTVideoDecoder() override;

    // Also leaves the stream's luminance selector and mode word in mDecodeInfo.
    bool Decode(UpdateBlocks_t& blocks) override;
    unsigned char* GetDecodedFrame() override { return mFrameBuff.data(); }
    bool MixedCursor(CursorInfo cursor) override;
    int RowPixels(int screenWidth) const override;
    // Null until a frame has been decoded: a file cannot tell the stream decoder that is still to be made,
    // nor that an update of the identifier that is not supported is refused.
    std::optional<Preamble> PreambleFor(int width, int height) const override;

private:
    void FillParameters();

    ASTDecodeInfo mParameters;
    std::span<uint8_t> mDataBuff;
    std::span<uint8_t> mFrameBuff;
    std::unique_ptr<ValidSelectors> mOwnSelectors; // Null: the process's.
    std::unique_ptr<ASTDecode> AstDecoderPtr;      // Made by the first update that it can decode.
};
