// Libraries and handles on Windows.
#include "tests/support/SharedLibraryCalls.h"

#include <windows.h>
#include <winternl.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

namespace fs = std::filesystem;

void* LoadSharedLibrary(const std::string& stem)
{
    return LoadLibraryW((ProgramFolder() / (stem + ".dll")).c_str());
}

void* OwnProgramHandle()
{
    return GetModuleHandleW(nullptr);
}

void UnloadSharedLibrary(void* handle)
{
    FreeLibrary(static_cast<HMODULE>(handle));
}

void* FindSymbol(void* handle, const char* name)
{
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}

std::string LastLoadError()
{
    return "error " + std::to_string(GetLastError());
}

fs::path ProgramFolder()
{
    wchar_t path[4096];
    return fs::path(path, path + GetModuleFileNameW(nullptr, path, std::size(path))).parent_path();
}

// Wine does not count a process's handles, so each possible value is asked for the kind of object that it
// stands for. Every kind counts, an event as much as a file, but for threads: the libraries start none, and
// the stand-ins' own end in their own time.
DescriptorKinds OpenDescriptorKinds()
{
    DescriptorKinds kinds;
    alignas(PUBLIC_OBJECT_TYPE_INFORMATION) std::array<std::byte, 1024> buffer;
    const auto& type = *reinterpret_cast<const PUBLIC_OBJECT_TYPE_INFORMATION*>(buffer.data());
    for (std::uintptr_t handle = 4; handle < 0x4000; handle += 4) {
        // A status that is not negative is a success.
        if (NtQueryObject(reinterpret_cast<HANDLE>(handle), ObjectTypeInformation, buffer.data(),
                          static_cast<ULONG>(buffer.size()), nullptr) < 0)
            continue;
        const std::wstring_view name(type.TypeName.Buffer, type.TypeName.Length / sizeof(wchar_t));
        if (name != L"Thread")
            ++kinds[std::string(name.begin(), name.end())];
    }
    return kinds;
}
