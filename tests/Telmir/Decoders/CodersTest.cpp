// The Huffman and run-length coders, against streams worked out by hand and against each other.
#include "Telmir/Common/Huffman.h"
#include "Telmir/Common/RLE.h"
#include "tests/support/Testing.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using Coder = size_t (*)(std::span<const uint8_t>, std::span<uint8_t>);

Bytes Through(Coder coder, const Bytes& in, size_t room)
{
    Bytes out(room);
    out.resize(coder(in, out));
    return out;
}

// Zeros and ones, with blanks for the eye, padded with zeros.
Bytes FromBits(std::string bits)
{
    std::erase(bits, ' ');
    Bytes bytes((bits.size() + 7) / 8);
    for (size_t i = 0; i < bits.size(); ++i)
        bytes[i / 8] |= static_cast<uint8_t>((bits[i] == '1') << (7 - i % 8));
    return bytes;
}

// A tree whose every inner node has a leaf as its first child; the last leaf is 0xFF.
std::string Comb(size_t innerNodes)
{
    std::string bits;
    for (size_t i = 0; i < innerNodes; ++i)
        bits += "0 1 00000111 ";
    return bits + "1 11111111 ";
}

TEST(Huffman, UncompressesAsFarAsTheStreamIsGood)
{
    const struct {
        const char* name;
        std::string bits;
        size_t room;
        Bytes expected;
    } cases[] = {
        {"two leaves", "0 1 01000001 1 01000010 0110", 4, {0x41, 0x42, 0x42, 0x41}},
        {"one leaf", "1 00100000", 3, {0x20, 0x20, 0x20}},
        {"the deepest tree", Comb(255) + std::string(255, '1') + "0", 2, {0xFF, 7}},
        {"no input", "", 3, {}},
        {"a tree cut short", "0 1 01000001 1 01000", 3, {}},
        {"a tree of 513 nodes", Comb(256) + "0", 1, {}},
        {"codes run out", "0 1 01000001 1 01000010 01101", 9, {0x41, 0x42, 0x42, 0x41, 0x42}},
        {"a short code cut", Comb(2) + "10 1", 9, {7}},
        {"a long code cut", Comb(20) + "0 11111111111111", 9, {7}},
    };
    for (const auto& test : cases)
        EXPECT_EQ(Through(Huffman_Uncompress, FromBits(test.bits), test.room), test.expected) << test.name;
}

TEST(Huffman, CompressesWithTheShortestCodes)
{
    EXPECT_EQ(Through(Huffman_Compress, Bytes(1000, 0x20), 9), FromBits("1 00100000"));
    EXPECT_EQ(Through(Huffman_Compress, {0x43, 0x41, 0x43, 0x42, 0x43, 0x42, 0x43}, 9),
              FromBits("0 0 1 01000001 1 01000010 1 01000011  1 00 1 01 1 01 1"));
}

TEST(RunLength, UncompressesAsFarAsTheStreamIsGood)
{
    const struct {
        Bytes in;
        size_t room;
        Bytes expected;
    } cases[] = {
        {{0, 0x41, 0, 5, 0x42, 0x43}, 99, {0x41, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x43}},
        {{0, 0, 1}, 99, {0, 0}},
        {{9, 9, 2, 9, 3, 4}, 99, {9, 9, 9, 4, 4, 4, 4}},
        {{0, 0, 0x81, 0, 0x58}, 999, Bytes(257, 0x58)},
        {{0, 0, 0x80, 0, 0x58}, 999, {0x58}},
        {{}, 99, {}},
        {{0, 1, 0}, 99, {1}},
        {{0, 1, 0, 5}, 99, {1}},
        {{0, 1, 0, 0x81, 0}, 99, {1}},
        {{0, 1, 2, 3, 0, 1}, 2, {1, 2}},
        {{0, 1, 0, 0xFF, 0xFF, 2, 3}, 3, {1, 2, 2}},
    };
    for (const auto& test : cases)
        EXPECT_EQ(Through(RLE_Uncompress, test.in, test.room), test.expected)
            << testing::PrintToString(test.in);
}

TEST(RunLength, CompressesEachRunInItsShortestForm)
{
    const std::pair<Bytes, Bytes> cases[] = {
        {{0, 0, 0, 1}, {2, 0, 0, 0, 1}},
        {Bytes(4, 7), {0, 0, 3, 7}},
        {Bytes(128, 7), {0, 0, 127, 7}},
        {Bytes(129, 7), {0, 0, 0x80, 128, 7}},
        {Bytes(32770, 7), {0, 0, 0xFF, 0xFF, 7, 7, 7}},
    };
    for (const auto& [in, expected] : cases)
        EXPECT_EQ(Through(RLE_Compress, in, 99), expected) << in.size() << " bytes";
}

TEST(Coders, WhatIsCompressedComesBackAndKeepsWithinThePromisedSize)
{
    std::vector<Bytes> inputs(6);
    // Every value equally often, so that the marker occurs too, in runs of one to four.
    for (size_t run = 1; run <= 4; ++run)
        for (size_t i = 0; i < 1024 * run; ++i)
            inputs[run - 1].push_back(static_cast<uint8_t>(i / run));
    // Weights that double give the longest codes.
    for (uint8_t value = 0; value < 18; ++value)
        inputs[4].resize(inputs[4].size() + (size_t{1} << value), value);
    std::minstd_rand random(1);
    while (inputs[5].size() < 50000)
        inputs[5].push_back(static_cast<uint8_t>(random() >> 8 & random() >> 8));

    for (const Bytes& in : inputs) {
        const Bytes huffman = Through(Huffman_Compress, in, in.size() + 320);
        const Bytes runs = Through(RLE_Compress, in, in.size() + in.size() / 256 + 1);
        ASSERT_TRUE(Through(Huffman_Uncompress, huffman, in.size()) == in) << in.size();
        ASSERT_TRUE(Through(RLE_Uncompress, runs, in.size() + 1) == in) << in.size();

        EXPECT_TRUE(Through(Huffman_Compress, in, huffman.size() - 1).empty());
        EXPECT_TRUE(Through(RLE_Compress, in, runs.size() - 1).empty());
    }
    EXPECT_TRUE(Through(Huffman_Compress, {}, 9).empty());
    EXPECT_TRUE(Through(RLE_Compress, {}, 9).empty());
}

} // namespace
