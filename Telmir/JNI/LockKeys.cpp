// The local lock keys: how they mark key events, and the natives that read, restore and toggle them.
#include "Telmir/JNI/LockKeys.h"

#include "Support/Jni.h"
#include "Telmir/Common/DbgPrint.h"
#include "Telmir/JNI/LocalKeyboard.h"

#include <algorithm>
#include <atomic>

namespace {

constexpr int32_t kLockIsOffMark = 0xFF00;
constexpr int kNotRemembered = -1;

// As last seen.
std::atomic<bool> capsLock_status = false;
std::atomic<bool> numLock_status = false;
std::atomic<bool> scrollLock_status = false;

// What setLEDstate restores: 0 for off, 1 for on.
std::atomic<int> capsLock_LEDorig = kNotRemembered;
std::atomic<int> numLock_LEDorig = kNotRemembered;
std::atomic<int> scrollLock_LEDorig = kNotRemembered;

struct Lock {
    int32_t usage;
    jint bitForJava;
    bool LockStates::*isOn;
    std::atomic<bool>& status;
    std::atomic<int>& remembered;
};

constexpr Lock kLocks[] = {
    {kUsageCapsLock, 1 << 2, &LockStates::caps, capsLock_status, capsLock_LEDorig},
    {kUsageNumLock, 1 << 1, &LockStates::num, numLock_status, numLock_LEDorig},
    {kUsageScrollLock, 1 << 0, &LockStates::scroll, scrollLock_status, scrollLock_LEDorig},
};

jint ReportLocks()
{
    const auto [states, failed] = ReadLocalLocks();
    if (failed)
        _DbgPrint(1, "Error while reading Indicator status\n");
    if (!states)
        return 0;

    jint word = 0;
    for (const Lock& lock : kLocks) {
        const bool isOn = *states.*lock.isOn;
        word |= isOn ? lock.bitForJava : 0;
        if (kLocksAreRemembered)
            lock.remembered = isOn;
    }
    return word;
}

void RestoreLocks()
{
    const auto [states, failed] = ReadLocalLocks();
    if (failed)
        _DbgPrint(6, "Error while reading Indicator status.");
    if (!states)
        return;

    for (const Lock& lock : kLocks) {
        const int wanted = lock.remembered.exchange(kNotRemembered);
        if (wanted != kNotRemembered && wanted != *states.*lock.isOn)
            ToggleLocalLock(lock.usage);
    }
}

} // namespace

void NoteLocksThatAreOn()
{
    const auto [states, failed] = ReadLocalLocks();
    if (failed)
        _DbgPrint(1, "Error while reading Indicator status.");
    for (const Lock& lock : kLocks)
        if (states && *states.*lock.isOn)
            lock.status = true;
}

bool MarkIfLockIsOff(KeyInfo_t& key)
{
    const Lock* lock = std::ranges::find(kLocks, key.key, &Lock::usage);
    if (lock == std::end(kLocks))
        return true;

    const auto [states, failed] = ReadLocalLocks();
    if (failed)
        _DbgPrint(6, "Error while reading Indicator status.");
    if (!states)
        return false;

    capsLock_status = states->caps;
    numLock_status = states->num;
    if (kScrollLockLatches)
        scrollLock_status = states->scroll;
    else if (key.key == kUsageScrollLock)
        scrollLock_status = key.pressed == 1;

    if (!lock->status)
        key.key |= kLockIsOffMark;
    return true;
}

extern "C" {

JNIEXPORT jint JNICALL Java_velnor_telmir_ui_RemoteVideo_getLEDstate(JNIEnv* env, jobject)
{
    return RunNative(env, jint{0}, ReportLocks);
}

JNIEXPORT void JNICALL Java_velnor_telmir_ui_RemoteVideo_setLEDstate(JNIEnv* env, jobject)
{
    RunNative(env, RestoreLocks);
}

JNIEXPORT void JNICALL Java_velnor_telmir_ui_RemoteVideo_changeLEDstate(JNIEnv* env, jobject, jint,
                                                                        jint usage)
{
    RunNative(env, [&] { ToggleLocalLock(usage); });
}

} // extern "C"
