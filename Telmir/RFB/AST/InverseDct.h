// The inverse cosine transform of Arai, Agui and Nakajima in integers with 8 bits of fraction,
// done on several columns or rows of a unit at once. Lanes are unsigned so that they wrap.
#pragma once

#include "Telmir/RFB/AST/JpegTables.h"
#include "Telmir/RFB/Vectors.h"

// A result of the transform has three bits of fraction. Of its whole part ten bits count, as a
// signed distance from the middle of the range.
constexpr int kResultFraction = 3;
constexpr int kResultBits = 10;
constexpr int kMiddleSample = 128;

// The sample that fills a unit which has nothing but its DC term.
inline uint8_t FlatSample(int32_t dc)
{
    const int32_t distance = dc << (32 - kResultBits - kResultFraction) >> (32 - kResultBits);
    return static_cast<uint8_t>(std::clamp(distance + kMiddleSample, 0, 255));
}

// The samples of two vectors of results, side by side in each lane.
template <class V>
VECTOR_INLINE typename V::U32 SamplePairs(typename V::U32 left, typename V::U32 right)
{
    constexpr int kToTop = 16 - kResultBits - kResultFraction;
    const auto results = typename V::U16((left & 0xFFFF) | right << 16);
    const auto distances = typename V::I16(results << kToTop) >> (16 - kResultBits);
    return typename V::U32(LimitedToByte(distances + kMiddleSample));
}

template <class V>
VECTOR_INLINE typename V::U32 Times(typename V::U32 value, int32_t factor)
{
    return typename V::U32(typename V::I32(value * static_cast<uint32_t>(factor)) >> 8);
}

// Transforms eight values in each lane.
template <class V>
VECTOR_INLINE void Butterflies(typename V::U32 (&d)[kUnitSide])
{
    // With c(k) = cos(k pi / 16), in 256ths.
    constexpr int32_t k2C4 = 362;
    constexpr int32_t k2C2 = 473;
    constexpr int32_t k2C2Less2C6 = 277;
    constexpr int32_t k2C2Plus2C6 = 669;

    const auto sum04 = d[0] + d[4];
    const auto difference04 = d[0] - d[4];
    const auto sum26 = d[2] + d[6];
    const auto turned26 = Times<V>(d[2] - d[6], k2C4) - sum26;
    const auto even0 = sum04 + sum26;
    const auto even1 = difference04 + turned26;
    const auto even2 = difference04 - turned26;
    const auto even3 = sum04 - sum26;

    const auto sum53 = d[5] + d[3];
    const auto difference53 = d[5] - d[3];
    const auto sum17 = d[1] + d[7];
    const auto difference17 = d[1] - d[7];
    const auto shared = Times<V>(difference53 + difference17, k2C2);
    const auto odd0 = sum17 + sum53;
    const auto odd1 = Times<V>(difference53, -k2C2Plus2C6) + shared - odd0;
    const auto odd2 = Times<V>(sum17 - sum53, k2C4) - odd1;
    const auto odd3 = Times<V>(difference17, k2C2Less2C6) - shared + odd2;

    d[0] = even0 + odd0;
    d[1] = even1 + odd1;
    d[2] = even2 + odd2;
    d[3] = even3 - odd3;
    d[4] = even3 + odd3;
    d[5] = even2 - odd2;
    d[6] = even1 - odd1;
    d[7] = even0 - odd0;
}

// Transforms as many columns as a vector has lanes, and clears their coefficients.
template <class V>
VECTOR_INLINE void TransformColumns(int32_t* coefficients, int32_t* workspace)
{
    typename V::U32 rows[kUnitSide];
#pragma GCC unroll 8
    for (int row = 0; row < kUnitSide; ++row) {
        rows[row] = LoadVector<typename V::U32>(coefficients + row * kUnitSide);
        StoreVector(coefficients + row * kUnitSide, typename V::U32{});
    }
    Butterflies<V>(rows);
#pragma GCC unroll 8
    for (int row = 0; row < kUnitSide; ++row)
        StoreVector(workspace + row * kUnitSide, rows[row]);
}

// Transforms as many rows as a vector has lanes. In a vector of two parts the even rows travel in
// the first and the odd rows in the second, which lets the samples come out in their order.
template <class V>
VECTOR_INLINE void TransformRows(const int32_t* workspace, int16_t* samples)
{
    typename V::U32 d[kUnitSide];
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
        d[i] = LoadVector<typename V::U32>(workspace + 2 * i * V::kLanes32);
        d[i + 4] = LoadVector<typename V::U32>(workspace + (2 * i + 1) * V::kLanes32);
        InterleaveParts(d[i], d[i + 4]);
    }
    Transpose<V>(d[0], d[1], d[2], d[3]);
    Transpose<V>(d[4], d[5], d[6], d[7]);

    Butterflies<V>(d);

    typename V::U32 pairs[] = {SamplePairs<V>(d[0], d[1]), SamplePairs<V>(d[2], d[3]),
                               SamplePairs<V>(d[4], d[5]), SamplePairs<V>(d[6], d[7])};
    Transpose<V>(pairs[0], pairs[1], pairs[2], pairs[3]);
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i)
        StoreVector(samples + i * V::kLanes16, pairs[i]);
}

// From dequantised coefficients, which it leaves cleared for the next unit, to samples.
template <class V>
VECTOR_INLINE void IDCT_transform(int32_t* coefficients, int16_t* samples)
{
    alignas(typename V::U32) int32_t workspace[kUnitSize];
    for (int column = 0; column < kUnitSide; column += V::kLanes32)
        TransformColumns<V>(coefficients + column, workspace + column);
    for (int row = 0; row < kUnitSide; row += V::kLanes32)
        TransformRows<V>(workspace + row * kUnitSide, samples + row * kUnitSide);
}
