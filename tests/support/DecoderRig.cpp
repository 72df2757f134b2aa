// The buffers of a DecoderRig, each allocated at its exact size so that the sanitizers guard it.
#include "tests/support/DecoderRig.h"

#include <algorithm>
#include <stdexcept>

#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#else
// Gives a decoder its data, frame and block buffers, and marks the bytes past a chosen offset as
// forbidden to AddressSanitizer. load fills the data buffer, decode runs the decoder under info,
// and pixel and blocks read the outcome. Without the sanitizer's header these macros are empty and
// nothing is guarded.
#define ASAN_POISON_MEMORY_REGION(address, size)
#define ASAN_UNPOISON_MEMORY_REGION(address, size)
#endif

namespace {

void GuardFrom([[maybe_unused]] size_t offset, [[maybe_unused]] std::span<uint8_t> buffer)
{
    // Poisoning everything before freeing the front lets a guard move either way.
    ASAN_POISON_MEMORY_REGION(buffer.data(), buffer.size());
    ASAN_UNPOISON_MEMORY_REGION(buffer.data(), std::min(offset, buffer.size()));
}

} // namespace

DecoderRig::DecoderRig(uint32_t id, int width, int height)
    : DecoderRig(id, width, height, static_cast<size_t>(width * height) * sizeof(FramePixel))
{
}

// mDecoder is the last member, so it is built after the buffers it receives and destroyed before
// them.
DecoderRig::DecoderRig(uint32_t id, int width, int height, size_t frameBytes, size_t dataBytes)
    : info{.w = static_cast<int16_t>(width), .h = static_cast<int16_t>(height), .id = id},
      mDataStore(std::make_unique_for_overwrite<uint8_t[]>(dataBytes)), mData(mDataStore.get(), dataBytes),
      mFrame(frameBytes, kUnpainted),
      mBlockStore(std::make_unique_for_overwrite<BlockRect[]>(UpdateBlocks_t::kCapacity)),
      mBlocks{0, mBlockStore.get()}, mDecoder(RMDecoder::GetDecoder(info, mData, mFrame))
{
    if (!mDecoder)
        throw std::invalid_argument("no decoder has this identifier");
}

DecoderRig::~DecoderRig()
{
    // Lifts both guards, so that the memory goes back to the allocator without poison.
    GuardFrom(mData.size(), mData);
    GuardFrom(mFrame.size(), mFrame);
}

void DecoderRig::load(std::span<const uint8_t> update)
{
    if (update.size() > mData.size())
        throw std::length_error("the update does not fit the data buffer");
    // Must precede the copy: a longer update than the last would otherwise run into the old guard.
    GuardFrom(update.size(), mData);
    std::ranges::copy(update, mData.begin());
    info.data_len = static_cast<uint32_t>(update.size());
}

void DecoderRig::guardFrameFrom(size_t offset)
{
    GuardFrom(offset, mFrame);
}

bool DecoderRig::decode()
{
    // Copied for each decode, so changes to info after load still count.
    mDecoder->mDecodeInfo = info;
    mBlocks.block_count = 0;
    return mDecoder->Decode(mBlocks);
}

bool DecoderRig::decode(std::span<const uint8_t> update)
{
    load(update);
    return decode();
}

FramePixel DecoderRig::pixel(int x, int y) const
{
    // Rows are as long as the decoder says, which need not be info.w.
    const size_t at = static_cast<size_t>(y * mDecoder->RowPixels(info.w) + x) * sizeof(FramePixel);
    return {mFrame.at(at), mFrame.at(at + 1), mFrame.at(at + 2), mFrame.at(at + 3)};
}

Blocks DecoderRig::blocks() const
{
    return {mBlocks.rects, mBlocks.rects + mBlocks.block_count};
}

std::ostream& operator<<(std::ostream& out, const BlockRect& block)
{
    return out << '(' << block.x << ", " << block.y << ", " << block.w << ", " << block.h << ')';
}
