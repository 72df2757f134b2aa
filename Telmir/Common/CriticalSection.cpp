// The lock, written once in the Win32 names that both platforms provide.
#include "Telmir/Common/CriticalSection.h"

#include "Support/Lock.h"
#include "Win32Threads.h" // The build puts the platform's own on the include path.

struct CriticalSection::Native {
    CRITICAL_SECTION section;
};

CriticalSection::CriticalSection() : mNative(std::make_unique<Native>())
{
    InitializeCriticalSection(&mNative->section);
}

CriticalSection::~CriticalSection()
{
    DeleteCriticalSection(&mNative->section);
}

// Counted as the libraries' other locks are, so that nothing is said to Java while it is held.
void CriticalSection::lock()
{
    EnterCriticalSection(&mNative->section);
    HeldLocks::Taken();
}

void CriticalSection::unlock()
{
    LeaveCriticalSection(&mNative->section);
    HeldLocks::Released();
}
