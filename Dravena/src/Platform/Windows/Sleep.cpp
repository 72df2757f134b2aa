// The library's pauses on Windows.
#include "Core/lib_VirtualStorage/State.h"

#include <windows.h>

void SleepTimer(int milliseconds)
{
    Sleep(static_cast<DWORD>(milliseconds));
}
