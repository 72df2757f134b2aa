// Every system call that the Linux drive back ends make, and no logic. A call that fails leaves its reason in
// errno. The tests link a simulated machine in place of DriveCalls.cpp.
#pragma once

#include "Core/Storage/DriveHandle.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <sys/types.h>
#include <vector>

DriveHandle Sys_Open(const std::string& node, int flags);
int Sys_Ioctl(const DriveHandle& drive, unsigned long request, void* argument);
ssize_t Sys_ReadAt(const DriveHandle& drive, uint64_t offset, std::span<uint8_t> data);
ssize_t Sys_WriteAt(const DriveHandle& drive, uint64_t offset, std::span<const uint8_t> data);
int Sys_Sync(const DriveHandle& drive);
int Sys_Unmount(const std::string& mountPoint);

// An exclusive lock of the open file, without waiting: it fails while another open of that file holds one, in
// this process or another, and goes with the handle.
int Sys_LockExclusively(const DriveHandle& file);

bool Sys_Exists(const std::string& path);

// The number of the block device that the path leads to; nothing for any other file.
std::optional<dev_t> Sys_BlockDeviceNumber(const std::string& path);
std::optional<dev_t> Sys_BlockDeviceNumber(const DriveHandle& drive);

// The same for a block device; for any other file, the number of the device that holds it.
std::optional<dev_t> Sys_DeviceOfFile(const std::string& path);

std::optional<std::string> Sys_ReadText(const std::string& path);

// Matching paths, and the names in a directory without "." and "..", in alphabetical order.
std::vector<std::string> Sys_Glob(const std::string& pattern);
std::optional<std::vector<std::string>> Sys_ListDirectory(const std::string& path);
