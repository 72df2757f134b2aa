// Sixteen bytes as one of the compiler's vectors, which every processor with SSE2 handles at once.
// The tile decoders wait for memory more than they compute, so wider vectors would gain them little.
#pragma once

#include <cstdint>
#include <cstring>

using ByteLanes = uint8_t __attribute__((vector_size(16)));
using WordLanes = uint16_t __attribute__((vector_size(16)));
using PixelLanes = uint32_t __attribute__((vector_size(16)));

constexpr size_t kLaneBytes = sizeof(ByteLanes);

template <class Lanes>
Lanes LoadLanes(const uint8_t* from)
{
    Lanes lanes;
    std::memcpy(&lanes, from, sizeof lanes);
    return lanes;
}

template <class Lanes>
void StoreLanes(uint8_t* to, Lanes lanes)
{
    std::memcpy(to, &lanes, sizeof lanes);
}

// a0 b0 a1 b1 ... from the first or the second halves of two vectors.
inline ByteLanes ZipLow(ByteLanes a, ByteLanes b)
{
    return __builtin_shufflevector(a, b, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
}

inline ByteLanes ZipHigh(ByteLanes a, ByteLanes b)
{
    return __builtin_shufflevector(a, b, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
}

inline WordLanes ZipLow(WordLanes a, WordLanes b)
{
    return __builtin_shufflevector(a, b, 0, 8, 1, 9, 2, 10, 3, 11);
}

inline WordLanes ZipHigh(WordLanes a, WordLanes b)
{
    return __builtin_shufflevector(a, b, 4, 12, 5, 13, 6, 14, 7, 15);
}
