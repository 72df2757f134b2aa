// The lock, written once in the Win32 names that both platforms provide.
#include "Telmir/Common/CriticalSection.h"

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

void CriticalSection::lock()
{
    EnterCriticalSection(&mNative->section);
}

void CriticalSection::unlock()
{
    LeaveCriticalSection(&mNative->section);
}
