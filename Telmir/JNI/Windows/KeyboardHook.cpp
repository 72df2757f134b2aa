// The low-level keyboard hook. Windows calls it on the thread that installed it, while that thread waits for
// a message.
#include "Telmir/JNI/KeyCapture.h"

#include "Support/Immortal.h"
#include "Support/Lock.h"
#include "Telmir/Common/DbgPrint.h"
#include "Telmir/JNI/Viewer.h"

#include <set>

#include <windows.h>

namespace {

constexpr UINT kFirstKeyMessage = WM_KEYDOWN;
constexpr UINT kLastKeyMessage = 0x109;
constexpr LRESULT kSwallowed = 1;

std::atomic<HHOOK> gKeyboardHook = nullptr;

struct LoopThreads {
    Mutex mutex; // Guards the set.
    std::set<DWORD> identifiers;
};
Immortal<LoopThreads> gLoopThreads;

// Lets stopCatch find the calling thread. A message can only be posted to a thread that has a queue, which
// the first look at it makes.
class LoopThread {
public:
    LoopThread()
    {
        MSG message;
        PeekMessageA(&message, nullptr, kFirstKeyMessage, kLastKeyMessage, PM_NOREMOVE);
        const std::lock_guard lock(gLoopThreads->mutex);
        gLoopThreads->identifiers.insert(GetCurrentThreadId());
    }

    ~LoopThread()
    {
        const std::lock_guard lock(gLoopThreads->mutex);
        gLoopThreads->identifiers.erase(GetCurrentThreadId());
    }
};

bool IsWindowsKey(LPARAM event)
{
    const DWORD key = reinterpret_cast<const KBDLLHOOKSTRUCT*>(event)->vkCode;
    return key == VK_LWIN || key == VK_RWIN;
}

LRESULT CALLBACK KeyboardHookProc(int code, WPARAM message, LPARAM event)
{
    if (code < 0 || !filterFlag || !IsWindowsKey(event))
        return CallNextHookEx(gKeyboardHook, code, message, event);
    if (message == WM_KEYDOWN || message == WM_KEYUP)
        CallGenKeyEvent(message == WM_KEYDOWN);
    return kSwallowed;
}

// A hook lives only while its loop serves it. Windows calls it on the thread that installed it, and holds
// every key of the desktop until that thread takes the call or the system's time-out passes: left behind on a
// thread that waits for no more messages, it would stall the operator's keyboard.
class LoopHook {
public:
    LoopHook() : mHook(SetWindowsHookExA(WH_KEYBOARD_LL, KeyboardHookProc, GetModuleHandleA(nullptr), 0))
    {
        if (!mHook) {
            _DbgPrint(1, "Keyboard hook error: %d.", static_cast<int>(GetLastError()));
            return;
        }
        // One hook at a time reports the keys, or each would reach Java twice.
        if (const HHOOK earlier = gKeyboardHook.exchange(mHook))
            UnhookWindowsHookEx(earlier);
    }

    // destory, or a later loop, may have removed it already.
    ~LoopHook()
    {
        HHOOK expected = mHook;
        if (mHook && gKeyboardHook.compare_exchange_strong(expected, nullptr))
            UnhookWindowsHookEx(mHook);
    }

    LoopHook(const LoopHook&) = delete;
    LoopHook& operator=(const LoopHook&) = delete;

    explicit operator bool() const { return mHook != nullptr; }

private:
    const HHOOK mHook;
};

} // namespace

void RunKeyboardHook()
{
    // Known to stopCatch before catchKey is read, so that its wake-up cannot come too early to be seen.
    const LoopThread thisThread;
    if (!catchKey)
        return;
    const LoopHook hook;
    if (!hook)
        return;
    while (catchKey) {
        MSG message;
        if (GetMessageA(&message, nullptr, kFirstKeyMessage, kLastKeyMessage) == -1)
            continue;
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

// The release of no key, addressed to no window, passes the loop's filter and means nothing to anybody.
void WakeKeyboardHook()
{
    const std::lock_guard lock(gLoopThreads->mutex);
    for (const DWORD thread : gLoopThreads->identifiers)
        PostThreadMessageA(thread, WM_KEYUP, 0, 0);
}

void RemoveKeyboardHook()
{
    const HHOOK hook = gKeyboardHook.exchange(nullptr);
    if (hook && !UnhookWindowsHookEx(hook))
        _DbgPrint(1, "Keyboard unhook error: %d", static_cast<int>(GetLastError()));
}
