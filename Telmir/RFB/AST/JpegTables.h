// The tables that decoding an AST block looks things up in. ast2100Tables.cpp fills them.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

// A data unit is 8 x 8 samples of one component, or the coefficients that they are made from.
constexpr int kUnitSide = 8;
constexpr int kUnitSize = kUnitSide * kUnitSide;

// The place in the unit of each coefficient, in the order of the stream. A damaged stream can run up
// to 15 steps past the end, and then stays at the last place.
// clang-format off
inline constexpr uint8_t kZigZag[kUnitSize + 16] = {
     0,  1,  8, 16,  9,  2,  3, 10, 17, 24, 32, 25, 18, 11,  4,  5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13,  6,  7, 14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
    63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63};
// clang-format on

// What a Huffman code says about the coefficient whose value follows it.
struct HuffmanCode {
    static constexpr uint8_t kEndOfUnit = 0xFF;

    uint8_t length;      // Of the code and the value together, without a long code's prefix.
    uint8_t zerosBefore; // Or kEndOfUnit.
    uint16_t valueMask;  // A one for each bit of the value.
};

// Most codes are found by their first ten bits. Every longer one has a prefix of seven ones, and is
// found by the nine bits after that.
struct Huffman_table_AST2100 {
    static constexpr unsigned kLongestCode = 16;
    static constexpr unsigned kLookAhead = 10;
    static constexpr unsigned kLongPrefix = 7;
    static constexpr size_t kShortCodes = (1 << kLookAhead) - (1 << (kLookAhead - kLongPrefix));
    static constexpr size_t kLongCodes = 1 << (kLongestCode - kLongPrefix);

    std::array<HuffmanCode, kShortCodes + kLongCodes> codes;
};

// Quantisation steps times the transform's scale factors, with 16 bits of fraction, in the order of
// kZigZag. The largest is below 2^25.
using QuantTable = std::array<int32_t, std::size(kZigZag)>;

// Each is the first of a pair: the luminance table, and after it the chrominance table.
constexpr uint8_t kNormalTables = 0;
constexpr uint8_t kAdvanceTables = 2;

// A pixel as a little-endian word. Its first byte carries no colour and stays as Java left it.
constexpr uint32_t kKeptPixelBits = 0xFF;

// For colours that come one at a time: those of a VQ block and of a unit that is all one colour.
struct ColourTables {
    // Sums reach from -277 to 534; entry kLimitBase + n holds n limited to a byte.
    static constexpr int kLimitBase = 320;

    uint32_t pixelOf(uint8_t luma, uint8_t cb, uint8_t cr) const
    {
        const uint8_t* limited = gRlimitTablebuf.data() + kLimitBase + y[luma];
        return uint32_t{limited[cbToBlue[cb]]} << 8 | uint32_t{limited[cbToGreen[cb] + crToGreen[cr]]} << 16 |
               uint32_t{limited[crToRed[cr]]} << 24;
    }

    std::array<int16_t, 256> y, crToRed, cbToBlue, crToGreen, cbToGreen;
    std::array<uint8_t, 256 + 2 * kLimitBase> gRlimitTablebuf;
};

struct JpegTables {
    // Luminance first, then chrominance.
    std::array<Huffman_table_AST2100, 2> dc, ac;
    std::array<const QuantTable*, 4> quant;
    ColourTables colours;
};
