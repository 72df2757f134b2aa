// The library's logger, which the JNI layer defines. No credential or key is ever handed to it.
#pragma once

#include "Support/Export.h"

enum : int {
    VMLOG_SIZE = 0,
    VMLOG_TRACE = 1,
    VMLOG_ERROR = 3,
    VMLOG_RESULT = 7,
};

// Hands one line to Java's dbgVMPrint, or to standard output while Java has not registered it.
void _DbgVMPrint(int level, const char* format, ...) PRINTF_LIKE(2, 3);
