// The one function that the hooks of both platforms ask.
#include "tests/Dravena/Folder/FileCalls.h"

#include <atomic>
#include <utility>

namespace {

std::function<bool(FileCall)> gAllow;
int gError = 0;
thread_local bool gAsking = false;
std::atomic<bool> gRealSyncs = false;
AroundReads::Around gAround;
thread_local bool gAroundRunning = false;

} // namespace

FileCalls::FileCalls(std::function<bool(FileCall)> allow, int error)
{
    gAllow = std::move(allow);
    gError = error;
}

FileCalls::~FileCalls()
{
    gAllow = nullptr;
    gError = 0;
}

bool FileCalls::Allows(FileCall call)
{
    // An empty callback returns before the flag is touched, since nothing would clear it
    // afterwards. A call that the callback makes itself finds the flag set on its own thread and
    // passes unasked, so the question does not recurse; the outer call clears the flag.
    if (!gAllow || std::exchange(gAsking, true))
        return true;
    const bool allowed = gAllow(call);
    gAsking = false;
    return allowed;
}

AroundReads::AroundReads(Around around)
{
    gAround = std::move(around);
}

AroundReads::~AroundReads()
{
    gAround = nullptr;
}

void AroundReads::Run(const std::filesystem::path& name, bool opened)
{
    if (!gAround || std::exchange(gAroundRunning, true))
        return;
    gAround(name, opened);
    gAroundRunning = false;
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

int FileCalls::Refusal(int fullDisk)
{
    // Zero means that the test chose no code, so the caller's own code for a full disk comes back.
    return gError != 0 ? gError : fullDisk;
}
