// C streams on Windows, where only the wide functions reach every name.
#include "Support/File.h"

#include "Support/Windows/WidePath.h"

#include <algorithm>
#include <fcntl.h>
#include <io.h>
#include <string_view>
#include <windows.h>

namespace {

constexpr std::wstring_view kLongPrefix = LR"(\\?\)";
constexpr std::wstring_view kSharePrefix = LR"(\\?\UNC\)";

// Opening a share's pipe connects to whatever server listens there, on another machine or, as
// \\localhost\pipe\name, on this one; a mailslot is no file either.
constexpr std::wstring_view kDeviceShares[] = {L"pipe", L"mailslot"};

constexpr DWORD kOpenFlags = FILE_ATTRIBUTE_NORMAL | kNoServerActsAsTheUser;

bool IsDriveLetter(wchar_t letter)
{
    return (letter >= L'a' && letter <= L'z') || (letter >= L'A' && letter <= L'Z');
}

wchar_t Lower(wchar_t letter)
{
    return letter >= L'A' && letter <= L'Z' ? static_cast<wchar_t>(letter - L'A' + L'a') : letter;
}

// The share of \\?\UNC\host\share\..., in any case, and without the dots and blanks that the server may
// trim from it.
bool IsDeviceShare(std::wstring_view hostAndPath)
{
    const size_t afterHost = hostAndPath.find(L'\\');
    if (afterHost == std::wstring_view::npos)
        return false;
    std::wstring_view share = hostAndPath.substr(afterHost + 1);
    share = share.substr(0, share.find(L'\\'));
    while (!share.empty() && (share.back() == L'.' || share.back() == L' '))
        share.remove_suffix(1);
    return std::ranges::any_of(kDeviceShares, [&](std::wstring_view device) {
        return std::ranges::equal(share, device,
                                  [](wchar_t one, wchar_t other) { return Lower(one) == other; });
    });
}

// A user's file lies on a drive, as \\?\C:\..., or on a share. Every other full form, as \\?\NUL,
// \\?\pipe\name, \\?\COM1 or the volume \\?\C:, names a device, which opening could already set to work;
// so do a share's pipes and mailslots.
bool NamesFileOnVolume(std::wstring_view full)
{
    if (full.starts_with(kSharePrefix))
        return full.size() > kSharePrefix.size() && !IsDeviceShare(full.substr(kSharePrefix.size()));
    if (!full.starts_with(kLongPrefix))
        return false;
    const std::wstring_view rest = full.substr(kLongPrefix.size());
    return rest.size() >= 3 && IsDriveLetter(rest[0]) && rest[1] == L':' && rest[2] == L'\\';
}

} // namespace

std::wstring LongFormOfUsersPath(const wchar_t* path)
{
    std::wstring full = LongFormOf(path);
    return NamesFileOnVolume(full) ? full : std::wstring();
}

namespace {

bool MakeReady(HANDLE handle, FileUse use)
{
    BY_HANDLE_FILE_INFORMATION information;
    return GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &information) &&
           !(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
           (use == FileUse::Read || SetEndOfFile(handle));
}

} // namespace

File OpenUsersFile(const std::string& path, FileUse use)
{
    const std::wstring full = LongFormOfUsersPath(ToWide(path).c_str());
    if (full.empty())
        return nullptr;
    const bool reads = use == FileUse::Read;
    // Shared as fopen shares. OPEN_ALWAYS and not CREATE_ALWAYS: what is not a regular file is left as it
    // was. Writing alone grants no right to read the attributes that tell a folder.
    const DWORD access = reads ? GENERIC_READ : GENERIC_WRITE | FILE_READ_ATTRIBUTES;
    const HANDLE handle = CreateFileW(full.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      reads ? OPEN_EXISTING : OPEN_ALWAYS, kOpenFlags, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return nullptr;
    const int descriptor =
        MakeReady(handle, use)
            ? _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY | (reads ? _O_RDONLY : _O_WRONLY))
            : -1;
    if (descriptor < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    File file(_fdopen(descriptor, reads ? "rb" : "wb"));
    if (!file)
        _close(descriptor);
    return file;
}

std::intptr_t OpenUsersFileInPlace(const std::filesystem::path& path, bool writable)
{
    const std::wstring full = LongFormOfUsersPath(path.c_str());
    if (full.empty())
        return -1;
    const DWORD access = writable ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
    const HANDLE handle = CreateFileW(full.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, kOpenFlags, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return -1;
    if (!MakeReady(handle, FileUse::Read)) {
        CloseHandle(handle);
        return -1;
    }
    return reinterpret_cast<std::intptr_t>(handle);
}

bool CutStdioFileAt(std::FILE* file, const std::fpos_t& position)
{
    return std::fsetpos(file, &position) == 0 &&
           SetEndOfFile(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))));
}
