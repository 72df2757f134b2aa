// A C stream with an owner, opened by a path in UTF-8 on both platforms.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// As fopen. Processes that the host starts do not inherit the file.
File OpenStdioFile(const std::string& path, const std::string& mode);

// As OpenStdioFile with "rb", for a regular file only: a folder, a device or a pipe is not opened, and not
// waited for.
File OpenRegularFileToRead(const std::string& path);

// Takes a stream that is being written back to a position from fgetpos, and ends the file there.
bool CutStdioFileAt(std::FILE* file, const std::fpos_t& position);
