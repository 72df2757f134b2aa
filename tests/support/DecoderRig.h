// Stands where the screen does: owns the buffers and the decoder of the process, and hands it
// updates. Only one may be alive at a time.
#pragma once

#include "Telmir/Base/RMDecoder.h"

#include <array>
#include <cstdint>
#include <memory>
#include <ostream>
#include <span>
#include <vector>

using FramePixel = std::array<uint8_t, 4>; // X, B, G, R
using Blocks = std::vector<BlockRect>;

class DecoderRig {
public:
    // What every byte of the frame buffer holds until a decoder writes it.
    static constexpr uint8_t kUnpainted = 0xEE;

    // The frame buffer is `frameBytes` long, or else exactly as long as the screen needs.
    DecoderRig(uint32_t id, int width, int height);
    DecoderRig(uint32_t id, int width, int height, size_t frameBytes, size_t dataBytes = 6 << 20);
    ~DecoderRig();

    // Puts an update into the data buffer. AddressSanitizer reports any read beyond it.
    void load(std::span<const uint8_t> update);
    // Has AddressSanitizer report any use of the frame buffer from this offset on.
    void guardFrameFrom(size_t offset);
    // Decodes the loaded update under the header `info`.
    bool decode();
    bool decode(std::span<const uint8_t> update);

    RMDecoder& decoder() { return *mDecoder; }
    const std::vector<uint8_t>& frame() const { return mFrame; }
    FramePixel pixel(int x, int y) const;
    Blocks blocks() const;

    DecodeInfo info;

private:
    std::unique_ptr<uint8_t[]> mDataStore;
    std::span<uint8_t> mData;
    std::vector<uint8_t> mFrame;
    std::unique_ptr<BlockRect[]> mBlockStore;
    UpdateBlocks_t mBlocks;
    std::unique_ptr<RMDecoder> mDecoder;
};

constexpr FramePixel kUnpaintedPixel{DecoderRig::kUnpainted, DecoderRig::kUnpainted, DecoderRig::kUnpainted,
                                     DecoderRig::kUnpainted};

std::ostream& operator<<(std::ostream& out, const BlockRect& block);
