// The lock keys of the Windows desktop.
#include "Telmir/JNI/LocalKeyboard.h"

#include "Telmir/Common/DataStruct.h"

#include <windows.h>

namespace {

constexpr BYTE kLockScanCode = 0x45; // Windows goes by the virtual key, so this serves all three.

// Only the lowest bit tells the lock: others of the low byte are set while the key is held down.
bool IsOn(int virtualKey)
{
    return (GetKeyState(virtualKey) & 1) != 0;
}

void Tap(BYTE virtualKey)
{
    keybd_event(virtualKey, kLockScanCode, KEYEVENTF_EXTENDEDKEY, 0);
    keybd_event(virtualKey, kLockScanCode, KEYEVENTF_EXTENDEDKEY | KEYEVENTF_KEYUP, 0);
}

} // namespace

const bool kScrollLockLatches = true;
const bool kLocksAreRemembered = true;

LockReading ReadLocalLocks()
{
    return {LockStates{.caps = IsOn(VK_CAPITAL), .num = IsOn(VK_NUMLOCK), .scroll = IsOn(VK_SCROLL)}};
}

void ToggleLocalLock(int32_t usage)
{
    if (usage == kUsageCapsLock)
        Tap(VK_CAPITAL);
    else if (usage == kUsageNumLock)
        Tap(VK_NUMLOCK);
    else if (usage == kUsageScrollLock)
        Tap(VK_SCROLL);
}
