// The hooks on Windows, which take the functions' places in the program's import table.
#include "tests/Dravena/Folder/FileCalls.h"

#include "tests/support/Windows/Imports.h"

#include <cstdlib>
#include <string_view>
#include <tuple>

namespace {

// Puts a function of its own in front of each file call that the program imports, so that a test
// can watch calls, refuse them or act around them. Install swaps the import slot and keeps the old
// address, through which Call reaches the system once the test's rules let it pass. All this
// happens during static initialization, and it covers only calls through the main module's import
// table.
template <FileCall call, typename Function>
struct Hook;

template <FileCall call, typename Result, typename... Arguments>
struct Hook<call, Result WINAPI(Arguments...)> {
    static inline Result(WINAPI* real)(Arguments...);

    static Result WINAPI Call(Arguments... arguments)
    {
        if constexpr (std::is_same_v<Result, HANDLE>) {
            // Positions in the parameters of CreateFileW, the only hooked function here that
            // returns a HANDLE.
            constexpr std::size_t kPath = 0, kRights = 1, kDisposition = 4;
            const auto given = std::tuple(arguments...);
            if (std::get<kDisposition>(given) == OPEN_EXISTING &&
                (std::get<kRights>(given) & GENERIC_READ) != 0) {
                AroundReads::Run(std::get<kPath>(given), false);
                const HANDLE opened = real(arguments...);
                // The second run may make system calls of its own, so the caller gets back the
                // error that the open left.
                const DWORD error = GetLastError();
                AroundReads::Run(std::get<kPath>(given), true);
                SetLastError(error);
                return opened;
            }
            // Allows is asked only for CREATE_NEW; other opens pass without being seen by the
            // test.
            if (std::get<kDisposition>(given) != CREATE_NEW || FileCalls::Allows(call))
                return real(arguments...);
            SetLastError(FileCalls::Refusal(ERROR_DISK_FULL));
            return INVALID_HANDLE_VALUE;
        } else {
            if (FileCalls::Allows(call))
                return (call == FileCall::Sync && !RealSyncs::Wanted()) || real(arguments...);
            SetLastError(FileCalls::Refusal(ERROR_DISK_FULL));
            return FALSE;
        }
    }

    static bool Install(std::string_view name)
    {
        ULONG_PTR* slot = ImportSlotOf(GetModuleHandleW(nullptr), name);
        if (!slot)
            std::abort();
        real = ReplaceImport(*slot, &Call);
        return true;
    }
};

// RemoveDirectoryW has the signature of DeleteFileW, and would share its hook.
struct FolderPath;

// Each signature and FileCall pair is a type with its own `real`; two functions sharing one would
// both end up calling whichever was installed last.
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

bool gVolumesShared = false;
decltype(GetFileInformationByHandleEx)* gRealInformation = nullptr;

BOOL WINAPI Information(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID buffer, DWORD size)
{
    if (kind != FileRemoteProtocolInfo || !gVolumesShared)
        return gRealInformation(file, kind, buffer, size);
    // Success with a zeroed answer makes a local file look as if it were reached over a network
    // protocol.
    ZeroMemory(buffer, size);
    return TRUE;
}

[[maybe_unused]] const bool kInformationInstalled = [] {
    ULONG_PTR* slot = ImportSlotOf(GetModuleHandleW(nullptr), "GetFileInformationByHandleEx");
    if (!slot)
        std::abort();
    gRealInformation = ReplaceImport(*slot, &Information);
    return true;
}();

} // namespace

VolumesShared::VolumesShared()
{
    // A flag and not a count: the first of two overlapping objects to go would end the effect for
    // both.
    gVolumesShared = true;
}

VolumesShared::~VolumesShared()
{
    gVolumesShared = false;
}
