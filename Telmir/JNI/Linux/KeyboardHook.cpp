// On Linux no keys are captured, so catchLoop returns at once.
#include "Telmir/JNI/KeyCapture.h"

void RunKeyboardHook() {}

void WakeKeyboardHook() {}

void RemoveKeyboardHook() {}
