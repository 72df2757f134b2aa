// A program for the leak checker to judge: it opens a library, as the tests open Telmir and Dravena, and
// calls one of its steps. LeakCheckTest runs it under the settings of the sanitized tests.
#include <dlfcn.h>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s LIBRARY STEP\n", argv[0]);
        return 2;
    }
    void* library = dlopen(argv[1], RTLD_NOW);
    if (library == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    const auto step = reinterpret_cast<void (*)()>(dlsym(library, argv[2]));
    if (step == nullptr) {
        std::fprintf(stderr, "no step %s\n", argv[2]);
        return 2;
    }
    step();
    return 0;
}
