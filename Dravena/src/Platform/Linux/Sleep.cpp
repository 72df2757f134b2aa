// The library's pauses on Linux.
#include "Core/lib_VirtualStorage/State.h"

#include <chrono>
#include <thread>

namespace {

// A signal does not cut it short.
void Linux_Sleep(int milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

} // namespace

void SleepTimer(int milliseconds)
{
    Linux_Sleep(milliseconds);
}
