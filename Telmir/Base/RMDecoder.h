// The base of the video decoders, and the factory that makes the one decoder of the process.
// Decoders take no locks: the screen serialises every call.
#pragma once

#include "Telmir/Common/DecoderRecords.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

// Updates of a decoder's family that paint nothing and bring a decoder of that family that has just been
// made to what another keeps from one update to the next: a recording opens with them, so that it plays
// back from where the live video stood. The first settles the family.
struct Preamble {
    uint32_t id;
    std::vector<std::vector<uint8_t>> updates; // The data of each.
};

class RMDecoder {
public:
    // Returns the decoder of the process, which the first call with a known identifier makes; until
    // then, null. The caller owns it, and deleting it lets the next call choose a family afresh.
    // `data` is where every update's bytes will be found and `frame` is Java's frame buffer, each
    // at its whole capacity.
    static RMDecoder* GetDecoder(DecodeInfo info, std::span<uint8_t> data, std::span<uint8_t> frame);

    // A decoder of the identifier's family that is not the process's and never becomes it, and that keeps
    // what it learns to itself: for a stream that must leave the session's as it was. Null for an
    // identifier of no family.
    static std::unique_ptr<RMDecoder> MakeDecoder(DecodeInfo info, std::span<uint8_t> data,
                                                  std::span<uint8_t> frame);

    // Whether what a decoder learns of its stream, and keeps for the decoders after it, is the process's or
    // its own.
    enum class Memory { Process, Own };

    explicit RMDecoder(DecodeInfo info) : mDecodeInfo(info) {}
    RMDecoder(const RMDecoder&) = delete;
    RMDecoder& operator=(const RMDecoder&) = delete;
    virtual ~RMDecoder();

    // Paints the update that mDecodeInfo describes and lists the blocks that it changed. False for
    // an update that is damaged, which keeps what it drew, and for one whose frame does not fit the
    // frame buffer, which is logged and draws nothing.
    virtual bool Decode(UpdateBlocks_t& blocks) = 0;
    virtual unsigned char* GetDecodedFrame() = 0;
    virtual bool MixedCursor(CursorInfo cursor);

    // How many pixels a row of the frame buffer holds when the screen is this wide.
    virtual int RowPixels(int screenWidth) const;

    // For updates of this size. Null while what the decoder keeps cannot be told in updates.
    virtual std::optional<Preamble> PreambleFor(int width, int height) const = 0;

    // The screen rewrites both before every decode.
    DecodeInfo mDecodeInfo;
    int mDecodePending = 0;

protected:
    // The part of the data buffer that the current update fills.
    std::span<uint8_t> Received(std::span<uint8_t> data) const;
    // Some BMCs turn a further session away with an update of 1 x 1 pixels.
    void ThrowIfSessionRefused() const;

private:
    static std::unique_ptr<RMDecoder> Make(DecodeInfo info, std::span<uint8_t> data, std::span<uint8_t> frame,
                                           Memory memory);

    static RMDecoder* gDecoderHandle;
};
