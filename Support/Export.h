// How functions are marked for the linker and the compiler.
#pragma once

#include "SystemAttributes.h"

// A C function that an integrator may call in the shared library. Natives use JNIEXPORT instead.
#define INTEGRATOR_API extern "C" SYSTEM_EXPORT

// Has the compiler check a printf-style function's arguments against its format.
#define PRINTF_LIKE(formatIndex, firstArgument)                                                              \
    __attribute__((format(SYSTEM_PRINTF, formatIndex, firstArgument)))
