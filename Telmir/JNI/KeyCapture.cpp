// The natives that steer the capture of the Windows keys.
#include "Telmir/JNI/KeyCapture.h"

#include "Support/Jni.h"

std::atomic<bool> filterFlag = false;
std::atomic<bool> catchKey = true;

extern "C" {

JNIEXPORT void JNICALL Java_velnor_telmir_ui_RemoteVideo_catchLoop(JNIEnv* env, jobject)
{
    RunNative(env, RunKeyboardHook);
}

JNIEXPORT void JNICALL Java_velnor_telmir_ui_RemoteVideo_doCatch(JNIEnv*, jobject, jint on)
{
    filterFlag = on != 0;
}

JNIEXPORT void JNICALL Java_velnor_telmir_ui_RemoteVideo_stopCatch(JNIEnv* env, jobject)
{
    catchKey = false;
    RunNative(env, WakeKeyboardHook);
}

} // extern "C"
