// The delivery of one log line, for the loggers of both libraries.
#pragma once

#include "Support/Export.h"

#include <jni.h>

#include <cstdarg>
#include <memory>

// Where a library's lines go: a method that takes an array of two strings, the level and the text. `keeper`
// keeps the reference alive for as long as a line that waits may need it; without one, the caller keeps it
// alive for the call.
struct LogTarget {
    JavaVM* vm = nullptr;
    jobject object = nullptr;
    jmethodID method = nullptr;
    std::shared_ptr<const void> keeper;
};

// Hands the line to Java, cut to 1023 bytes, or prints it whole to standard output when the target has no
// method. `logger` is the name under which a failure to reach Java is printed. A thread that holds one of the
// libraries' locks (Support/Lock.h) says it only once it holds none, to the same target, and a line that Java
// causes while it hears those comes after them. Destructors log, so it never throws.
void DeliverLog(const LogTarget& target, const char* logger, int level, const char* format,
                std::va_list arguments) noexcept PRINTF_LIKE(4, 0);
