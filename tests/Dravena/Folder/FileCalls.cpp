// The one function that the hooks of both platforms ask.
#include "tests/Dravena/Folder/FileCalls.h"

#include <atomic>
#include <utility>

namespace {

std::function<bool(FileCall)> gAllow;
thread_local bool gAsking = false;
std::atomic<bool> gRealSyncs = false;

} // namespace

FileCalls::FileCalls(std::function<bool(FileCall)> allow)
{
    gAllow = std::move(allow);
}

FileCalls::~FileCalls()
{
    gAllow = nullptr;
}

bool FileCalls::Allows(FileCall call)
{
    if (!gAllow || std::exchange(gAsking, true))
        return true;
    const bool allowed = gAllow(call);
    gAsking = false;
    return allowed;
}

RealSyncs::RealSyncs()
{
    gRealSyncs = true;
}

RealSyncs::~RealSyncs()
{
    gRealSyncs = false;
}

bool RealSyncs::Wanted()
{
    return gRealSyncs;
}
