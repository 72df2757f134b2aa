// The plain decoder, which takes its tables from the tests' encoder, and a way to run the real one alike.
#include "tests/Telmir/AST/AstReference.h"

#include "Telmir/RFB/AST/ast2100.h"
#include "tests/support/AstEncoder.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

namespace {

using Values = std::array<int32_t, 64>;

// Wide arithmetic, cut to 32 bits wherever the bits above them could reach a result.
int64_t Times(int64_t value, int factor)
{
    return static_cast<int32_t>(value * factor) >> 8;
}

void Transform(Values& values, int first, int step)
{
    const auto d = [&](int k) { return int64_t{values[first + k * step]}; };
    int64_t tmp10 = d(0) + d(4);
    int64_t tmp11 = d(0) - d(4);
    const int64_t tmp13 = d(2) + d(6);
    int64_t tmp12 = Times(d(2) - d(6), 362) - tmp13;
    const int64_t tmp0 = tmp10 + tmp13, tmp3 = tmp10 - tmp13, tmp1 = tmp11 + tmp12, tmp2 = tmp11 - tmp12;

    const int64_t z13 = d(5) + d(3), z10 = d(5) - d(3), z11 = d(1) + d(7), z12 = d(1) - d(7);
    const int64_t tmp7 = z11 + z13;
    tmp11 = Times(z11 - z13, 362);
    const int64_t z5 = Times(z10 + z12, 473);
    tmp10 = Times(z12, 277) - z5;
    tmp12 = Times(z10, -669) + z5;
    const int64_t tmp6 = tmp12 - tmp7, tmp5 = tmp11 - tmp6, tmp4 = tmp10 + tmp5;

    const int64_t results[] = {tmp0 + tmp7, tmp1 + tmp6, tmp2 + tmp5, tmp3 - tmp4,
                               tmp3 + tmp4, tmp2 - tmp5, tmp1 - tmp6, tmp0 - tmp7};
    for (int k = 0; k < 8; ++k)
        values[first + k * step] = static_cast<int32_t>(results[k]);
}

Values Prescaled(AstPlane plane, int selector)
{
    const auto factor = [](int k) {
        return k == 0 ? 1.0f : static_cast<float>(std::numbers::sqrt2 * std::cos(k * std::numbers::pi / 16));
    };
    const auto steps = AstQuantisation(plane, selector < 12 ? selector : 0);
    Values table;
    for (int i = 0; i < 64; ++i) {
        // The product of two floats is exact as a double, so each cast is the only rounding.
        const auto byRow = static_cast<float>(steps[i] * double{factor(i / 8)});
        const auto byColumn = static_cast<float>(byRow * double{factor(i % 8)});
        table[i] = static_cast<int32_t>(byColumn * 65536.0);
    }
    return table;
}

class PlainDecoder {
public:
    PlainDecoder(BytesView update, int width, int height, AstOutcome& outcome)
        : mCodes(update.subspan(4)), mSide(BigEndianAt(update, 2, 2) == kAst420 ? 16 : 8),
          mColumns((width + mSide - 1) / mSide), mRows((height + mSide - 1) / mSide),
          mLimit(std::max({width * height / 64, mColumns * mRows, 4096})),
          mSteps{Prescaled(AstPlane::Luma, update[0]), Prescaled(AstPlane::Chroma, update[1]),
                 Prescaled(AstPlane::Luma, 0), Prescaled(AstPlane::Chroma, 0)},
          mOutcome(outcome)
    {
    }

    bool frame()
    {
        for (int count = 1;; ++count) {
            const int code = bits(4);
            if (code == 9)
                return !mStarved;
            if (code >= 8) {
                mColumn = bits(8);
                mRow = bits(8);
            }
            if (code % 8 >= 5)
                vqBlock(code % 8 - 5);
            else if (code % 4 == 0)
                jpegBlock(code % 8 / 2);
            else
                return false;
            if (mStarved)
                return false;
            moveOn();
            if (count > mLimit)
                return false;
        }
    }

private:
    int bits(int count)
    {
        int value = 0;
        for (; count > 0; --count, ++mBit) {
            const size_t byte = mBit / 32 * 4 + 3 - mBit % 32 / 8;
            mStarved = mStarved || byte >= mCodes.size();
            value = 2 * value + (mStarved ? 0 : mCodes[byte] >> (7 - mBit % 8) & 1);
        }
        return value;
    }

    int signedValue(int size)
    {
        const int value = bits(size);
        return size > 0 && value < 1 << (size - 1) ? value - ((1 << size) - 1) : value;
    }

    // Bits that are no code, by the length of the longest, count as symbol 0.
    int symbol(const AstHuffmanTable& table)
    {
        int code = 0, first = 0;
        size_t passed = 0;
        for (int length = 0; passed < table.symbols.size(); ++length) {
            code = 2 * code + bits(1);
            if (code - first < table.counts[length])
                return table.symbols[passed + code - first];
            passed += table.counts[length];
            first = 2 * (first + table.counts[length]);
        }
        return 0;
    }

    Values unit(int component, int tables)
    {
        static const AstHuffmanTable dc[] = {AstDcTable(AstPlane::Luma), AstDcTable(AstPlane::Chroma)};
        static const AstHuffmanTable ac[] = {AstAcTable(AstPlane::Luma), AstAcTable(AstPlane::Chroma)};
        const int kind = component == 0 ? 0 : 1;

        Values values{};
        int16_t& predictor = mPredictors[component];
        values[0] = predictor = static_cast<int16_t>(predictor + signedValue(symbol(dc[kind])));
        for (int k = 1; k <= 63;) {
            const int runAndSize = symbol(ac[kind]);
            if (runAndSize == 0)
                break;
            k += runAndSize / 16;
            if (runAndSize % 16 > 0)
                values[kAstZigZag[std::min(k, 63)]] = signedValue(runAndSize % 16);
            ++k;
        }

        for (int i = 0; i < 64; ++i)
            values[i] = static_cast<int32_t>(int64_t{values[i]} * mSteps[tables + kind][i] >> 16);
        for (int column = 0; column < 8; ++column)
            Transform(values, column, 8);
        for (int row = 0; row < 8; ++row)
            Transform(values, 8 * row, 1);
        for (int32_t& value : values) {
            const int tenBits = value >> 3 & 1023;
            value = std::clamp((tenBits < 512 ? tenBits : tenBits - 1024) + 128, 0, 255);
        }
        return values;
    }

    void jpegBlock(int tables)
    {
        const int scale = mSide / 8;
        Values luma[4];
        for (int i = 0; i < scale * scale; ++i)
            luma[i] = unit(0, tables);
        const Values cb = unit(1, tables);
        const Values cr = unit(2, tables);
        for (int y = 0; y < mSide; ++y)
            for (int x = 0; x < mSide; ++x) {
                const int chroma = 8 * (y / scale) + x / scale;
                paint(x, y, luma[2 * (y / 8) + x / 8][8 * (y % 8) + x % 8], cb[chroma], cr[chroma]);
            }
    }

    void vqBlock(int bitsPerPixel)
    {
        int slots[4];
        for (int i = 0; i < 1 << bitsPerPixel; ++i) {
            const bool isNew = bits(1);
            slots[i] = bits(2);
            if (isNew)
                mColours[slots[i]] = bits(24);
        }
        Values colours;
        for (int32_t& colour : colours)
            colour = mColours[slots[bits(bitsPerPixel)]];
        for (int i = 0; i < 64; ++i)
            paint(i % 8, i / 8, colours[i] >> 16, colours[i] >> 8 & 255, colours[i] & 255);
    }

    void paint(int x, int y, int luma, int cb, int cr)
    {
        const size_t rowBytes = size_t(mColumns) * mSide * 4;
        const size_t line = mRow * mSide + y;
        if (mStarved || !inGrid() || (line + 1) * rowBytes > mOutcome.frame.size())
            return;
        const int light = (76284 * luma - 1187776) >> 16;
        const int terms[] = {(132096 * cb - 16875520) >> 16,
                             ((3309568 - 25600 * cb) >> 16) + ((6848512 - 53248 * cr) >> 16),
                             (104704 * cr - 13369344) >> 16};
        size_t at = line * rowBytes + (mColumn * mSide + x) * 4;
        for (const int term : terms)
            mOutcome.frame[++at] = static_cast<uint8_t>(std::clamp(light + term, 0, 255));
    }

    bool inGrid() const { return mColumn < mColumns && mRow < mRows; }

    void moveOn()
    {
        if (inGrid())
            mOutcome.blocks.push_back({int16_t(mColumn), int16_t(mRow), int16_t(mSide), int16_t(mSide)});
        mColumn = mColumn + 1 < mColumns ? mColumn + 1 : 0;
        mRow += mColumn == 0;
        mRow = mRow < mRows ? mRow : 0;
    }

    const BytesView mCodes;
    const int mSide, mColumns, mRows, mLimit;
    const Values mSteps[4];
    AstOutcome& mOutcome;
    size_t mBit = 0;
    bool mStarved = false;
    int mColumn = 0, mRow = 0;
    int16_t mPredictors[3] = {};
    int mColours[4] = {0x008080, 0xFF8080, 0x808080, 0xC08080};
};

} // namespace

AstOutcome DecodeAstPlainly(BytesView update, int width, int height, const Bytes& frame)
{
    AstOutcome outcome{.frame = frame};
    outcome.complete = update.size() >= 4 && PlainDecoder(update, width, height, outcome).frame();
    return outcome;
}

AstOutcome DecodeAstWith(VectorForm form, BytesView update, int width, int height, const Bytes& frame)
{
    AstOutcome outcome{.frame = frame};
    Bytes data(update.begin(), update.end());
    ValidSelectors selectors;
    ASTDecodeInfo info{.w = int16_t(width), .h = int16_t(height), .dataLength = int32_t(data.size())};
    const auto store = std::make_unique_for_overwrite<BlockRect[]>(UpdateBlocks_t::kCapacity);
    UpdateBlocks_t blocks{0, store.get()};
    outcome.complete = ast2100(data, outcome.frame, form, selectors).decode(info, blocks) != 0;
    outcome.blocks.assign(blocks.rects, blocks.rects + blocks.block_count);
    return outcome;
}
