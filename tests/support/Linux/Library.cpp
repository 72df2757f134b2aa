// Libraries and descriptors on Linux.
#include "tests/support/SharedLibraryCalls.h"

#include <dlfcn.h>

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

// A socket, a pipe or an anonymous inode names its kind before a colon; anything else is a file.
DescriptorKinds OpenDescriptorKinds()
{
    DescriptorKinds kinds;
    std::error_code gone;
    for (const fs::directory_entry& descriptor : fs::directory_iterator("/proc/self/fd")) {
        const std::string target = fs::read_symlink(descriptor, gone).string();
        const std::size_t colon = target.find(':');
        ++kinds[target.starts_with('/') || colon == target.npos ? "file" : target.substr(0, colon)];
    }
    return kinds;
}
