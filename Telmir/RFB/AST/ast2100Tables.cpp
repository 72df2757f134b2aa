// Sets up the tables of the AST2100 decoder. The quantisation tables follow each frame's selectors;
// the others are filled for the first frame, and later frames only trace the step.
#include "Telmir/RFB/AST/ast2100.h"

#include "Telmir/RFB/AST/BaseTables.h"

#include <algorithm>
#include <bit>
#include <cfloat>

static_assert(FLT_EVAL_METHOD == 0, "The quantisation tables need true single precision.");

struct ast2100::HuffmanSource {
    std::span<const uint8_t, Huffman_table_AST2100::kLongestCode> counts;
    std::span<const uint8_t> symbols;
};

namespace {

constexpr uint8_t kAdvanceSelector = 0;

// For a DC table this is a difference of zero, for an AC table the end of the unit.
constexpr uint8_t kNothing = 0;

HuffmanCode CodeOf(uint8_t symbol, unsigned length)
{
    const unsigned valueBits = symbol & 0xF;
    return {static_cast<uint8_t>(length + valueBits),
            symbol == kNothing ? HuffmanCode::kEndOfUnit : static_cast<uint8_t>(symbol >> 4),
            static_cast<uint16_t>((1 << valueBits) - 1)};
}

// Enters a code for all the patterns of 16 bits from `first` to just before `end`.
void Enter(Huffman_table_AST2100& table, uint32_t first, uint32_t end, HuffmanCode code)
{
    constexpr unsigned kUnseenBits = Huffman_table_AST2100::kLongestCode - Huffman_table_AST2100::kLookAhead;
    constexpr uint32_t kFirstLong = Huffman_table_AST2100::kShortCodes << kUnseenBits;
    if (first < kFirstLong) {
        std::fill_n(&table.codes[first >> kUnseenBits], (end - first) >> kUnseenBits, code);
        return;
    }
    code.length -= table.kLongPrefix;
    std::fill_n(&table.codes[table.kShortCodes + first - kFirstLong], end - first, code);
}

// The factor has 16 bits of fraction; the result is rounded.
int16_t Scaled(int value, int factor)
{
    return static_cast<int16_t>((value * factor + 0x8000) >> 16);
}

} // namespace

void ast2100::init_jpg_table()
{
    _DbgPrint(7, "Initial jpeg table...");
    init_QT();
    Init_Color_Table();
    prepare_range_limit_table();
    load_Huffman_table(mTables.dc[0], {kLumaDcCounts, kDcSymbols});
    load_Huffman_table(mTables.ac[0], {kLumaAcCounts, kLumaAcSymbols});
    load_Huffman_table(mTables.dc[1], {kChromaDcCounts, kDcSymbols});
    load_Huffman_table(mTables.ac[1], {kChromaAcCounts, kChromaAcSymbols});
    mTablesBuilt = true;
}

void ast2100::init_QT()
{
    _DbgPrint(7, "Initialize Quantization Table...");
    for (size_t i = 0; i < mQuantTables.size(); ++i)
        mTables.quant[i] = &mQuantTables[i];
}

// Studio-range ITU-R BT.601.
void ast2100::Init_Color_Table()
{
    _DbgPrint(7, "Initial colour table...");
    if (mTablesBuilt)
        return;
    ColourTables& colours = mTables.colours;
    for (int sample = 0; sample < 256; ++sample) {
        colours.y[sample] = Scaled(sample - 16, 76284);           // 1.164
        colours.crToRed[sample] = Scaled(sample - 128, 104704);   // 1.598
        colours.cbToBlue[sample] = Scaled(sample - 128, 132096);  // 2.016
        colours.crToGreen[sample] = Scaled(sample - 128, -53248); // -0.813
        colours.cbToGreen[sample] = Scaled(sample - 128, -25600); // -0.391
    }
}

void ast2100::prepare_range_limit_table()
{
    _DbgPrint(7, "Prepare range limit table...");
    if (mTablesBuilt)
        return;
    int sum = -ColourTables::kLimitBase;
    for (uint8_t& limited : mTables.colours.gRlimitTablebuf)
        limited = static_cast<uint8_t>(std::clamp(sum++, 0, 255));
}

void ast2100::load_Huffman_table(Huffman_table_AST2100& table, const HuffmanSource& source) const
{
    _DbgPrint(7, "Load huffman coding table...");
    if (mTablesBuilt)
        return;
    auto symbol = source.symbols.begin();
    uint32_t pattern = 0;
    unsigned longest = 0;
    for (unsigned length = 1; length <= table.kLongestCode; ++length) {
        const uint32_t patternsPerCode = 1u << (table.kLongestCode - length);
        for (int i = 0; i < source.counts[length - 1]; ++i, pattern += patternsPerCode) {
            Enter(table, pattern, pattern + patternsPerCode, CodeOf(*symbol++, length));
            longest = length;
        }
    }
    // No code is all ones, but a damaged stream may be.
    Enter(table, pattern, 1u << table.kLongestCode, CodeOf(kNothing, longest));
}

void ast2100::SelectQuantTables(const ASTDecodeInfo& info, bool modeIsKnown)
{
    if (info.lumaSelector < kSelectorCount)
        mSelectors.luma = static_cast<uint8_t>(info.lumaSelector);
    if (info.chromaSelector < kSelectorCount)
        mSelectors.chroma = static_cast<uint8_t>(info.chromaSelector);

    // A frame that keeps the mode keeps the tables too, unless its luminance selector is new.
    if (modeIsKnown || mBuiltForSelector != info.lumaSelector)
        init_JPG_decoding();
    mBuiltForSelector = info.lumaSelector;
}

void ast2100::init_JPG_decoding()
{
    _DbgPrint(7, "Initial jpeg decoding...");
    mBuiltFrom = mSelectors;
    load_quant_table(mQuantTables[kNormalTables]);
    load_quant_tableCb(mQuantTables[kNormalTables + 1]);
    load_advance_quant_table(mQuantTables[kAdvanceTables]);
    load_advance_quant_tableCb(mQuantTables[kAdvanceTables + 1]);
}

void ast2100::load_quant_table(QuantTable& table) const
{
    _DbgPrint(7, "Load quantization table...");
    set_quant_table(kLumaSteps[mSelectors.luma], table);
}

void ast2100::load_quant_tableCb(QuantTable& table) const
{
    _DbgPrint(7, "Load quantization coefficients...");
    set_quant_table(kChromaSteps[mSelectors.chroma], table);
}

void ast2100::load_advance_quant_table(QuantTable& table)
{
    _DbgPrint(7, "Load advance quantization table...");
    set_quant_table(kLumaSteps[kAdvanceSelector], table);
}

void ast2100::load_advance_quant_tableCb(QuantTable& table)
{
    _DbgPrint(7, "Load advance quantization table coefficients...");
    set_quant_table(kChromaSteps[kAdvanceSelector], table);
}

// The pixels depend on how each product is rounded, and so on the order of the multiplications.
void ast2100::set_quant_table(std::span<const uint8_t, kUnitSize> base, QuantTable& table)
{
    _DbgPrint(7, "Set quantization table and zigzag reorder it...");
    for (size_t k = 0; k < table.size(); ++k) {
        const uint8_t place = kZigZag[k];
        const auto rowFactor = std::bit_cast<float>(kAanFactorBits[place / kUnitSide]);
        const auto columnFactor = std::bit_cast<float>(kAanFactorBits[place % kUnitSide]);
        table[k] = static_cast<int32_t>(base[place] * rowFactor * columnFactor * 65536.0f);
    }
}
