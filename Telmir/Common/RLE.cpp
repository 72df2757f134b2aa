// The run-length coder. Both directions work straight between their two buffers.
#include "Telmir/Common/RLE.h"

#include "Support/Bytes.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr size_t kShortestRun = 4; // A shorter token repeats the marker and names no byte.
constexpr size_t kLongestShortRun = 128;
constexpr size_t kLongestRun = 32768;
constexpr uint8_t kLongRunFlag = 0x80;

struct Run {
    size_t length;
    uint8_t value;
};

// Reads what follows a marker.
Run ReadRun(ByteReader& in, uint8_t marker)
{
    size_t repeats = in.u8();
    if (repeats + 1 < kShortestRun)
        return {repeats + 1, marker};
    if (repeats & kLongRunFlag)
        repeats = (repeats - kLongRunFlag) << 8 | in.u8();
    return {repeats + 1, in.u8()};
}

void WriteRun(ByteWriter& out, uint8_t marker, Run run)
{
    if (run.length < kShortestRun && run.value != marker) {
        for (size_t i = 0; i < run.length; ++i)
            out.u8(run.value);
        return;
    }
    const size_t repeats = run.length - 1;
    out.u8(marker);
    if (run.length > kLongestShortRun)
        out.u8(static_cast<uint8_t>(kLongRunFlag | repeats >> 8));
    out.u8(static_cast<uint8_t>(repeats));
    if (run.length >= kShortestRun)
        out.u8(run.value);
}

uint8_t RarestByte(std::span<const uint8_t> in)
{
    std::array<size_t, 256> counts = {};
    for (const uint8_t byte : in)
        ++counts[byte];
    return static_cast<uint8_t>(std::min_element(counts.begin(), counts.end()) - counts.begin());
}

Run LeadingRun(std::span<const uint8_t> in)
{
    Run run{1, in[0]};
    while (run.length < std::min(in.size(), kLongestRun) && in[run.length] == run.value)
        ++run.length;
    return run;
}

// How many bytes come before the first marker.
size_t LeadingLiterals(std::span<const uint8_t> in, uint8_t marker)
{
    const auto* found = static_cast<const uint8_t*>(std::memchr(in.data(), marker, in.size()));
    return found ? static_cast<size_t>(found - in.data()) : in.size();
}

} // namespace

size_t RLE_Uncompress(std::span<const uint8_t> in, std::span<uint8_t> out)
{
    ByteReader tokens(in);
    const uint8_t marker = tokens.u8();
    size_t done = 0;
    while (tokens.remaining() > 0 && done < out.size()) {
        const auto literals = tokens.take(LeadingLiterals(tokens.rest(), marker));
        const size_t copied = std::min(literals.size(), out.size() - done);
        std::memcpy(out.data() + done, literals.data(), copied);
        done += copied;

        tokens.skip(sizeof marker);
        const Run run = ReadRun(tokens, marker);
        if (!tokens.ok())
            break;
        const size_t filled = std::min(run.length, out.size() - done);
        std::memset(out.data() + done, run.value, filled);
        done += filled;
    }
    return done;
}

size_t RLE_Compress(std::span<const uint8_t> in, std::span<uint8_t> out)
{
    if (in.empty())
        return 0;
    const uint8_t marker = RarestByte(in);
    ByteWriter tokens(out);
    tokens.u8(marker);
    while (!in.empty()) {
        const Run run = LeadingRun(in);
        WriteRun(tokens, marker, run);
        in = in.subspan(run.length);
    }
    return tokens.ok() ? tokens.size() : 0;
}
