// A run-length coder for bytes. A stream begins with its marker byte; after that
//
//   b                 any byte but the marker stands for itself
//   marker n          n <= 2: n + 1 markers
//   marker n b        3 <= n <= 127: n + 1 times b
//   marker h l b      h >= 128: (h - 128) * 256 + l + 1 times b
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Returns how many bytes of `out` are good. Stops when `out` is full or a token is cut short.
size_t RLE_Uncompress(std::span<const uint8_t> in, std::span<uint8_t> out);

// Returns the size of the stream, or 0 when `in` is empty or `out` too small. The stream is longer
// than the input by at most a 256th and one byte.
size_t RLE_Compress(std::span<const uint8_t> in, std::span<uint8_t> out);
