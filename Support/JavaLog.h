// The delivery of one log line, for the loggers of both libraries.
#pragma once

#include "Support/Export.h"

#include <jni.h>

#include <cstdarg>

// Where a library's lines go: a method that takes an array of two strings, the level and the text. The caller
// keeps the reference alive for the call.
struct LogTarget {
    JavaVM* vm = nullptr;
    jobject object = nullptr;
    jmethodID method = nullptr;
};

// Hands the line to Java, cut to 1023 bytes, or prints it whole to standard output when the target has no
// method. `logger` is the name under which a failure to reach Java is printed. Destructors log, so it never
// throws.
void DeliverLog(const LogTarget& target, const char* logger, int level, const char* format,
                std::va_list arguments) noexcept PRINTF_LIKE(4, 0);
