// How decoders fill the list of changed blocks without ever leaving its store.
#pragma once

#include "Telmir/Common/DecoderRecords.h"

inline void MarkWholeScreenChanged(UpdateBlocks_t& blocks)
{
    blocks.rects[0] = UpdateBlocks_t::kWholeScreen;
    blocks.block_count = 1;
}

// A list that outgrows its store becomes the whole-screen entry, and stays so.
inline void AddChangedBlock(UpdateBlocks_t& blocks, BlockRect block)
{
    if (blocks.block_count == 1 && blocks.rects[0] == UpdateBlocks_t::kWholeScreen)
        return;
    if (blocks.block_count >= UpdateBlocks_t::kCapacity)
        return MarkWholeScreenChanged(blocks);
    blocks.rects[blocks.block_count++] = block;
}
