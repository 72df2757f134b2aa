// Joins a Server to the folder image, and keeps the errors that the image logs.
#include "tests/Dravena/Folder/LentFolder.h"

#include <cstdarg>
#include <mutex>

#include "Core/lib_VirtualStorage/Log.h"

namespace {

// Gives the server two callbacks that reach the image through the fixture's own `image` member,
// and gathers the library's messages of level 3 in one string that Logged searches. That string
// belongs to the process, not to a fixture: each new LentFolder empties it before it mounts.
std::mutex gMutex; // Guards gErrors.
std::string gErrors;

// The callbacks hold a reference to the pointer itself, which may still be null here: they see
// what Mount puts there later, and may run only while an image is mounted.
Server::Disk DiskOf(const std::shared_ptr<FolderImage>& image)
{
    const auto read = [&image](std::uint32_t first, std::uint16_t count) {
        Bytes bytes(count * kSector, 0xEE);
        if (!TFATFileSystemImage_VirtualRead(*image, bytes, first))
            throw std::runtime_error("a read failed");
        return bytes;
    };
    const auto write = [&image](std::uint32_t first, const Bytes& data) {
        if (!TFATFileSystemImage_VirtualWrite(*image, data, first))
            throw std::runtime_error("a write failed");
    };
    return {read, write};
}

} // namespace

void _DbgVMPrint(int level, const char* format, ...)
{
    // A longer message is cut to 1023 characters, and Logged cannot find what lay beyond.
    char text[1024];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);

    const std::lock_guard lock(gMutex);
    if (level == 3)
        gErrors += text;
}

LentFolder::LentFolder(const Tree& tree, Start start) : Sandbox(tree), server(DiskOf(image))
{
    // Cleared before the mount, so that the exception below carries this mount's errors alone.
    gErrors.clear();
    if (start == kMounted && Mount() != kFolderDone)
        throw std::runtime_error("the folder cannot be mounted: " + gErrors);
}

Outcome LentFolder::Client(const std::string& script) const
{
    const Outcome outcome = RunScript(folder, script);
    if (!outcome.passed())
        throw std::runtime_error("the client failed at\n" + script + "\nwith\n" + outcome.output);
    return outcome;
}

bool LentFolder::Logged(const std::string& part)
{
    const std::lock_guard lock(gMutex);
    return gErrors.find(part) != std::string::npos;
}
