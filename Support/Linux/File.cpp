// C streams on Linux, where a path is its UTF-8 bytes.
#include "Support/File.h"
#include "Support/Linux/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

namespace {

// Opening a pipe would otherwise wait for its other end, and a terminal could become the process's own. To a
// regular file neither flag makes a difference, and O_NONBLOCK is cleared again once the file is known.
constexpr int kNeverWaits = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

bool SameFile(const struct stat& one, const struct stat& other)
{
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

int OpenRetried(int at, const char* path, int flags)
{
    int descriptor = openat(at, path, flags, 0666);
    while (descriptor < 0 && errno == EINTR)
        descriptor = openat(at, path, flags, 0666);
    return descriptor;
}

struct Descriptor {
    explicit Descriptor(int opened) : number(opened) {}
    Descriptor(const Descriptor&) = delete;
    ~Descriptor()
    {
        if (number >= 0)
            close(number);
    }
    int release() { return std::exchange(number, -1); }

    int number;
};

// The entry of /proc that names a descriptor opens the very file that it holds, whatever its path names by
// now.
int OpenThrough(const Descriptor& taken, int access)
{
    char own[32];
    std::snprintf(own, sizeof own, "/proc/self/fd/%d", taken.number);
    return OpenRetried(AT_FDCWD, own, access | kNeverWaits);
}

// Made anew, and only if nothing has taken the name meanwhile: a file so made is regular.
int Made(int at, const char* name, int access)
{
    return OpenRetried(at, name, access | O_EXCL | kNeverWaits);
}

int Ready(Descriptor opened, const struct stat* taken)
{
    struct stat status;
    const int flags = fcntl(opened.number, F_GETFL);
    if (fstat(opened.number, &status) != 0 || !S_ISREG(status.st_mode) ||
        (taken && !SameFile(*taken, status)) || flags < 0 ||
        fcntl(opened.number, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return -1;
    return opened.release();
}

} // namespace

// Even a moment's open of a pipe lets a process go that waits at its other end, and closing a device can
// rewind a tape or hang up a line. A handle of O_PATH holds a file without opening it, so it is what is
// looked at and what is opened.
int OpenRegularAt(int at, const char* name, int access, bool followsLinks)
{
    const int links = followsLinks ? 0 : O_NOFOLLOW;
    const Descriptor taken(OpenRetried(at, name, O_PATH | O_CLOEXEC | links));
    if (taken.number < 0)
        return errno == ENOENT && (access & O_CREAT)
                   ? Ready(Descriptor(Made(at, name, access | links)), nullptr)
                   : -1;
    struct stat status;
    if (fstat(taken.number, &status) != 0 || !S_ISREG(status.st_mode))
        return -1;
    return Ready(Descriptor(OpenThrough(taken, access & ~O_CREAT)), &status);
}

File OpenUsersFile(const std::string& path, FileUse use)
{
    // Without O_TRUNC: a file is emptied only once it is known to be the regular file that was looked at.
    const bool reads = use == FileUse::Read;
    const int descriptor = OpenRegularAt(AT_FDCWD, path.c_str(), reads ? O_RDONLY : O_WRONLY | O_CREAT, true);
    if (descriptor < 0)
        return nullptr;
    File file((reads || ftruncate(descriptor, 0) == 0) ? fdopen(descriptor, reads ? "rb" : "wb") : nullptr);
    if (!file)
        close(descriptor);
    return file;
}

std::intptr_t OpenUsersFileInPlace(const std::filesystem::path& path, bool writable)
{
    return OpenRegularAt(AT_FDCWD, path.c_str(), writable ? O_RDWR : O_RDONLY, true);
}

bool CutStdioFileAt(std::FILE* file, const std::fpos_t& position)
{
    return std::fsetpos(file, &position) == 0 && std::fflush(file) == 0 &&
           ftruncate(fileno(file), ftello(file)) == 0;
}
