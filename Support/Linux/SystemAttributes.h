// The attributes behind Support/Export.h on Linux.
#pragma once

#define SYSTEM_EXPORT __attribute__((visibility("default")))
#define SYSTEM_PRINTF printf
