// A library that faults as the process ends and the loader detaches it.
#include <windows.h>

extern "C" __declspec(dllexport) int ExitWitnessLoaded()
{
    return 1;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_DETACH)
        *static_cast<volatile int*>(nullptr) = 1;
    return TRUE;
}
