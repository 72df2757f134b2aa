// An encoder for the video stream of the AST2100 engine. It shares neither code nor tables with the
// decoder.
#pragma once

#include "tests/support/DecoderIds.h"
#include "tests/support/Pictures.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// The mode words of the stream header.
constexpr uint16_t kAst420 = 422;
constexpr uint16_t kAst444 = 444;

struct AstHeader {
    uint16_t mode = kAst444;
    uint8_t lumaSelector = 7;
    uint8_t chromaSelector = 7;
};

// The data of one frame update that shows the whole picture.
std::vector<uint8_t> EncodeAst(const Picture& picture, AstHeader header = {});

// The same, encoded with the tables and mode of one header under another, which may name none or others: as
// a BMC sends a frame that leans on what earlier frames named.
std::vector<uint8_t> EncodeAst(const Picture& picture, AstHeader encoded, AstHeader named);

// The rest serves tests that need a say in every block.

enum class AstPlane { Luma, Chroma };

// The quantised coefficients of 8 x 8 samples, row by row.
using AstUnit = std::array<int16_t, 64>;

// Y, Cb and Cr in 4:4:4; four Y, Cb and Cr in 4:2:0.
using AstBlock = std::vector<AstUnit>;

constexpr int AstBlockSize(uint16_t mode)
{
    return mode == kAst420 ? 16 : 8;
}

// The quantisation table of a selector from 0 to 11, row by row.
std::array<int, 64> AstQuantisation(AstPlane plane, int selector);

// The picture's blocks in raster order, in studio-range YCbCr.
std::vector<AstBlock> AstBlocksOf(const Picture& picture, AstHeader header);

struct AstPosition {
    uint8_t column;
    uint8_t row;
};

struct AstVqEntry {
    int slot;
    std::optional<uint32_t> newColour = {}; // Y << 16 | Cb << 8 | Cr
};

class AstWriter {
public:
    using Position = std::optional<AstPosition>;

    explicit AstWriter(AstHeader header = {});

    AstWriter& jpeg(const AstBlock& block, Position position = {}, bool advanceTables = false);

    // A block of one, two or four colours; each pixel is the number of an entry.
    AstWriter& vq(const std::vector<AstVqEntry>& entries, const std::array<uint8_t, 64>& pixels = {},
                  Position position = {});

    // A Huffman code and its value, for units that no sound encoder would write.
    AstWriter& dcDifference(AstPlane plane, int difference);
    AstWriter& acCoefficient(AstPlane plane, int zerosBefore, int value);
    AstWriter& bits(uint32_t value, int count);

    // The stream so far, filled up to a whole word with zeros.
    std::vector<uint8_t> unfinished() const;

    // The stream with the code that ends a frame.
    std::vector<uint8_t> finish();

private:
    void blockCode(uint32_t code, Position position);
    void unit(const AstUnit& unit, AstPlane plane, int16_t& predictor);

    std::vector<uint8_t> mBytes;
    uint64_t mPending = 0;
    int mPendingCount = 0;
    std::array<int16_t, 3> mPredictors{};
};

// The data of one frame update that holds these blocks, from the top left on.
std::vector<uint8_t> EncodeAst(std::span<const AstBlock> blocks, AstHeader header);

// The place in a unit of each coefficient, in the order of the stream.
extern const std::array<int, 64> kAstZigZag;

// A Huffman table in the form in which a JPEG file carries it.
struct AstHuffmanTable {
    std::array<uint8_t, 16> counts;
    std::vector<uint8_t> symbols;
};

AstHuffmanTable AstDcTable(AstPlane plane);
AstHuffmanTable AstAcTable(AstPlane plane);
