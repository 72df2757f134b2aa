// What the witness's libraries do when they leak: lose blocks that nothing leads to once it returns.
#pragma once

#include <cstring>

namespace {

// Several, so that a stale copy of one pointer in a register cannot hide them all.
__attribute__((noinline)) void LoseBlocks()
{
    for (int i = 0; i < 8; ++i) {
        char* volatile lost = new char[1000 + i];
        std::memset(lost, i, 1000 + i);
        lost = nullptr;
    }
}

} // namespace
