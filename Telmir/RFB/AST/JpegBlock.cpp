// The steps of a JPEG-style block: Huffman codes to coefficients, coefficients to samples, samples
// to pixels. They are written once and compiled into the two functions at the end of the file.
#include "Telmir/RFB/AST/JpegBlock.h"

#include "Telmir/RFB/AST/InverseDct.h"
#include "Telmir/RFB/Vectors.h"

namespace {

enum Component { kY, kCb, kCr };

struct Samples {
    alignas(32) int16_t at[kUnitSize];
    bool flat; // All are alike, as in most units of a desktop.
};

// Needs ten bits to be ready. It makes 32 ready, of which a code and its value take at most 20, so
// the next look-up never has to wait for a fill.
VECTOR_INLINE HuffmanCode NextCode(const Huffman_table_AST2100& table, CodeReader& in)
{
    size_t index = in.lookKbits(table.kLookAhead);
    if (index >= table.kShortCodes) [[unlikely]] {
        in.skipKbits(table.kLongPrefix);
        in.fill();
        index = table.kShortCodes + in.lookKbits(table.kLongestCode - table.kLongPrefix);
    }
    in.fill();
    return table.codes[index];
}

// Takes a code and its value. A value whose top bit is clear is negative, counted from -valueMask.
VECTOR_INLINE int32_t TakeValue(HuffmanCode code, CodeReader& in)
{
    const auto bits = static_cast<int32_t>(in.lookKbits(code.length) & code.valueMask);
    in.skipKbits(code.length);
    const int32_t onesIfNegative = (2 * bits - code.valueMask) >> 31;
    return bits - (onesIfNegative & code.valueMask);
}

VECTOR_INLINE int32_t Dequantised(int32_t value, int32_t step)
{
    return static_cast<int32_t>(int64_t{value} * step >> 16);
}

// Reads the coefficients of one unit; false when it has only the DC term.
VECTOR_INLINE bool process_Huffman_data_unit(const Huffman_table_AST2100& dc, const Huffman_table_AST2100& ac,
                                             const QuantTable& steps, int16_t& predictor,
                                             int32_t* coefficients, CodeReader& in)
{
    predictor = static_cast<int16_t>(predictor + TakeValue(NextCode(dc, in), in));
    coefficients[0] = Dequantised(predictor, steps[0]);

    for (size_t k = 1; k < kUnitSize; ++k) {
        const HuffmanCode code = NextCode(ac, in);
        if (code.zerosBefore == HuffmanCode::kEndOfUnit) {
            in.skipKbits(code.length);
            return k > 1;
        }
        k += code.zerosBefore;
        coefficients[kZigZag[k]] = Dequantised(TakeValue(code, in), steps[k]);
    }
    return true;
}

template <class V>
VECTOR_INLINE void ReadUnit(Component component, uint8_t quantTables, const JpegTables& tables,
                            JpegState& state, CodeReader& in, Samples& samples)
{
    const size_t kind = component == kY ? 0 : 1;
    samples.flat =
        !process_Huffman_data_unit(tables.dc[kind], tables.ac[kind], *tables.quant[quantTables + kind],
                                   state.predictors[component], state.coefficients, in);
    if (!samples.flat)
        return IDCT_transform<V>(state.coefficients, samples.at);

    const auto alike = typename V::I16{} + FlatSample(state.coefficients[0]);
#pragma GCC unroll 8
    for (int i = 0; i < kUnitSize; i += V::kLanes16)
        StoreVector(samples.at + i, alike);
}

// The 8 x 8 pixels of one unit of Y, of which the frame buffer may hold only the first rows.
struct Square {
    uint8_t* origin;
    size_t stride;
    int rows;
};

// Paints a vector of pixels; `first` counts the square's pixels row by row.
template <class U32>
VECTOR_INLINE void Paint(Square square, int first, U32 pixels)
{
    if (first / kUnitSide >= square.rows) [[unlikely]]
        return;
    uint8_t* at = square.origin + first / kUnitSide * square.stride + first % kUnitSide * kBytesPerPixel;
    StoreVector(at, (LoadVector<U32>(at) & kKeptPixelBits) | pixels);
}

// Converts a vector of samples each and paints it. For every sample these terms equal the entries
// of ColourTables; they are reduced so that each step fits a lane of 16 bits.
template <class V>
VECTOR_INLINE void PaintSamples(Square square, int first, typename V::I16 y, typename V::I16 cb,
                                typename V::I16 cr)
{
    using I16 = typename V::I16;
    using U16 = typename V::U16;
    using U32 = typename V::U32;

    const I16 light = I16((U16(y) * 149 + 111) >> 7) - 19;
    const I16 cbToBlue = cb * 2 + ((cb + 32) >> 6) - 258;
    const I16 cbToGreen = (3232 - cb * 25) >> 6;
    const I16 crToGreen = (1672 - cr * 13) >> 4;
    const I16 crToRed = cr + I16(U16(cr) * 153 >> 8) - 204;

    const U16 blue = U16(LimitedToByte(light + cbToBlue));
    const U16 green = U16(LimitedToByte(light + cbToGreen + crToGreen));
    const U16 red = U16(LimitedToByte(light + crToRed));

    // The low and the high halves of the pixels, which interleave to the pixels themselves.
    U32 a = U32(blue << 8);
    U32 b = U32(green | red << 8);
    Interleave<U16>(a, b);
    InterleaveParts(a, b);
    Paint(square, first, a);
    Paint(square, first + V::kLanes32, b);
}

// The Cb or Cr samples for a vector of Y samples, from `first` on in square number `square`.
template <class V, Sampling Mode>
VECTOR_INLINE typename V::I16 ChromaFor(const Samples& chroma, int square, int first)
{
    if constexpr (Mode == Sampling::Yuv444)
        return LoadVector<typename V::I16>(chroma.at + first);

    // A vector is one row or two of the square; either way it takes four samples, each twice.
    constexpr int kHalf = kUnitSide / 2;
    const int row = square / 2 * kHalf + first / kUnitSide / 2;
    const int16_t* four = chroma.at + row * kUnitSide + square % 2 * kHalf;
    auto doubled = typename V::I16(typename V::U64{} + LoadVector<uint64_t>(four));
    auto copy = doubled;
    Interleave<typename V::I16>(doubled, copy);
    return doubled;
}

template <class V, Sampling Mode>
VECTOR_INLINE void YUVToRGB(const FrameView& place, int number, const Samples& y, const Samples& cb,
                            const Samples& cr, const ColourTables& colours)
{
    const int top = number / 2 * kUnitSide;
    if (top >= place.height())
        return;
    const Square square{place.row(top).data() + number % 2 * kUnitSide * kBytesPerPixel, place.stride(),
                        place.height() - top};

    if (y.flat && cb.flat && cr.flat) {
        const auto pixels =
            typename V::U32{} + colours.pixelOf(static_cast<uint8_t>(y.at[0]), static_cast<uint8_t>(cb.at[0]),
                                                static_cast<uint8_t>(cr.at[0]));
#pragma GCC unroll 16
        for (int first = 0; first < kUnitSize; first += V::kLanes32)
            Paint(square, first, pixels);
        return;
    }
#pragma GCC unroll 8
    for (int first = 0; first < kUnitSize; first += V::kLanes16)
        PaintSamples<V>(square, first, LoadVector<typename V::I16>(y.at + first),
                        ChromaFor<V, Mode>(cb, number, first), ChromaFor<V, Mode>(cr, number, first));
}

template <class V, Sampling Mode>
VECTOR_INLINE void DecodeBlock(const JpegBlock& block, const JpegTables& tables, JpegState& state,
                               CodeReader& stream)
{
    constexpr int kSquares = Mode == Sampling::Yuv420 ? 4 : 1;
    Samples y[kSquares], cb, cr;

    // The pixels can be on their way from memory while the codes are read.
    for (int row = 0; row < block.place.height(); ++row)
        __builtin_prefetch(&block.place.row(row).back(), 1);

    CodeReader in = stream; // A local copy can stay in registers.
    in.fill();
    for (Samples& unit : y)
        ReadUnit<V>(kY, block.quantTables, tables, state, in, unit);
    ReadUnit<V>(kCb, block.quantTables, tables, state, in, cb);
    ReadUnit<V>(kCr, block.quantTables, tables, state, in, cr);
    stream = in;

    if (in.overrun())
        return;
    for (int square = 0; square < kSquares; ++square)
        YUVToRGB<V, Mode>(block.place, square, y[square], cb, cr, tables.colours);
}

template <Sampling Mode>
void DecodeWithSse2(const JpegBlock& block, const JpegTables& tables, JpegState& state, CodeReader& in)
{
    DecodeBlock<Sse2Vectors, Mode>(block, tables, state, in);
}

// Naming the instruction set here, and not for the whole file, keeps it out of inline functions that
// the linker might choose for code which has to run on any processor.
template <Sampling Mode>
[[gnu::target("avx2,bmi2")]] void DecodeWithAvx2(const JpegBlock& block, const JpegTables& tables,
                                                 JpegState& state, CodeReader& in)
{
    DecodeBlock<Avx2Vectors, Mode>(block, tables, state, in);
}

} // namespace

VectorForm BestVectorForm()
{
    const bool hasAvx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2");
    return hasAvx2 ? VectorForm::Avx2 : VectorForm::Sse2;
}

void DecodeJpegBlock(VectorForm form, const JpegBlock& block, const JpegTables& tables, JpegState& state,
                     CodeReader& in)
{
    using enum Sampling;
    const auto avx2 = block.sampling == Yuv444 ? DecodeWithAvx2<Yuv444> : DecodeWithAvx2<Yuv420>;
    const auto sse2 = block.sampling == Yuv444 ? DecodeWithSse2<Yuv444> : DecodeWithSse2<Yuv420>;
    (form == VectorForm::Avx2 ? avx2 : sse2)(block, tables, state, in);
}
