// The Win32 lock and thread functions, which on Windows are the system's own.
#pragma once

#include <windows.h>
