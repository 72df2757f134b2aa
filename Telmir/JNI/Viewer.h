// The Java RemoteVideo object, as the JNI layer calls it. The calls that the lower rooms make are declared in
// Common/Callbacks.h and Common/DbgPrint.h.
#pragma once

#include <jni.h>

// Looks the callbacks up on `type`, and makes the object the target of the logger and of every callback. A
// call that is under way on another thread keeps the earlier target alive until it is over.
void BindViewer(JNIEnv* env, jobject remoteVideo, jclass type);
void ReleaseViewer();

// These two go to the object on which the running native was called.
void CallChangeResolution(JNIEnv* env, jobject self, int width, int height);
void CallErrorHandler(JNIEnv* env, jobject self, int code);

// Tells Java of a Windows key that the hook has kept from the local desktop.
void CallGenKeyEvent(bool pressed);
