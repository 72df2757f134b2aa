// Libraries and descriptors on Linux.
#include "tests/support/SharedLibraryCalls.h"

#include <dlfcn.h>

#include <iterator>

namespace fs = std::filesystem;

void* LoadSharedLibrary(const std::string& stem)
{
    return dlopen((ProgramFolder() / ("lib" + stem + ".so")).c_str(), RTLD_NOW);
}

void* OwnProgramHandle()
{
    return dlopen(nullptr, RTLD_NOW);
}

void UnloadSharedLibrary(void* handle)
{
    dlclose(handle);
}

void* FindSymbol(void* handle, const char* name)
{
    return dlsym(handle, name);
}

std::string LastLoadError()
{
    return dlerror();
}

fs::path ProgramFolder()
{
    return fs::read_symlink("/proc/self/exe").parent_path();
}

int OpenDescriptorCount()
{
    return static_cast<int>(std::distance(fs::directory_iterator("/proc/self/fd"), {}));
}
