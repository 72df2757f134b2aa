// Integers in a given byte order, and cursors that read or write them and cannot leave their buffer.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

using ByteSpan = std::span<const std::uint8_t>;
using MutableByteSpan = std::span<std::uint8_t>;

inline ByteSpan BytesOf(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

constexpr std::uint16_t LoadBE16(const std::uint8_t* at)
{
    return static_cast<std::uint16_t>(at[0] << 8 | at[1]);
}

constexpr std::uint16_t LoadLE16(const std::uint8_t* at)
{
    return static_cast<std::uint16_t>(at[1] << 8 | at[0]);
}

constexpr std::uint32_t LoadBE32(const std::uint8_t* at)
{
    return std::uint32_t{LoadBE16(at)} << 16 | LoadBE16(at + 2);
}

constexpr std::uint32_t LoadLE32(const std::uint8_t* at)
{
    return std::uint32_t{LoadLE16(at + 2)} << 16 | LoadLE16(at);
}

constexpr void StoreBE16(std::uint8_t* at, std::uint16_t value)
{
    at[0] = static_cast<std::uint8_t>(value >> 8);
    at[1] = static_cast<std::uint8_t>(value);
}

constexpr void StoreLE16(std::uint8_t* at, std::uint16_t value)
{
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

constexpr void StoreBE32(std::uint8_t* at, std::uint32_t value)
{
    StoreBE16(at, static_cast<std::uint16_t>(value >> 16));
    StoreBE16(at + 2, static_cast<std::uint16_t>(value));
}

constexpr void StoreLE32(std::uint8_t* at, std::uint32_t value)
{
    StoreLE16(at, static_cast<std::uint16_t>(value));
    StoreLE16(at + 2, static_cast<std::uint16_t>(value >> 16));
}

// A read that the rest of the buffer cannot satisfy gives zero (or no bytes), uses up the buffer and clears
// ok(), so a parser reads a whole record and asks once.
class ByteReader {
public:
    explicit constexpr ByteReader(ByteSpan bytes) : mRest(bytes) {}

    constexpr std::uint8_t u8() { return *field(1); }
    constexpr std::uint16_t u16be() { return LoadBE16(field(2)); }
    constexpr std::uint16_t u16le() { return LoadLE16(field(2)); }
    constexpr std::uint32_t u32be() { return LoadBE32(field(4)); }
    constexpr std::uint32_t u32le() { return LoadLE32(field(4)); }
    constexpr void skip(std::size_t count) { take(count); }

    constexpr ByteSpan take(std::size_t count)
    {
        if (count <= mRest.size())
            return takeUpTo(count);
        mRest = {};
        mOk = false;
        return {};
    }

    // Takes what is there, without failing.
    constexpr ByteSpan takeUpTo(std::size_t count)
    {
        const ByteSpan taken = mRest.first(std::min(count, mRest.size()));
        mRest = mRest.subspan(taken.size());
        return taken;
    }

    constexpr ByteSpan rest() const { return mRest; }
    constexpr std::size_t remaining() const { return mRest.size(); }
    constexpr bool ok() const { return mOk; }

private:
    static constexpr std::array<std::uint8_t, 4> kZeros{};

    constexpr const std::uint8_t* field(std::size_t size)
    {
        const ByteSpan taken = take(size);
        return taken.empty() ? kZeros.data() : taken.data();
    }

    ByteSpan mRest;
    bool mOk = true;
};

// A write that does not fit is dropped, with all that follow it, and clears ok().
class ByteWriter {
    // Clang evaluates this at compile time only if it is defined before its callers.
    template <typename Integer>
    constexpr ByteWriter& put(void (*store)(std::uint8_t*, Integer), Integer value)
    {
        if (const MutableByteSpan room = reserve(sizeof value); !room.empty())
            store(room.data(), value);
        return *this;
    }

public:
    explicit constexpr ByteWriter(MutableByteSpan buffer) : mBuffer(buffer) {}

    constexpr ByteWriter& u8(std::uint8_t value) { return fill(1, value); }
    constexpr ByteWriter& u16be(std::uint16_t value) { return put(StoreBE16, value); }
    constexpr ByteWriter& u16le(std::uint16_t value) { return put(StoreLE16, value); }
    constexpr ByteWriter& u32be(std::uint32_t value) { return put(StoreBE32, value); }
    constexpr ByteWriter& u32le(std::uint32_t value) { return put(StoreLE32, value); }
    constexpr ByteWriter& zeros(std::size_t count) { return fill(count, 0); }
    ByteWriter& text(std::string_view characters) { return bytes(BytesOf(characters)); }

    constexpr ByteWriter& bytes(ByteSpan source)
    {
        if (const MutableByteSpan room = reserve(source.size()); !room.empty())
            std::copy(source.begin(), source.end(), room.begin());
        return *this;
    }

    constexpr ByteWriter& fill(std::size_t count, std::uint8_t value)
    {
        const MutableByteSpan room = reserve(count);
        std::fill(room.begin(), room.end(), value);
        return *this;
    }

    constexpr MutableByteSpan written() const { return mBuffer.first(mSize); }
    constexpr std::size_t size() const { return mSize; }
    constexpr bool ok() const { return mOk; }

private:
    constexpr MutableByteSpan reserve(std::size_t count)
    {
        mOk = mOk && count <= mBuffer.size() - mSize;
        if (!mOk)
            return {};
        mSize += count;
        return mBuffer.subspan(mSize - count, count);
    }

    MutableByteSpan mBuffer;
    std::size_t mSize = 0;
    bool mOk = true;
};
