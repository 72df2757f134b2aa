// The natives that carry the operator's keyboard and mouse to the managed server. They run on Java's UI
// threads.
#include "Telmir/JNI/LockKeys.h"
#include "Telmir/JNI/Session.h"

extern "C" {

JNIEXPORT void JNICALL Java_velnor_telmir_ui_RemoteVideo_keyboardAction(JNIEnv* env, jobject, jint vk,
                                                                        jint key, jint extended, jint pressed)
{
    RunNative(env, [&] {
        KeyInfo_t info{.vk = vk, .key = key, .extended = extended, .pressed = pressed};
        if (!MarkIfLockIsOff(info))
            return;
        try {
            if (RMKeyboard* keyboard = CurrentKeyboard())
                keyboard->KeyboardAction(info);
            else
                _DbgPrint(1, "keyboardaction is is null.");
        } catch (const ErrMsg& error) {
            _DbgPrint(1, "[KeyboardAction] Error Code: %d\tReason: %s\n", error.code, error.reason);
        }
    });
}

JNIEXPORT void JNICALL Java_velnor_telmir_ui_RemoteVideo_mouseAction(JNIEnv* env, jobject, jint x, jint y,
                                                                     jint buttons, jint rotation)
{
    RunNative(env, [&] {
        const auto wheel = static_cast<int32_t>(-int64_t{rotation});
        try {
            if (RMMouse* mouse = CurrentMouse())
                mouse->MouseAction({.x = x, .y = y, .buttons = buttons, .wheel = wheel});
            else
                _DbgPrint(1, "desktop is null.");
        } catch (const ErrMsg& error) {
            _DbgPrint(1, "[MouseAction] Error Code: %d\tReason: %s\n", error.code, error.reason);
        }
    });
}

// The answer comes through the video loop, and shows in getMouseMode and getPowerStatus.
JNIEXPORT void JNICALL Java_velnor_telmir_ui_RemoteVideo_updateInfo(JNIEnv* env, jobject)
{
    RunOn(env, "updateInfo", CurrentMouse(), [](RMMouse& mouse) { mouse.MouseUpdateInfo(); });
}

JNIEXPORT jint JNICALL Java_velnor_telmir_ui_RemoteVideo_getMouseMode(JNIEnv* env, jobject)
{
    return ReadFrom(env, "getMouseMode", CurrentMouse(), kUnknown,
                    [](RMMouse& mouse) { return mouse.MouseGetPT().mode; });
}

JNIEXPORT void JNICALL Java_velnor_telmir_ui_RemoteVideo_setMouseMode(JNIEnv* env, jobject, jint mode)
{
    RunOn(env, "setMouseMode", CurrentMouse(), [&](RMMouse& mouse) { mouse.MouseSetMode(mode); });
}

JNIEXPORT void JNICALL Java_velnor_telmir_ui_RemoteVideo_hotPlug(JNIEnv* env, jobject)
{
    RunOn(env, "hotPlug", CurrentMouse(), [](RMMouse& mouse) { mouse.MouseHotPlug(); });
}

} // extern "C"
