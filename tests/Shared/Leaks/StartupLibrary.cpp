// A library whose static initialiser leaks, so that the leak is made as the loader starts the library.
#include "LoseBlocks.h"

namespace {

const struct Startup {
    Startup() { LoseBlocks(); }
} gStartup;

} // namespace
