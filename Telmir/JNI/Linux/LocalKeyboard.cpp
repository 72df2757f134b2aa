// The lock keys of the default X display: XKB reads them and XTest presses them.
#include "Telmir/JNI/LocalKeyboard.h"

#include "Support/Immortal.h"
#include "Support/Lock.h"
#include "Telmir/Common/DataStruct.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

constexpr unsigned kCapsLockIndicator = 1 << 0;
constexpr unsigned kNumLockIndicator = 1 << 1;
constexpr unsigned kScrollLockIndicator = 1 << 2;

// Displays share state inside Xlib, and only the host could switch Xlib's own locking on in time.
Immortal<Mutex> gXlibMutex;

// A connection for a few calls, so that no X state is kept between natives. It is null without a display.
struct DefaultDisplay {
    std::lock_guard<Mutex> lock{*gXlibMutex};
    std::unique_ptr<Display, decltype(&XCloseDisplay)> display{XOpenDisplay(nullptr), XCloseDisplay};
};

KeySym KeysymOf(int32_t usage)
{
    switch (usage) {
    case kUsageCapsLock:
        return XK_Caps_Lock;
    case kUsageNumLock:
        return XK_Num_Lock;
    case kUsageScrollLock:
        return XK_Scroll_Lock;
    default:
        return NoSymbol;
    }
}

} // namespace

const bool kScrollLockLatches = false;
const bool kLocksAreRemembered = false;

LockReading ReadLocalLocks()
{
    const DefaultDisplay x;
    if (!x.display)
        return {};
    unsigned lit = 0;
    if (XkbGetIndicatorState(x.display.get(), XkbUseCoreKbd, &lit) != Success)
        return {.failed = true};
    return {LockStates{.caps = (lit & kCapsLockIndicator) != 0,
                       .num = (lit & kNumLockIndicator) != 0,
                       .scroll = (lit & kScrollLockIndicator) != 0}};
}

void ToggleLocalLock(int32_t usage)
{
    const KeySym keysym = KeysymOf(usage);
    const DefaultDisplay x;
    if (!x.display || keysym == NoSymbol)
        return;

    // A layout may lack the key. Pressing code 0 would be an X error, on which Xlib ends the process.
    const KeyCode keycode = XKeysymToKeycode(x.display.get(), keysym);
    if (keycode == 0)
        return;
    XTestFakeKeyEvent(x.display.get(), keycode, True, CurrentTime);
    XTestFakeKeyEvent(x.display.get(), keycode, False, CurrentTime);
}
