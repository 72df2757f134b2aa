// The steps of the leak witness, each a thing that the leak checker must judge rightly.
#include "LoseBlocks.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#define STEP extern "C" __attribute__((visibility("default"))) void

namespace {

// A library's thread-local variable lives in a block that the loader allocates for each thread on its first
// use; only the loader's own tables lead to it.
thread_local volatile int gThreadSlot = 0;

std::unique_ptr<char[]> gKept;

// Opens a library that the build puts beside this one.
void* OpenBeside(const char* name)
{
    Dl_info self{};
    dladdr(reinterpret_cast<void*>(&OpenBeside), &self);
    const std::string path = (std::filesystem::path(self.dli_fname).parent_path() / name).string();
    void* library = dlopen(path.c_str(), RTLD_NOW);
    if (library == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        std::exit(2);
    }
    return library;
}

} // namespace

STEP UseThreadLocal()
{
    gThreadSlot = 1;
}

STEP UseThreadLocalInAThread()
{
    std::thread([] { gThreadSlot = 2; }).join();
}

STEP KeepABlock()
{
    gKept = std::make_unique<char[]>(1000);
}

STEP Leak()
{
    LoseBlocks();
}

STEP LeakBesideThreadLocal()
{
    gThreadSlot = 3;
    LoseBlocks();
}

STEP LeakInAThread()
{
    std::thread(LoseBlocks).join();
}

STEP OpenALibraryThatLeaksAsItStarts()
{
    OpenBeside("libLeakWitnessStartup.so");
}

STEP CloseALibraryThatLeaksAsItEnds()
{
    dlclose(OpenBeside("libLeakWitnessTeardown.so"));
}
