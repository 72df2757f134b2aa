// Reads the bits of an AST code stream: little-endian words of 32 bits, each from its top bit down.
#pragma once

#include "Support/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <span>

// Zeros follow the end of the stream, so a block can be read without a check on the way; overrun()
// tells afterwards whether it was all there.
class CodeReader {
public:
    CodeReader() = default;

    // A word that is cut short counts as missing, since it lacks the byte that is read first.
    explicit CodeReader(std::span<const uint8_t> stream)
        : mWords(stream.data()), mWordCount(stream.size() / kWordBytes)
    {
    }

    // Makes the next 32 bits ready. This has no branch on how many are left, because the processor
    // could not foresee it: a word that is not taken yet is merged in again, at the same place.
    void fill()
    {
        uint64_t word = 0;
        if (mNextWord < mWordCount) [[likely]]
            word = LoadLE32(mWords + mNextWord * kWordBytes);
        mWindow |= word << kWordBits >> mReady;
        mNextWord += 1 - mReady / kWordBits;
        mReady |= kWordBits;
    }

    // These two work on bits that are ready, at least one.
    uint32_t lookKbits(unsigned k) const { return static_cast<uint32_t>(mWindow >> (64 - k)); }
    void skipKbits(unsigned k) { updatereadbuf(mWindow, k, mReady); }

    // Takes 1 to 32 bits.
    uint32_t getKbits(unsigned k)
    {
        fill();
        const uint32_t bits = lookKbits(k);
        skipKbits(k);
        return bits;
    }

    // Whether a bit has been taken that was never received.
    bool overrun() const { return mNextWord - mReady / kWordBits > mWordCount; }

private:
    static constexpr size_t kWordBytes = 4;
    static constexpr unsigned kWordBits = 32;

    static void updatereadbuf(uint64_t& window, unsigned k, unsigned& ready)
    {
        window <<= k;
        ready -= k;
    }

    const uint8_t* mWords = nullptr;
    size_t mWordCount = 0;
    size_t mNextWord = 0;
    uint64_t mWindow = 0; // The next bits, from the top down.
    unsigned mReady = 0;  // How many of them count, 63 at most.
};
