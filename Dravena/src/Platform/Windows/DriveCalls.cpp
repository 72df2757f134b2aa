// The real system calls behind the Windows drive back ends.
#include "Platform/Windows/DriveCalls.h"

#include <array>
#include <memory>

namespace {

HANDLE Native(const DriveHandle& drive)
{
    return reinterpret_cast<HANDLE>(drive.native());
}

bool Seek(const DriveHandle& drive, uint64_t offset)
{
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(offset);
    return SetFilePointerEx(Native(drive), position, nullptr, FILE_BEGIN);
}

// Asked about an empty drive, Windows would otherwise hold the thread in a dialog that asks for a disc.
class NoErrorDialogs {
public:
    NoErrorDialogs() { SetThreadErrorMode(mBefore | SEM_FAILCRITICALERRORS, nullptr); }
    NoErrorDialogs(const NoErrorDialogs&) = delete;
    ~NoErrorDialogs() { SetThreadErrorMode(mBefore, nullptr); }

private:
    const DWORD mBefore = GetThreadErrorMode();
};

struct VolumeSearchEnd {
    void operator()(HANDLE search) const { FindVolumeClose(search); }
};
using VolumeSearch = std::unique_ptr<void, VolumeSearchEnd>;

using VolumeName = std::array<wchar_t, MAX_PATH>;

// The system names a volume with a backslash at the end, which would open its root folder instead. Its names
// are made of ASCII alone.
std::optional<std::string> Openable(const VolumeName& name)
{
    std::string path;
    for (const wchar_t* c = name.data(); *c != 0; ++c) {
        if (*c > 0x7F)
            return std::nullopt;
        path += static_cast<char>(*c);
    }
    if (path.ends_with('\\'))
        path.pop_back();
    return path;
}

} // namespace

void DriveHandle::CloseNative(std::intptr_t native)
{
    CloseHandle(reinterpret_cast<HANDLE>(native));
}

DriveHandle Sys_Open(const std::string& path, DWORD access)
{
    const HANDLE handle = CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    return DriveHandle(reinterpret_cast<std::intptr_t>(handle));
}

std::optional<DWORD> Sys_Control(const DriveHandle& drive, DWORD code, void* in, DWORD inSize, void* out,
                                 DWORD outSize)
{
    DWORD returned = 0;
    if (!DeviceIoControl(Native(drive), code, in, inSize, out, outSize, &returned, nullptr))
        return std::nullopt;
    return returned;
}

std::optional<DWORD> Sys_ReadAt(const DriveHandle& drive, uint64_t offset, std::span<uint8_t> data)
{
    DWORD moved = 0;
    if (!Seek(drive, offset) ||
        !ReadFile(Native(drive), data.data(), static_cast<DWORD>(data.size()), &moved, nullptr))
        return std::nullopt;
    return moved;
}

std::optional<DWORD> Sys_WriteAt(const DriveHandle& drive, uint64_t offset, std::span<const uint8_t> data)
{
    DWORD moved = 0;
    if (!Seek(drive, offset) ||
        !WriteFile(Native(drive), data.data(), static_cast<DWORD>(data.size()), &moved, nullptr))
        return std::nullopt;
    return moved;
}

bool Sys_Flush(const DriveHandle& drive)
{
    return FlushFileBuffers(Native(drive));
}

UINT Sys_DriveType(const std::string& root)
{
    return GetDriveTypeA(root.c_str());
}

std::optional<std::string> Sys_DosDeviceName(const std::string& root)
{
    std::array<char, MAX_PATH> targets = {};
    if (QueryDosDeviceA(root.c_str(), targets.data(), targets.size()) == 0)
        return std::nullopt;
    return targets.data();
}

bool Sys_HasFileSystem(const std::string& root)
{
    const NoErrorDialogs quiet;
    std::array<char, 512> fileSystem = {};
    return GetVolumeInformationA(root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, fileSystem.data(),
                                 fileSystem.size());
}

std::optional<std::vector<std::string>> Sys_Volumes()
{
    VolumeName name = {};
    const HANDLE first = FindFirstVolumeW(name.data(), name.size());
    if (first == INVALID_HANDLE_VALUE)
        return std::nullopt;
    const VolumeSearch search(first);
    std::vector<std::string> volumes;
    do {
        const auto path = Openable(name);
        if (!path)
            return std::nullopt;
        volumes.push_back(*path);
    } while (FindNextVolumeW(search.get(), name.data(), name.size()));
    if (GetLastError() != ERROR_NO_MORE_FILES)
        return std::nullopt;
    return volumes;
}

std::optional<std::string> Sys_VolumeOf(const std::string& root)
{
    const std::wstring mountPoint(root.begin(), root.end());
    VolumeName name = {};
    if (!GetVolumeNameForVolumeMountPointW((mountPoint + L"\\").c_str(), name.data(), name.size()))
        return std::nullopt;
    return Openable(name);
}
