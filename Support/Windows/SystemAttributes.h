// The attributes behind Support/Export.h on Windows, where the libraries carry a standard printf of their
// own.
#pragma once

#define SYSTEM_EXPORT __declspec(dllexport)
#define SYSTEM_PRINTF gnu_printf
