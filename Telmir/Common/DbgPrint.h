// The remote console's logger. The JNI layer defines it.
#pragma once

#include "Support/Export.h"

// Hands one printf-style line to Java's dbgPrint, or to standard output while no Java object is bound. Any
// thread may call it at any time.
void _DbgPrint(int level, const char* format, ...) PRINTF_LIKE(2, 3);
