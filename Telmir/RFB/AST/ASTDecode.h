// The base of the stream decoders of the AST family, and the record that they work from.
#pragma once

#include "Telmir/Common/DbgPrint.h"
#include "Telmir/Common/DecoderRecords.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// The stream decoder fills in the mode and the selectors, just as the stream's header has them.
struct ASTDecodeInfo {
    uint32_t id = 0;
    int16_t x = 0;
    int16_t y = 0;
    int16_t w = 0;
    int16_t h = 0;
    uint32_t mode = 0;
    uint32_t lumaSelector = 0;
    uint32_t chromaSelector = 0;
    int32_t dataLength = 0;
    uint32_t cryptType = 0;
    uint8_t key[16] = {};
};

class ASTDecode {
public:
    ASTDecode(std::span<uint8_t> data, std::span<uint8_t> frame) : mDataBuff(data), mFrameBuff(frame) {}
    ASTDecode(const ASTDecode&) = delete;
    ASTDecode& operator=(const ASTDecode&) = delete;
    virtual ~ASTDecode() { _DbgPrint(1, "Destruct ASDecoder"); }

    // Paints one update and appends its blocks to the list; 0 for failure.
    virtual unsigned long decode(ASTDecodeInfo& info, UpdateBlocks_t& blocks) = 0;
    virtual unsigned char* get_ImageData() = 0;
    virtual unsigned char* get_buffer() = 0;
    virtual unsigned long get_decoderID() = 0;

    // A width or height rounded up to whole blocks of the latest frame's mode.
    virtual int RoundedUp(int pixels) const = 0;

    // The data of updates that end at once and bring a stream decoder that has just been made to what
    // this one keeps from frame to frame; null before a frame has set it up.
    virtual std::optional<std::vector<std::vector<uint8_t>>> Preamble() const = 0;

protected:
    std::span<uint8_t> mDataBuff;
    std::span<uint8_t> mFrameBuff;
};
