// Turns pictures into coefficients, and coefficients into the code words of the AST2100 stream.
#include "tests/support/AstEncoder.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <numeric>
#include <stdexcept>

namespace {

// Turns pictures into quantised coefficient units and writes them as a stream of variable-length
// codes. AstBlocksOf converts colours, averages samples, applies the cosine transform and divides
// by the tables; EncodeAst then hands each block to AstWriter::jpeg. From there unit, dcDifference
// and acCoefficient lead down to bits, through which everything after the header passes. The
// writer keeps one predictor per component between blocks, so the order of the calls shapes the
// codes.
constexpr uint32_t kCodeNormal = 0;
constexpr uint32_t kCodeAdvance = 4;
// vq adds the bits per pixel to this, so one, two and four colours give 5, 6 and 7.
constexpr uint32_t kCodeVq = 5;
constexpr uint32_t kCodeHasPosition = 8;
// Differs from every code that blockCode forms for jpeg and for vq blocks of up to four colours:
// 0, 4 to 7, 8 and 12 to 15.
constexpr uint32_t kCodeEnd = 9;

// The engine's quantisation tables are tables K.1 and K.2 of ITU-T T.81 times so many 32nds.
constexpr int kLumaScales[12] = {40, 35, 29, 23, 18, 12, 6, 4, 4, 3, 2, 1};
constexpr int kChromaScales[12] = {60, 52, 43, 35, 26, 18, 9, 6, 5, 4, 3, 2};

// clang-format off
constexpr int kTableK1[8][8] = {
    {16, 11, 10, 16,  24,  40,  51,  61},
    {12, 12, 14, 19,  26,  58,  60,  55},
    {14, 13, 16, 24,  40,  57,  69,  56},
    {14, 17, 22, 29,  51,  87,  80,  62},
    {18, 22, 37, 56,  68, 109, 103,  77},
    {24, 35, 55, 64,  81, 104, 113,  92},
    {49, 64, 78, 87, 103, 121, 120, 101},
    {72, 92, 95, 98, 112, 100, 103,  99}};
constexpr int kTableK2Corner[4][4] = {
    {17, 18, 24, 47},
    {18, 21, 26, 66},
    {24, 26, 56, 99},
    {47, 66, 99, 99}};
// clang-format on
constexpr int kTableK2Elsewhere = 99;

// A length of 0 marks a symbol that the table does not hold; WriteSymbol relies on it.
struct Code {
    uint32_t bits = 0;
    int length = 0;
};

using Codes = std::array<Code, 256>;

// Codes of one length count upwards, and the next length goes on from the doubled count. With the
// luma DC counts 0, 1, 5, symbol 0 gets 00, symbols 1 to 5 get 010 to 110, and symbol 6 gets 1110.
Codes CodesOf(const AstHuffmanTable& table)
{
    Codes codes;
    auto symbol = table.symbols.begin();
    uint32_t bits = 0;
    for (int length = 1; length <= 16; ++length, bits *= 2)
        for (int i = 0; i < table.counts[length - 1]; ++i)
            codes[*symbol++] = {bits++, length};
    return codes;
}

// The symbol holds the run of zeros in its high four bits and the bit length of the value in its
// low four; the value's own bits follow. A negative value is written as value + 2^size - 1, so 3
// becomes 11 and -3 becomes 00. Zero has size 0 and adds no bits.
void WriteSymbol(AstWriter& out, const Codes& codes, int zerosBefore, int value)
{
    const int size = static_cast<int>(std::bit_width(unsigned(std::abs(value))));
    // A run above 15 falls outside the 256 entries, and at() throws. A size of 16 would spill into
    // the run's bits and look like another symbol, hence the separate check below.
    const Code code = codes.at(zerosBefore << 4 | size);
    if (size > 15 || code.length == 0)
        throw std::out_of_range("the Huffman table has no code for this value");
    out.bits(code.bits, code.length).bits(value < 0 ? value + (1 << size) - 1 : value, size);
}

// Studio-range ITU-R BT.601: the weights of red, green and blue, and the offset less 128.
struct Component {
    double red, green, blue, offset;
};

// Black gives -112 and white about 107, which are 16 and 235 less 128. The chroma weights sum to
// nearly zero, so greys have next to no chroma.
constexpr Component kY{0.256788, 0.504129, 0.097906, 16 - 128};
constexpr Component kCb{-0.148223, -0.290993, 0.439216, 0};
constexpr Component kCr{0.439216, -0.367788, -0.071427, 0};

// Holds samples, coefficients or the cosine basis, depending on the stage.
struct Samples {
    double at[8][8];
};

// Each sample is the mean of step x step pixels. The picture's last row and column go on for ever.
Samples SamplesOf(const Picture& picture, Component component, int left, int top, int step)
{
    Samples samples{};
    // A step of 2 covers 16 x 16 pixels, as the chroma of a 4:2:0 block needs; a step of 1 takes
    // the pixels as they are.
    for (int y = 0; y < 8 * step; ++y)
        for (int x = 0; x < 8 * step; ++x) {
            const Colour pixel =
                picture.at(std::min(left + x, picture.width - 1), std::min(top + y, picture.height - 1));
            const double sample = component.red * pixel.red + component.green * pixel.green +
                                  component.blue * pixel.blue + component.offset;
            samples.at[y / step][x / step] += sample / (step * step);
        }
    return samples;
}

// The cosine transform of each row, written as a column; done twice it is the transform of a unit.
Samples TransformRows(const Samples& in)
{
    // Built once, on first use. The smaller factor for u = 0 makes the basis orthonormal, so a
    // flat unit of samples s ends up as the single coefficient 8 * s.
    static const Samples basis = [] {
        Samples waves;
        for (int u = 0; u < 8; ++u)
            for (int x = 0; x < 8; ++x)
                waves.at[u][x] =
                    std::cos((2 * x + 1) * u * std::numbers::pi / 16) / (u == 0 ? std::sqrt(8.0) : 2.0);
        return waves;
    }();

    Samples out{};
    // The output index is [u][y], not [y][u]: the second pass thus works on the columns and turns
    // the result upright again, with vertical frequency as the row.
    for (int u = 0; u < 8; ++u)
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                out.at[u][y] += in.at[y][x] * basis.at[u][x];
    return out;
}

// Rounds to the nearest integer, halves away from zero. Samples within 112 of zero give
// coefficients of at most about 896, which fit int16_t and the ten size bits of the AC tables.
AstUnit Quantised(const Samples& samples, const std::array<int, 64>& table)
{
    const Samples coefficients = TransformRows(TransformRows(samples));
    AstUnit unit;
    for (int i = 0; i < 64; ++i)
        unit[i] = static_cast<int16_t>(std::lround(coefficients.at[i / 8][i % 8] / table[i]));
    return unit;
}

} // namespace

// Along the diagonals, up and down in turn.
constexpr std::array<int, 64> kAstZigZag = [] {
    std::array<int, 64> order{};
    int next = 0;
    for (int diagonal = 0; diagonal < 15; ++diagonal)
        for (int step = 0; step <= diagonal; ++step) {
            // Even diagonals run upwards and odd ones downwards: the order starts 0, 1, 8, 16, 9,
            // 2.
            const int row = diagonal % 2 ? step : diagonal - step;
            // Diagonals after the eighth reach outside the square; skipping those places leaves
            // exactly 64.
            if (row < 8 && diagonal - row < 8)
                order[next++] = 8 * row + diagonal - row;
        }
    return order;
}();

// The selector indexes the scales unchecked and must lie from 0 to 11. Luma's first entry is 16 *
// 4 / 32 = 2 for selector 7. For selector 11, 16 / 32 truncates to 0 and is raised to 1, since
// Quantised divides by it.
std::array<int, 64> AstQuantisation(AstPlane plane, int selector)
{
    std::array<int, 64> table;
    for (int row = 0; row < 8; ++row)
        for (int column = 0; column < 8; ++column) {
            const int k2 = row < 4 && column < 4 ? kTableK2Corner[row][column] : kTableK2Elsewhere;
            const int scaled = plane == AstPlane::Luma ? kTableK1[row][column] * kLumaScales[selector]
                                                       : k2 * kChromaScales[selector];
            table[8 * row + column] = std::max(scaled / 32, 1);
        }
    return table;
}

// Tables K.3 and K.4 of ITU-T T.81.
AstHuffmanTable AstDcTable(AstPlane plane)
{
    std::vector<uint8_t> sizes(12);
    std::iota(sizes.begin(), sizes.end(), uint8_t{0});
    if (plane == AstPlane::Luma)
        return {{0, 1, 5, 1, 1, 1, 1, 1, 1}, sizes};
    return {{0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1}, sizes};
}

// Tables K.5 and K.6. The symbols that are not listed have the codes of 16 bits, in rising order.
AstHuffmanTable AstAcTable(AstPlane plane)
{
    AstHuffmanTable table;
    if (plane == AstPlane::Luma)
        table = {{0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 125},
                 {1,  2,   3,   0,   4, 17, 5,  18,  33,  49, 65, 6,   19,  81, 97, 7,  34,  113, 20,
                  50, 129, 145, 161, 8, 35, 66, 177, 193, 21, 82, 209, 240, 36, 51, 98, 114, 130}};
    else
        table = {{0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 119},
                 {0,   1,   2,  3,  17,  4,   5,  33, 49,  6,   18,  65,  81, 7,  97,
                  113, 19,  34, 50, 129, 8,   20, 66, 145, 161, 177, 193, 9,  35, 51,
                  82,  240, 21, 98, 114, 209, 10, 22, 36,  52,  225, 37,  241}};

    // Sixteen runs of ten sizes, plus the listed symbols 0 and 240, make 162. This appends 125
    // symbols for luma and 119 for chroma, matching the last count of each table.
    for (int run = 0; run < 16; ++run)
        for (int size = 1; size <= 10; ++size)
            if (std::ranges::count(table.symbols, run << 4 | size) == 0)
                table.symbols.push_back(static_cast<uint8_t>(run << 4 | size));
    return table;
}

std::vector<AstBlock> AstBlocksOf(const Picture& picture, AstHeader header)
{
    const auto luma = AstQuantisation(AstPlane::Luma, header.lumaSelector);
    const auto chroma = AstQuantisation(AstPlane::Chroma, header.chromaSelector);
    const int size = AstBlockSize(header.mode);

    std::vector<AstBlock> blocks;
    // Blocks at the right and bottom edges may hang over the picture; SamplesOf fills them from
    // the last column and row.
    for (int top = 0; top < picture.height; top += size)
        for (int left = 0; left < picture.width; left += size) {
            AstBlock& block = blocks.emplace_back();
            for (int y = top; y < top + size; y += 8)
                for (int x = left; x < left + size; x += 8)
                    block.push_back(Quantised(SamplesOf(picture, kY, x, y, 1), luma));
            // One unit of each chroma component covers the whole block. jpeg expects these two
            // last, Cb before Cr.
            for (const Component& component : {kCb, kCr})
                block.push_back(Quantised(SamplesOf(picture, component, left, top, size / 8), chroma));
        }
    return blocks;
}

// The header is only written, not applied: its mode and selectors should be those the blocks were
// made with if the stream is to describe them.
std::vector<uint8_t> EncodeAst(std::span<const AstBlock> blocks, AstHeader header)
{
    AstWriter writer(header);
    for (const AstBlock& block : blocks)
        writer.jpeg(block);
    return writer.finish();
}

std::vector<uint8_t> EncodeAst(const Picture& picture, AstHeader header)
{
    return EncodeAst(AstBlocksOf(picture, header), header);
}

std::vector<uint8_t> EncodeAst(const Picture& picture, AstHeader encoded, AstHeader named)
{
    std::vector<uint8_t> data = EncodeAst(picture, encoded);
    std::ranges::copy(AstWriter(named).unfinished(), data.begin()); // A stream without codes is its header.
    return data;
}

// The mode goes high byte first, so 444 becomes 1, 188. These four bytes bypass the word order of
// bits.
AstWriter::AstWriter(AstHeader header)
    : mBytes{header.lumaSelector, header.chromaSelector, static_cast<uint8_t>(header.mode >> 8),
             static_cast<uint8_t>(header.mode)}
{
}

AstWriter& AstWriter::jpeg(const AstBlock& block, Position position, bool advanceTables)
{
    blockCode(advanceTables ? kCodeAdvance : kCodeNormal, position);
    // Whatever precedes the last two units is luma, one unit or four, sharing one predictor. The
    // block must hold at least two units, as the subtraction is unsigned.
    const size_t lumaUnits = block.size() - 2;
    for (size_t i = 0; i < lumaUnits; ++i)
        unit(block[i], AstPlane::Luma, mPredictors[0]);
    unit(block[lumaUnits], AstPlane::Chroma, mPredictors[1]);
    unit(block[lumaUnits + 1], AstPlane::Chroma, mPredictors[2]);
    return *this;
}

AstWriter& AstWriter::vq(const std::vector<AstVqEntry>& entries, const std::array<uint8_t, 64>& pixels,
                         Position position)
{
    // The number of entries must be a power of two. With a single colour the pixels take no bits
    // at all.
    const int bitsPerPixel = std::countr_zero(entries.size());
    blockCode(kCodeVq + bitsPerPixel, position);
    for (const AstVqEntry& entry : entries) {
        bits(entry.newColour.has_value(), 1).bits(entry.slot, 2);
        if (entry.newColour)
            bits(*entry.newColour, 24);
    }
    for (const uint8_t pixel : pixels)
        bits(pixel, bitsPerPixel);
    return *this;
}

// Leaves the predictors alone, so a later jpeg still takes its differences from the last units
// that jpeg wrote.
AstWriter& AstWriter::dcDifference(AstPlane plane, int difference)
{
    static const Codes luma = CodesOf(AstDcTable(AstPlane::Luma));
    static const Codes chroma = CodesOf(AstDcTable(AstPlane::Chroma));
    WriteSymbol(*this, plane == AstPlane::Luma ? luma : chroma, 0, difference);
    return *this;
}

// Zero values have special uses: (0, 0) ends a unit, and (15, 0) stands for sixteen zeros.
AstWriter& AstWriter::acCoefficient(AstPlane plane, int zerosBefore, int value)
{
    static const Codes luma = CodesOf(AstAcTable(AstPlane::Luma));
    static const Codes chroma = CodesOf(AstAcTable(AstPlane::Chroma));
    WriteSymbol(*this, plane == AstPlane::Luma ? luma : chroma, zerosBefore, value);
    return *this;
}

AstWriter& AstWriter::bits(uint32_t value, int count)
{
    // Fewer than 32 bits are pending between calls, so a count of up to 32 fits the 64 bits. Bits
    // already written stay above the pending ones and are cut off by the cast below.
    mPending = mPending << count | (value & ((uint64_t{1} << count) - 1));
    mPendingCount += count;
    if (mPendingCount >= 32) {
        mPendingCount -= 32;
        // Words go out lowest byte first: 0x12345678 becomes 78 56 34 12.
        for (int byte = 0; byte < 4; ++byte)
            mBytes.push_back(static_cast<uint8_t>(mPending >> (mPendingCount + 8 * byte)));
    }
    return *this;
}

// Pads a copy, so that writing can go on. Five pending bits get 27 zeros; a full word gets none.
std::vector<uint8_t> AstWriter::unfinished() const
{
    AstWriter padded = *this;
    return padded.bits(0, (32 - mPendingCount) % 32).mBytes;
}

// The end code stays in this writer, so a second call would add another.
std::vector<uint8_t> AstWriter::finish()
{
    return bits(kCodeEnd, 4).unfinished();
}

void AstWriter::blockCode(uint32_t code, Position position)
{
    if (position)
        bits(code | kCodeHasPosition, 4).bits(position->column, 8).bits(position->row, 8);
    else
        bits(code, 4);
}

void AstWriter::unit(const AstUnit& unit, AstPlane plane, int16_t& predictor)
{
    dcDifference(plane, static_cast<int16_t>(unit[0] - predictor));
    // The next unit of this component is coded against this value: 47 after 50 is written as -3.
    predictor = unit[0];

    int zeros = 0;
    for (int k = 1; k < 64; ++k) {
        if (unit[kAstZigZag[k]] == 0) {
            ++zeros;
            continue;
        }
        // Only zeros before a nonzero coefficient are split up: a run of 20 becomes (15, 0) and
        // then a run of 4.
        for (; zeros > 15; zeros -= 16)
            acCoefficient(plane, 15, 0);
        acCoefficient(plane, zeros, unit[kAstZigZag[k]]);
        zeros = 0;
    }
    // One symbol covers all trailing zeros. A unit whose last coefficient is nonzero is already
    // complete and gets none.
    if (zeros > 0)
        acCoefficient(plane, 0, 0);
}
