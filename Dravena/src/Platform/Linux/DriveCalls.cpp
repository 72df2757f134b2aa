// The real system calls behind the Linux drive back ends.
#include "Platform/Linux/DriveCalls.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <glob.h>
#include <memory>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int Descriptor(const DriveHandle& drive)
{
    return static_cast<int>(drive.native());
}

} // namespace

void DriveHandle::CloseNative(std::intptr_t native)
{
    close(static_cast<int>(native));
}

DriveHandle Sys_Open(const std::string& node, int flags)
{
    return DriveHandle(TEMP_FAILURE_RETRY(open(node.c_str(), flags | O_CLOEXEC)));
}

int Sys_Ioctl(const DriveHandle& drive, unsigned long request, void* argument)
{
    return ioctl(Descriptor(drive), request, argument);
}

ssize_t Sys_ReadAt(const DriveHandle& drive, uint64_t offset, std::span<uint8_t> data)
{
    return TEMP_FAILURE_RETRY(pread(Descriptor(drive), data.data(), data.size(), static_cast<off_t>(offset)));
}

ssize_t Sys_WriteAt(const DriveHandle& drive, uint64_t offset, std::span<const uint8_t> data)
{
    return TEMP_FAILURE_RETRY(
        pwrite(Descriptor(drive), data.data(), data.size(), static_cast<off_t>(offset)));
}

int Sys_Sync(const DriveHandle& drive)
{
    return fsync(Descriptor(drive));
}

int Sys_Unmount(const std::string& mountPoint)
{
    return umount2(mountPoint.c_str(), 0);
}

int Sys_LockExclusively(const DriveHandle& file)
{
    return TEMP_FAILURE_RETRY(flock(Descriptor(file), LOCK_EX | LOCK_NB));
}

bool Sys_Exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

std::optional<dev_t> Sys_BlockDeviceNumber(const std::string& path)
{
    struct stat status = {};
    if (stat(path.c_str(), &status) != 0 || !S_ISBLK(status.st_mode))
        return std::nullopt;
    return status.st_rdev;
}

std::optional<dev_t> Sys_BlockDeviceNumber(const DriveHandle& drive)
{
    struct stat status = {};
    if (fstat(Descriptor(drive), &status) != 0 || !S_ISBLK(status.st_mode))
        return std::nullopt;
    return status.st_rdev;
}

std::optional<dev_t> Sys_DeviceOfFile(const std::string& path)
{
    struct stat status = {};
    if (stat(path.c_str(), &status) != 0)
        return std::nullopt;
    return S_ISBLK(status.st_mode) ? status.st_rdev : status.st_dev;
}

std::optional<std::string> Sys_ReadText(const std::string& path)
{
    const std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "re"), std::fclose);
    if (!file)
        return std::nullopt;
    std::string text;
    std::array<char, 4096> piece;
    while (const size_t count = std::fread(piece.data(), 1, piece.size(), file.get()))
        text.append(piece.data(), count);
    if (std::ferror(file.get()))
        return std::nullopt;
    return text;
}

std::vector<std::string> Sys_Glob(const std::string& pattern)
{
    glob_t found = {};
    const std::unique_ptr<glob_t, void (*)(glob_t*)> owner(&found, globfree);
    if (glob(pattern.c_str(), 0, nullptr, &found) != 0)
        return {};
    return {found.gl_pathv, found.gl_pathv + found.gl_pathc};
}

std::optional<std::vector<std::string>> Sys_ListDirectory(const std::string& path)
{
    const std::unique_ptr<DIR, int (*)(DIR*)> directory(opendir(path.c_str()), closedir);
    if (!directory)
        return std::nullopt;
    std::vector<std::string> names;
    while (const dirent* entry = readdir(directory.get())) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    std::ranges::sort(names);
    return names;
}
