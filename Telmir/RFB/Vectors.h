// The compiler's vectors in the two widths that the decoders paint with, and the few ways in
// which their lanes are moved about. Code written with these serves for both widths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

// A function takes on the instruction set of the one that it is inlined into, and only so.
#define VECTOR_INLINE [[gnu::always_inline]] inline

template <class Lane, size_t Bytes>
struct VectorOf {
    typedef Lane Type __attribute__((vector_size(Bytes)));
};

template <size_t Bytes>
struct Vectors {
    using U8 = typename VectorOf<uint8_t, Bytes>::Type;
    using I16 = typename VectorOf<int16_t, Bytes>::Type;
    using U16 = typename VectorOf<uint16_t, Bytes>::Type;
    using I32 = typename VectorOf<int32_t, Bytes>::Type;
    using U32 = typename VectorOf<uint32_t, Bytes>::Type;
    using U64 = typename VectorOf<uint64_t, Bytes>::Type;

    static constexpr int kLanes16 = Bytes / sizeof(int16_t);
    static constexpr int kLanes32 = Bytes / sizeof(int32_t);
};

using Sse2Vectors = Vectors<16>;
using Avx2Vectors = Vectors<32>;

// The tile decoders wait for memory more than they compute, so the narrow width is all they use.
using ByteLanes = Sse2Vectors::U8;
using WordLanes = Sse2Vectors::U16;

// Lanes move cheaply only within a part of 16 bytes: a vector is one such part or two.
constexpr size_t kPartBytes = 16;

template <class Vector>
VECTOR_INLINE Vector LoadVector(const void* from)
{
    Vector vector;
    std::memcpy(&vector, from, sizeof vector);
    return vector;
}

template <class Vector>
VECTOR_INLINE void StoreVector(void* to, Vector vector)
{
    std::memcpy(to, &vector, sizeof vector);
}

template <size_t Half, class Vector, size_t... Lane>
VECTOR_INLINE Vector Interleaved(Vector a, Vector b, std::index_sequence<Lane...>)
{
    constexpr size_t kPart = kPartBytes / sizeof(a[0]);
    return __builtin_shufflevector(
        a, b, (Lane % 2 * sizeof...(Lane) + Lane / kPart * kPart + (Half * kPart + Lane % kPart) / 2)...);
}

// In each part, a0 b0 a1 b1 ... from the first halves go to `a` and from the second halves to `b`,
// with the lanes counted as those of `As`.
template <class As, class Vector>
VECTOR_INLINE void Interleave(Vector& a, Vector& b)
{
    constexpr auto kLanes = std::make_index_sequence<sizeof(As) / sizeof(As{}[0])>();
    const As first = Interleaved<0>(As(a), As(b), kLanes);
    b = Vector(Interleaved<1>(As(a), As(b), kLanes));
    a = Vector(first);
}

// The same as two results.
template <class Vector>
VECTOR_INLINE Vector ZipLow(Vector a, Vector b)
{
    Interleave<Vector>(a, b);
    return a;
}

template <class Vector>
VECTOR_INLINE Vector ZipHigh(Vector a, Vector b)
{
    Interleave<Vector>(a, b);
    return b;
}

// Stores a0 b0 a1 b1 ... from two vectors of one part.
template <class Vector>
VECTOR_INLINE void StoreZipped(uint8_t* to, Vector a, Vector b)
{
    static_assert(sizeof(Vector) == kPartBytes);
    StoreVector(to, ZipLow(a, b));
    StoreVector(to + kPartBytes, ZipHigh(a, b));
}

// Interleaves whole parts of 32-bit lanes: [a0 a1] [b0 b1] become [a0 b0] [a1 b1]. Vectors of one
// part are in that order already.
template <class Vector>
VECTOR_INLINE void InterleaveParts(Vector& a, Vector& b)
{
    if constexpr (sizeof(Vector) > kPartBytes) {
        const Vector first = __builtin_shufflevector(a, b, 0, 1, 2, 3, 8, 9, 10, 11);
        b = __builtin_shufflevector(a, b, 4, 5, 6, 7, 12, 13, 14, 15);
        a = first;
    }
}

// Transposes the 4 x 4 lanes in each part of four vectors.
template <class V>
VECTOR_INLINE void Transpose(typename V::U32& a, typename V::U32& b, typename V::U32& c, typename V::U32& d)
{
    Interleave<typename V::U32>(a, b);
    Interleave<typename V::U32>(c, d);
    Interleave<typename V::U64>(a, c);
    Interleave<typename V::U64>(b, d);
    const auto second = c;
    c = b;
    b = second;
}

template <class Vector>
VECTOR_INLINE Vector LimitedToByte(Vector value)
{
    const Vector least = {};
    const Vector most = least + 255;
    const Vector raised = value > least ? value : least;
    return raised > most ? most : raised;
}
