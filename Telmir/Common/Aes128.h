// The AES block cipher of FIPS 197 with a 128-bit key. It sees one block for each key or pointer event, so it
// is written for clarity and not for speed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

class Aes128 {
public:
    static constexpr size_t kBlockSize = 16;
    using Block = std::array<uint8_t, kBlockSize>;

    explicit Aes128(const Block& key);

    Block Encrypt(Block state) const;
    Block Decrypt(Block state) const;

    static Block Xor(Block left, const Block& right);

private:
    static constexpr size_t kRounds = 10;

    std::array<Block, kRounds + 1> mRoundKeys;
};
