// C streams on Linux, where a path is its UTF-8 bytes.
#include "Support/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Opening a pipe would otherwise wait for its other end, and a terminal could become the process's own. To a
// regular file neither flag makes a difference, and O_NONBLOCK is cleared again once the file is known.
constexpr int kNeverWaits = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

bool IsRegular(const struct stat& status)
{
    return S_ISREG(status.st_mode);
}

bool SameFile(const struct stat& one, const struct stat& other)
{
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

int OpenRetried(const char* path, int flags)
{
    int descriptor = open(path, flags, 0666);
    while (descriptor < 0 && errno == EINTR)
        descriptor = open(path, flags, 0666);
    return descriptor;
}

// Even a moment's open of a pipe lets a process go that waits at its other end, and closing a device can
// rewind a tape or hang up a line. So what the path names is looked at first, and only a regular file is
// opened; the descriptor must then be that very file, in case the path was changed in between. A path that
// names nothing is made only where `access` asks for it, and only if nothing has taken its place meanwhile.
int OpenRegular(const char* path, int access)
{
    struct stat named;
    const bool exists = stat(path, &named) == 0;
    if (exists ? !IsRegular(named) : errno != ENOENT || !(access & O_CREAT))
        return -1;
    const int descriptor = OpenRetried(path, access | kNeverWaits | (exists ? 0 : O_EXCL));
    if (descriptor < 0)
        return -1;
    struct stat opened;
    const int flags = fcntl(descriptor, F_GETFL);
    if (fstat(descriptor, &opened) != 0 || !IsRegular(opened) || (exists && !SameFile(named, opened)) ||
        flags < 0 || fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(descriptor);
        return -1;
    }
    return descriptor;
}

} // namespace

File OpenUsersFile(const std::string& path, FileUse use)
{
    // Without O_TRUNC: a file is emptied only once it is known to be the regular file that was looked at.
    const bool reads = use == FileUse::Read;
    const int descriptor = OpenRegular(path.c_str(), reads ? O_RDONLY : O_WRONLY | O_CREAT);
    if (descriptor < 0)
        return nullptr;
    File file((reads || ftruncate(descriptor, 0) == 0) ? fdopen(descriptor, reads ? "rb" : "wb") : nullptr);
    if (!file)
        close(descriptor);
    return file;
}

std::intptr_t OpenUsersFileInPlace(const std::filesystem::path& path, bool writable)
{
    return OpenRegular(path.c_str(), writable ? O_RDWR : O_RDONLY);
}

bool CutStdioFileAt(std::FILE* file, const std::fpos_t& position)
{
    return std::fsetpos(file, &position) == 0 && std::fflush(file) == 0 &&
           ftruncate(fileno(file), ftello(file)) == 0;
}
