// The records that pass between the screen and the video decoders.
#pragma once

#include <cstdint>
#include <span>

// The decoder identifiers of a frame update, one for each family of video engines.
constexpr uint32_t DECODER_AST2100 = 0x57;
constexpr uint32_t DECODER_AST_UNSUPPORTED = 0x58;
constexpr uint32_t DECODER_HERMON = 0x59;
constexpr uint32_t DECODER_YARKON = 0x60;
constexpr uint32_t DECODER_PILOT3 = 0x61;

// The header of one frame update.
struct DecodeInfo {
    int16_t x = 0;
    int16_t y = 0;
    int16_t w = 0; // The size of the whole screen, in pixels.
    int16_t h = 0;
    uint32_t id = 0;
    uint32_t level = 0;   // The AST decoder leaves its luminance selector here.
    uint32_t qc_mode = 0; // Quick-cursor mode; the AST decoder leaves its video mode here.
    uint32_t data_len = 0;
    uint32_t crypt_type = 0; // 1 when the AST code stream is under RC4.
    char crypt_str[16] = {};
};

// The block in column x and row y of a grid whose blocks measure w by h pixels.
struct BlockRect {
    int16_t x;
    int16_t y;
    int16_t w;
    int16_t h;

    bool operator==(const BlockRect&) const = default;
};

// The blocks that an update changed. Decoders fill it through ChangedBlocks.h.
struct UpdateBlocks_t {
    static constexpr unsigned long kCapacity = 32768;
    // A list that holds this entry holds nothing else.
    static constexpr BlockRect kWholeScreen{-1, -1, 16, 16};

    unsigned long block_count = 0;
    BlockRect* rects = nullptr; // The screen's store of kCapacity entries.
};

// What a decoder needs to blend the cursor. Each of the three buffers holds w by h pixels.
struct CursorInfo {
    int32_t x = 0;
    int32_t y = 0;
    int32_t w = 0;
    int32_t h = 0;
    int32_t type = 0; // 0 for a mask and colour shape, anything else for alpha and colour.
    std::span<const uint16_t> shape;
    std::span<const uint8_t> background; // The frame's pixels under the cursor.
    std::span<uint8_t> destination;      // The pixel area of Java's cursor buffer.
};
