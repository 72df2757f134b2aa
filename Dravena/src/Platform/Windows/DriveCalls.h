// Every system call that the Windows drive back ends make, and no logic. A call that fails leaves its reason
// for GetLastError. The tests link a simulated machine in place of DriveCalls.cpp.
#pragma once

#include "Core/Storage/DriveHandle.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>
#include <windows.h>

// Opens an existing device, shared for reading and writing.
DriveHandle Sys_Open(const std::string& path, DWORD access);

// The three answer the number of bytes that they moved, or nothing when the call failed.
std::optional<DWORD> Sys_Control(const DriveHandle& drive, DWORD code, void* in = nullptr, DWORD inSize = 0,
                                 void* out = nullptr, DWORD outSize = 0);
std::optional<DWORD> Sys_ReadAt(const DriveHandle& drive, uint64_t offset, std::span<uint8_t> data);
std::optional<DWORD> Sys_WriteAt(const DriveHandle& drive, uint64_t offset, std::span<const uint8_t> data);

// Puts on the medium what the system and the drive still hold of the writes made through the handle.
bool Sys_Flush(const DriveHandle& drive);

// A root is a drive letter and its colon.
UINT Sys_DriveType(const std::string& root);
std::optional<std::string> Sys_DosDeviceName(const std::string& root);
bool Sys_HasFileSystem(const std::string& root);

// Every volume that the system has, whether it has a letter, is mounted in a folder or has neither, as a path
// that Sys_Open takes; nothing when they cannot all be told.
std::optional<std::vector<std::string>> Sys_Volumes();
// The path of the volume behind a root, in the same form.
std::optional<std::string> Sys_VolumeOf(const std::string& root);
