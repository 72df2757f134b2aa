// The run-length code in which the Pilot3 engine packs its bit planes. It comes in segments, each
// at a multiple of four bytes from the start of the payload: a little-endian 32-bit count of coded
// bytes, and then these tokens:
//
//   55 00     one 55                  AA v      three times v
//   55 01     one AA                  v         any other byte stands for itself,
//   55 n v    n + 1 times v                     as does the last byte of a segment
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

class Pilot3RunLength {
public:
    Pilot3RunLength(std::span<const uint8_t> payload, size_t start);

    // Begins a new segment and expands until `out` is full or the payload ends, and returns how
    // many bytes are good. The rest of a run that overflows `out` is dropped.
    size_t Expand(std::span<uint8_t> out);

    // Whether the payload ended inside a count or a token.
    bool wasCut() const { return mCut; }

private:
    size_t ExpandSegment(std::span<uint8_t> out);

    std::span<const uint8_t> mPayload;
    size_t mPosition;
    bool mCut = false;
};
