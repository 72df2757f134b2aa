// Feeds a decoder. The sanitizers watch its buffers, and the list of changed blocks is checked here.
#include "tests/Telmir/Decoders/DecoderFuzz.h"

#include "Support/Bytes.h"
#include "Telmir/Common/ErrMsg.h"
#include "tests/support/DecoderRig.h"

#include <cstdlib>

namespace {

// Larger frames reach no other code, and every input would take longer.
constexpr size_t kFrameBytes = 320 * 200 * sizeof(FramePixel);
constexpr size_t kMaxUpdateBytes = 0xFFFF;

// A block begins inside the screen, unless it is the entry for the whole screen, which stands alone.
void CheckBlocks(const DecoderRig& rig)
{
    const Blocks blocks = rig.blocks();
    if (blocks == Blocks{UpdateBlocks_t::kWholeScreen})
        return;
    for (const BlockRect block : blocks)
        if (block.x < 0 || block.y < 0 || block.x * block.w >= rig.info.w || block.y * block.h >= rig.info.h)
            std::abort();
}

} // namespace

Bytes DecoderSeed(int width, int height, const std::vector<Bytes>& updates, bool encrypted)
{
    Bytes seed;
    for (const Bytes& update : updates) {
        // The last update takes all that is left, so that it can grow.
        const size_t length = &update == &updates.back() ? kMaxUpdateBytes : update.size();
        seed += Be16(width) + Be16(height) + Bytes{encrypted} + Be16(length) + update;
    }
    return seed;
}

void FuzzDecoder(std::uint32_t id, BytesView input, int rounding)
{
    // One decoder serves every input, as it serves a whole session. Under AddressSanitizer, allocating its
    // work buffers afresh would take a hundred times as long as decoding.
    static DecoderRig rig(id, 0, 0, kFrameBytes, kMaxUpdateBytes);
    const auto rounded = [&](int side) -> size_t {
        return (std::max(side, 0) + rounding - 1) / rounding * rounding;
    };
    ByteReader in(input);
    while (in.remaining() > 0) {
        rig.info.w = static_cast<int16_t>(in.u16be());
        rig.info.h = static_cast<int16_t>(in.u16be());
        rig.info.crypt_type = in.u8();
        rig.guardFrameFrom(rounded(rig.info.w) * rounded(rig.info.h) * sizeof(FramePixel));
        try {
            rig.decode(in.takeUpTo(in.u16be()));
        } catch (const ErrMsg& error) {
            if (error.code != ErrMsg::kMultiSession)
                std::abort();
        }
        CheckBlocks(rig);
    }
}
