// The fuzzer's operators new and delete. Every session allocates a few buffers of megabytes, which
// AddressSanitizer would map afresh each time, and the page faults would take nearly all of the fuzzer's
// time. Such blocks are kept for the next session instead, poisoned while they are free.
#include <sanitizer/asan_interface.h>

#include <cstdlib>
#include <new>

namespace {

constexpr std::size_t kLarge = 128 * 1024;

struct Block {
    void* memory;
    std::size_t size;
    bool inUse;
};

// Only the thread that runs the inputs allocates this much.
Block gBlocks[16];

void* Allocate(std::size_t size)
{
    if (size < kLarge)
        return std::malloc(size);
    for (Block& block : gBlocks) {
        if (!block.memory)
            block = {std::malloc(size), size, false};
        if (block.size == size && !block.inUse) {
            block.inUse = true;
            ASAN_UNPOISON_MEMORY_REGION(block.memory, size);
            return block.memory;
        }
    }
    return std::malloc(size);
}

void Release(void* memory)
{
    for (Block& block : gBlocks)
        if (block.memory == memory && block.inUse) {
            block.inUse = false;
            ASAN_POISON_MEMORY_REGION(memory, block.size);
            return;
        }
    std::free(memory);
}

} // namespace

// Memory that runs out is a finding in itself: the sanitizer's malloc reports it and never returns null.
// clang-format off
void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* memory) noexcept { Release(memory); }
void operator delete[](void* memory) noexcept { Release(memory); }
void operator delete(void* memory, std::size_t) noexcept { Release(memory); }
void operator delete[](void* memory, std::size_t) noexcept { Release(memory); }
// clang-format on
