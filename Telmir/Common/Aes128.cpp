// AES-128. A block is held as the standard holds its state: four columns of four bytes.
#include "Telmir/Common/Aes128.h"

#include <bit>

namespace {

using Block = Aes128::Block;
using Box = std::array<uint8_t, 256>;
using MixRow = std::array<uint8_t, 4>;

// Multiplication in GF(2^8), modulo x^8 + x^4 + x^3 + x + 1.
constexpr uint8_t Multiply(uint8_t a, uint8_t b)
{
    uint8_t product = 0;
    for (; b != 0; b >>= 1) {
        if (b & 1)
            product ^= a;
        a = static_cast<uint8_t>(a << 1 ^ (a & 0x80 ? 0x1B : 0));
    }
    return product;
}

constexpr uint8_t AffineMap(uint8_t b)
{
    return b ^ std::rotl(b, 1) ^ std::rotl(b, 2) ^ std::rotl(b, 3) ^ std::rotl(b, 4) ^ 0x63;
}

// Each byte maps to the affine image of its inverse. The powers of 3 run through every byte but 0, and the
// powers of 3's inverse through their inverses.
constexpr Box kSBox = [] {
    constexpr uint8_t kInverseOf3 = 0xF6;
    Box box{AffineMap(0)};
    uint8_t value = 1;
    uint8_t inverse = 1;
    do {
        box[value] = AffineMap(inverse);
        value = Multiply(value, 3);
        inverse = Multiply(inverse, kInverseOf3);
    } while (value != 1);
    return box;
}();

constexpr Box kInverseSBox = [] {
    Box box{};
    for (size_t i = 0; i < box.size(); ++i)
        box[kSBox[i]] = static_cast<uint8_t>(i);
    return box;
}();

constexpr MixRow kMix = {2, 3, 1, 1};
constexpr MixRow kInverseMix = {14, 11, 13, 9};

// Row r moves left by r times this many columns.
constexpr size_t kShift = 1;
constexpr size_t kInverseShift = 3;

Block SubstituteAndShiftRows(const Block& state, const Box& box, size_t shift)
{
    Block result;
    for (size_t column = 0; column < 4; ++column)
        for (size_t row = 0; row < 4; ++row)
            result[4 * column + row] = box[state[4 * ((column + row * shift) % 4) + row]];
    return result;
}

Block MixColumns(const Block& state, const MixRow& factors)
{
    Block result{};
    for (size_t column = 0; column < 4; ++column)
        for (size_t row = 0; row < 4; ++row)
            for (size_t i = 0; i < 4; ++i)
                result[4 * column + row] ^= Multiply(state[4 * column + (row + i) % 4], factors[i]);
    return result;
}

Block NextRoundKey(Block key, uint8_t roundConstant)
{
    for (size_t i = 0; i < 4; ++i)
        key[i] ^= kSBox[key[12 + (i + 1) % 4]];
    key[0] ^= roundConstant;
    for (size_t i = 4; i < key.size(); ++i)
        key[i] ^= key[i - 4];
    return key;
}

} // namespace

Aes128::Aes128(const Block& key)
{
    mRoundKeys[0] = key;
    uint8_t roundConstant = 1;
    for (size_t round = 1; round <= kRounds; ++round) {
        mRoundKeys[round] = NextRoundKey(mRoundKeys[round - 1], roundConstant);
        roundConstant = Multiply(roundConstant, 2);
    }
}

Block Aes128::Encrypt(Block state) const
{
    state = Xor(state, mRoundKeys[0]);
    for (size_t round = 1; round < kRounds; ++round)
        state = Xor(MixColumns(SubstituteAndShiftRows(state, kSBox, kShift), kMix), mRoundKeys[round]);
    return Xor(SubstituteAndShiftRows(state, kSBox, kShift), mRoundKeys[kRounds]);
}

Block Aes128::Decrypt(Block state) const
{
    state = SubstituteAndShiftRows(Xor(state, mRoundKeys[kRounds]), kInverseSBox, kInverseShift);
    for (size_t round = kRounds - 1; round > 0; --round)
        state = SubstituteAndShiftRows(MixColumns(Xor(state, mRoundKeys[round]), kInverseMix), kInverseSBox,
                                       kInverseShift);
    return Xor(state, mRoundKeys[0]);
}

Block Aes128::Xor(Block left, const Block& right)
{
    for (size_t i = 0; i < left.size(); ++i)
        left[i] ^= right[i];
    return left;
}
