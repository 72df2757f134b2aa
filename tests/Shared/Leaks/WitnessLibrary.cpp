// The steps of the leak witness, each a thing that the leak checker must judge rightly.
#include <cstring>
#include <memory>
#include <thread>

#define STEP extern "C" __attribute__((visibility("default"))) void

namespace {

// A library's thread-local variable lives in a block that the loader allocates for each thread on its first
// use; only the loader's own tables lead to it.
thread_local volatile int gThreadSlot = 0;

std::unique_ptr<char[]> gKept;

// Blocks that nothing leads to once this returns. Several, so that a stale copy of one pointer in a register
// cannot hide them all.
__attribute__((noinline)) void LoseBlocks()
{
    for (int i = 0; i < 8; ++i) {
        char* volatile lost = new char[1000 + i];
        std::memset(lost, i, 1000 + i);
        lost = nullptr;
    }
}

} // namespace

STEP UseThreadLocal()
{
    gThreadSlot = 1;
}

STEP UseThreadLocalInAThread()
{
    std::thread([] { gThreadSlot = 2; }).join();
}

STEP KeepABlock()
{
    gKept = std::make_unique<char[]>(1000);
}

STEP Leak()
{
    LoseBlocks();
}

STEP LeakBesideThreadLocal()
{
    gThreadSlot = 3;
    LoseBlocks();
}

STEP LeakInAThread()
{
    std::thread(LoseBlocks).join();
}
