// What the calling thread holds, and what it has to say once it holds nothing.
#include "Support/Lock.h"

#include <memory>
#include <utility>
#include <vector>

namespace {

using Sayings = std::vector<std::function<void()>>;

// Raw, so that a thread's end has nothing to destroy: the list exists only while a lock is held.
thread_local int gHeld = 0;
thread_local Sayings* gWaiting = nullptr;
thread_local bool gSaying = false;

} // namespace

bool HeldLocks::Any() noexcept
{
    return gHeld > 0;
}

bool HeldLocks::MustWait() noexcept
{
    return gHeld > 0 || gSaying;
}

void HeldLocks::Defer(std::function<void()> say)
{
    if (!gWaiting)
        gWaiting = std::make_unique<Sayings>().release();
    gWaiting->push_back(std::move(say));
}

void HeldLocks::Taken() noexcept
{
    ++gHeld;
}

void HeldLocks::Released() noexcept
{
    if (--gHeld > 0 || gSaying)
        return;
    // What is said may take and let go of a lock again, and say more, which waits until what came before has
    // been said.
    gSaying = true;
    while (gWaiting) {
        const std::unique_ptr<Sayings> waiting(std::exchange(gWaiting, nullptr));
        for (const std::function<void()>& say : *waiting)
            say();
    }
    gSaying = false;
}
