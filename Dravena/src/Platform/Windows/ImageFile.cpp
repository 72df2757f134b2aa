// The system calls behind ImageFile on Windows.
#include "Platform/ImageFile.h"

#include "Support/Text.h"
#include "Support/Windows/WidePath.h"

#include <windows.h>

#include <algorithm>

namespace {

HANDLE NativeOf(ImageFile::Handle handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

// On a synchronous handle an OVERLAPPED only says where the transfer starts.
OVERLAPPED PositionAt(std::uint64_t offset)
{
    OVERLAPPED position = {};
    position.Offset = static_cast<DWORD>(offset);
    position.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return position;
}

DWORD OneCallOf(std::size_t size)
{
    return static_cast<DWORD>(std::min<std::size_t>(size, MAXDWORD));
}

} // namespace

std::string PathToUtf8(const HostChar* path)
{
    const std::wstring_view units = path;
    return ToUtf8(std::u16string(units.begin(), units.end()));
}

// In the long form, as the folder's files are, a path may be as long as the operator's own programs allow.
ImageFile ImageFile::Open(const HostChar* path, Access access)
{
    const DWORD rights = access == Access::ReadWrite ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
    const HANDLE file = CreateFileW(LongFormOf(path).c_str(), rights, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    return ImageFile(reinterpret_cast<Handle>(file), access);
}

std::optional<std::uint64_t> ImageFile::Size() const
{
    LARGE_INTEGER size = {};
    if (!GetFileSizeEx(NativeOf(mHandle), &size))
        return std::nullopt;
    return static_cast<std::uint64_t>(size.QuadPart);
}

bool ImageFile::Sync() const
{
    return FlushFileBuffers(NativeOf(mHandle));
}

// A lock covers a range beyond anything a file holds, and goes with its handle or its process.
constexpr std::uint64_t kMarkOffset = INT64_MAX - 1;

bool ImageFile::MarkInUse() const
{
    OVERLAPPED at = PositionAt(kMarkOffset);
    return LockFileEx(NativeOf(mHandle), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at);
}

bool ImageFile::IsMarkedInUse() const
{
    OVERLAPPED at = PositionAt(kMarkOffset);
    if (!LockFileEx(NativeOf(mHandle), LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
        return true;
    at = PositionAt(kMarkOffset);
    UnlockFileEx(NativeOf(mHandle), 0, 1, 0, &at);
    return false;
}

std::optional<std::size_t> ImageFile::ReadOnce(std::uint64_t offset, std::span<std::uint8_t> into) const
{
    OVERLAPPED position = PositionAt(offset);
    DWORD count = 0;
    if (!ReadFile(NativeOf(mHandle), into.data(), OneCallOf(into.size()), &count, &position) &&
        GetLastError() != ERROR_HANDLE_EOF)
        return std::nullopt;
    return count;
}

std::optional<std::size_t> ImageFile::WriteOnce(std::uint64_t offset,
                                                std::span<const std::uint8_t> data) const
{
    OVERLAPPED position = PositionAt(offset);
    DWORD count = 0;
    if (!WriteFile(NativeOf(mHandle), data.data(), OneCallOf(data.size()), &count, &position))
        return std::nullopt;
    return count;
}

void ImageFile::Release(Handle handle)
{
    CloseHandle(NativeOf(handle));
}
