// A C stream with an owner, opened by a path in UTF-8 on both platforms.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// What a user's file is opened for: to be read from its start, or to be written anew from empty (made when
// it does not exist).
enum class FileUse { Read, Rewrite };

// The one road for a path that a user gives, whatever it is opened for: only a regular file is opened, in
// binary mode, and nothing waits. A folder, a device or a pipe is refused before it is opened, so that
// neither the other end of a pipe nor a device notices, and a file is emptied only once it is known to be
// regular. On Windows a name in the device namespace, and a share's pipes and mailslots, are refused by name,
// and no server that the file lies on may act as the user. Processes that the host starts do not inherit it.
File OpenUsersFile(const std::string& path, FileUse use);

// The same road for a file that is read and written by position rather than as a stream: an existing regular
// file, opened to be read, or to be read and written. A descriptor on Linux, a HANDLE on Windows; -1 where
// the path names nothing of the kind.
std::intptr_t OpenUsersFileInPlace(const std::filesystem::path& path, bool writable);

// Takes a stream that is being written back to a position from fgetpos, and ends the file there.
bool CutStdioFileAt(std::FILE* file, const std::fpos_t& position);
