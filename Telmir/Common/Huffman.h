// A static Huffman coder for bytes. A stream is the code tree in pre-order (0 for an inner node,
// 1 and eight bits of symbol for a leaf) and then the codes, all most significant bit first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Decodes until `out` is full, since a stream does not say how long it is. Returns how many bytes
// are good, which is fewer when the input runs out and none when its tree is damaged.
size_t Huffman_Uncompress(std::span<const uint8_t> in, std::span<uint8_t> out);

// Returns the size of the stream, or 0 when `in` is empty or `out` too small. The stream is at most
// 320 bytes longer than the input.
size_t Huffman_Compress(std::span<const uint8_t> in, std::span<uint8_t> out);
