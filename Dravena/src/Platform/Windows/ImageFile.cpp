// The system calls behind ImageFile on Windows.
#include "Platform/ImageFile.h"

#include "Support/File.h"
#include "Support/Text.h"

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

ImageFile ImageFile::Open(const HostChar* path, Access access)
{
    return ImageFile(OpenUsersFileInPlace(path, access == Access::ReadWrite), access);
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
