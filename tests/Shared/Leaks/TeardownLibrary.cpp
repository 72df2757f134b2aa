// A library whose static destructor leaks, so that the leak is made as the loader unloads the library.
#include "LoseBlocks.h"

namespace {

const struct Teardown {
    ~Teardown() { LoseBlocks(); }
} gTeardown;

} // namespace
