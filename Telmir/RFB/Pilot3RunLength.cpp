// Expands Pilot3's run-length code: a window of bytes at a time where both buffers have room to
// spare, and token by token near their ends.
#include "Telmir/RFB/Pilot3RunLength.h"

#include "Support/Bytes.h"
#include "Telmir/RFB/Vectors.h"

#include <algorithm>
#include <array>
#include <bit>
#include <emmintrin.h>

namespace {

constexpr uint8_t kRunMarker = 0x55;
constexpr uint8_t kTripleMarker = 0xAA;
constexpr size_t kSegmentAlignment = 4;
constexpr size_t kLongestRun = 256;

// A token is `length` bytes long and stands for `count` times its last byte, XORed with `flip`.
struct Token {
    uint16_t count;
    uint8_t length;
    uint8_t flip;
};

constexpr Token kLiteral{1, 1, 0};

// By the lowest bit of the marker and the byte after it. Markers alternate too freely for a branch.
constexpr auto kTokens = [] {
    std::array<std::array<Token, 256>, 2> tokens = {};
    for (uint16_t next = 0; next < 256; ++next) {
        tokens[kTripleMarker & 1][next] = {3, 2, 0};
        tokens[kRunMarker & 1][next] = {static_cast<uint16_t>(next + 1), 3, 0};
    }
    tokens[kRunMarker & 1][0] = {1, 2, 0 ^ kRunMarker};
    tokens[kRunMarker & 1][1] = {1, 2, 1 ^ kTripleMarker};
    return tokens;
}();

Token TokenAt(const uint8_t* marker)
{
    return kTokens[marker[0] & 1][marker[1]];
}

uint8_t ValueOf(Token token, const uint8_t* bytes)
{
    return bytes[token.length - 1] ^ token.flip;
}

// One bit for each byte of a window, in a word of the processor's own size.
using WindowBits = uintptr_t;
constexpr size_t kWindow = 8 * sizeof(WindowBits);

WindowBits MarkersIn(const uint8_t* window)
{
    WindowBits markers = 0;
    for (size_t at = 0; at < kWindow; at += kPartBytes) {
        const auto bytes = LoadVector<ByteLanes>(window + at);
        const auto found = __m128i((bytes == kRunMarker) | (bytes == kTripleMarker));
        markers |= static_cast<WindowBits>(_mm_movemask_epi8(found)) << at;
    }
    return markers;
}

template <size_t Bytes>
void Fill(uint8_t* to, ByteLanes value)
{
    for (size_t at = 0; at < Bytes; at += kPartBytes)
        StoreVector(to + at, value);
}

struct Progress {
    size_t read = 0;
    size_t written = 0;
};

// Copies and fills here have a fixed length and overshoot; what comes next overwrites the surplus.
// So this stops, between two tokens, while either buffer still has room for the longest step.
Progress ExpandWindows(std::span<const uint8_t> coded, std::span<uint8_t> out)
{
    constexpr size_t kLongestRead = 2 * kWindow;
    constexpr size_t kLongestWrite = 2 * kWindow + kLongestRun;
    constexpr size_t kShortRun = 2 * kPartBytes;
    if (coded.size() <= kLongestRead || out.size() <= kLongestWrite)
        return {};

    const uint8_t* from = coded.data();
    uint8_t* to = out.data();
    const uint8_t* const lastFrom = from + (coded.size() - kLongestRead);
    const uint8_t* const lastTo = to + (out.size() - kLongestWrite);
    const auto copyLiterals = [&](const uint8_t* end) {
        std::memcpy(to, from, kWindow);
        to += end - from;
        from = end;
    };
    while (from < lastFrom && to < lastTo) {
        const uint8_t* const window = from;
        WindowBits markers = MarkersIn(window);
        for (; markers != 0 && to < lastTo; markers &= markers - 1) {
            const uint8_t* const marker = window + std::countr_zero(markers);
            if (marker < from)
                continue; // It was the count or the value of the token before.
            copyLiterals(marker);
            const Token token = TokenAt(marker);
            const ByteLanes value = ByteLanes{} + ValueOf(token, marker);
            Fill<kShortRun>(to, value);
            if (token.count > kShortRun)
                Fill<kLongestRun - kShortRun>(to + kShortRun, value);
            to += token.count;
            from += token.length;
        }
        if (markers == 0 && from < window + kWindow)
            copyLiterals(window + kWindow);
    }
    return {static_cast<size_t>(from - coded.data()), static_cast<size_t>(to - out.data())};
}

} // namespace

Pilot3RunLength::Pilot3RunLength(std::span<const uint8_t> payload, size_t start)
    : mPayload(payload), mPosition(start)
{
}

size_t Pilot3RunLength::Expand(std::span<uint8_t> out)
{
    size_t written = 0;
    while (written < out.size() && !mCut) {
        mPosition = (mPosition + kSegmentAlignment - 1) / kSegmentAlignment * kSegmentAlignment;
        if (mPosition >= mPayload.size())
            break;
        written += ExpandSegment(out.subspan(written));
    }
    return written;
}

size_t Pilot3RunLength::ExpandSegment(std::span<uint8_t> out)
{
    ByteReader in(mPayload.subspan(mPosition));
    const size_t count = in.u32le();
    mCut = !in.ok();
    if (mCut)
        return 0;

    // A segment ends once a token has reached its count, which a count of 0 never lets happen.
    const auto coded = in.rest();
    const size_t end = count == 0 ? coded.size() : std::min(count, coded.size());
    auto [read, written] = ExpandWindows(coded.first(end), out);
    while (read < end && written < out.size()) {
        const uint8_t* const bytes = &coded[read];
        const size_t left = coded.size() - read;
        const bool marked = (*bytes == kRunMarker || *bytes == kTripleMarker) && read + 1 != count;
        const Token token = marked && left > 1 ? TokenAt(bytes) : kLiteral;
        mCut = marked && (left == 1 || left < token.length);
        if (mCut)
            break;
        const size_t filled = std::min<size_t>(token.count, out.size() - written);
        std::fill_n(&out[written], filled, ValueOf(token, bytes));
        written += filled;
        read += token.length;
    }
    mPosition = mPayload.size() - coded.size() + read;
    return written;
}
