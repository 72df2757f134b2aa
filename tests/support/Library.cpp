// Loading a library, and the few other things that tests ask of the process, on both platforms.
#include "tests/support/Library.h"

#include <map>
#include <stdexcept>

namespace fs = std::filesystem;

#ifdef _WIN32
#include <windows.h>

namespace {

void* Load(const std::string& stem)
{
    return LoadLibraryW((ProgramFolder() / (stem + ".dll")).c_str());
}

void* OwnHandle()
{
    return GetModuleHandleW(nullptr);
}

void Unload(void* handle)
{
    FreeLibrary(static_cast<HMODULE>(handle));
}

void* Find(void* handle, const char* name)
{
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}

std::string LastError()
{
    return "error " + std::to_string(GetLastError());
}

} // namespace

fs::path ProgramFolder()
{
    wchar_t path[4096];
    return fs::path(path, path + GetModuleFileNameW(nullptr, path, std::size(path))).parent_path();
}

// Wine does not count a process's handles, so each possible value is tried. Only files and sockets count: the
// runtimes make events as threads happen to need them.
int OpenDescriptorCount()
{
    int count = 0;
    for (std::uintptr_t handle = 4; handle < 0x4000; handle += 4)
        count += GetFileType(reinterpret_cast<HANDLE>(handle)) != FILE_TYPE_UNKNOWN;
    return count;
}

#else
#include <dlfcn.h>

namespace {

void* Load(const std::string& stem)
{
    return dlopen((ProgramFolder() / ("lib" + stem + ".so")).c_str(), RTLD_NOW);
}

void* OwnHandle()
{
    return dlopen(nullptr, RTLD_NOW);
}

void Unload(void* handle)
{
    dlclose(handle);
}

void* Find(void* handle, const char* name)
{
    return dlsym(handle, name);
}

std::string LastError()
{
    return dlerror();
}

} // namespace

fs::path ProgramFolder()
{
    return fs::read_symlink("/proc/self/exe").parent_path();
}

int OpenDescriptorCount()
{
    return static_cast<int>(std::distance(fs::directory_iterator("/proc/self/fd"), {}));
}
#endif

Library::Library(const std::string& name)
{
    static std::map<std::string, void*> loaded;
    if (loaded[name])
        Unload(loaded[name]);
    mHandle = loaded[name] = Load(name + std::to_string(sizeof(void*) * 8));
    if (!mHandle)
        throw std::runtime_error("cannot load " + name + ": " + LastError());
}

Library Library::ThisProgram()
{
    Library program;
    program.mHandle = OwnHandle();
    return program;
}

void* Library::symbol(const std::string& name) const
{
    void* address = Find(mHandle, name.c_str());
    if (!address)
        throw std::runtime_error("not exported: " + name);
    return address;
}
