// Where the library's log lines go.
#pragma once

#include <jni.h>

// From here on the lines go to the object's dbgVMPrint, or to standard output when it has none.
void BindLogger(JNIEnv* env, jobject object, jclass type);
void UnbindLogger();
