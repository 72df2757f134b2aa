// The hooks on Windows, which take the functions' places in the program's import table.
#include "tests/Dravena/Folder/FileCalls.h"

#include <windows.h>

#include <cstddef>
#include <cstdlib>
#include <string_view>
#include <tuple>

namespace {

// The slot through which the program calls an imported function.
ULONG_PTR& ImportOf(std::string_view name)
{
    const auto base = reinterpret_cast<char*>(GetModuleHandleW(nullptr));
    const auto headers =
        reinterpret_cast<IMAGE_NT_HEADERS*>(base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const DWORD imports = headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;
    for (auto library = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports); library->Name;
         ++library) {
        auto slot = reinterpret_cast<ULONG_PTR*>(base + library->FirstThunk);
        for (auto entry = reinterpret_cast<ULONG_PTR*>(base + library->OriginalFirstThunk); *entry;
             ++entry, ++slot)
            if (!IMAGE_SNAP_BY_ORDINAL(*entry) &&
                name == base + *entry + offsetof(IMAGE_IMPORT_BY_NAME, Name))
                return *slot;
    }
    std::abort();
}

template <FileCall call, typename Function>
struct Hook;

template <FileCall call, typename Result, typename... Arguments>
struct Hook<call, Result WINAPI(Arguments...)> {
    static inline Result(WINAPI* real)(Arguments...);

    static Result WINAPI Call(Arguments... arguments)
    {
        if constexpr (std::is_same_v<Result, HANDLE>) {
            constexpr std::size_t kDisposition = 4;
            if (std::get<kDisposition>(std::tuple(arguments...)) != CREATE_NEW || FileCalls::Allows(call))
                return real(arguments...);
            SetLastError(ERROR_DISK_FULL);
            return INVALID_HANDLE_VALUE;
        } else {
            if (FileCalls::Allows(call))
                return (call == FileCall::Sync && !RealSyncs::Wanted()) || real(arguments...);
            SetLastError(ERROR_DISK_FULL);
            return FALSE;
        }
    }

    static bool Install(std::string_view name)
    {
        ULONG_PTR& slot = ImportOf(name);
        DWORD protection = 0;
        VirtualProtect(&slot, sizeof slot, PAGE_READWRITE, &protection);
        real = reinterpret_cast<decltype(real)>(slot);
        slot = reinterpret_cast<ULONG_PTR>(&Call);
        return true;
    }
};

// RemoveDirectoryW has the signature of DeleteFileW, and would share its hook.
struct FolderPath;

[[maybe_unused]] const bool kInstalled[] = {
    Hook<FileCall::Create, decltype(CreateFileW)>::Install("CreateFileW"),
    Hook<FileCall::Create, decltype(CreateDirectoryW)>::Install("CreateDirectoryW"),
    Hook<FileCall::Read, decltype(ReadFile)>::Install("ReadFile"),
    Hook<FileCall::Write, decltype(WriteFile)>::Install("WriteFile"),
    Hook<FileCall::Sync, decltype(FlushFileBuffers)>::Install("FlushFileBuffers"),
    Hook<FileCall::Rename, decltype(MoveFileExW)>::Install("MoveFileExW"),
    Hook<FileCall::Delete, decltype(DeleteFileW)>::Install("DeleteFileW"),
    Hook<FileCall::Delete, BOOL WINAPI(FolderPath*)>::Install("RemoveDirectoryW"),
    Hook<FileCall::Measure, decltype(GetDiskFreeSpaceExW)>::Install("GetDiskFreeSpaceExW"),
};

} // namespace
