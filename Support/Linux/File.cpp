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

bool IsRegular(int descriptor)
{
    struct stat status;
    return fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
}

bool MakeReady(int descriptor, FileUse use)
{
    const int flags = fcntl(descriptor, F_GETFL);
    return IsRegular(descriptor) && flags >= 0 && fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) == 0 &&
           (use == FileUse::Read || ftruncate(descriptor, 0) == 0);
}

} // namespace

File OpenUsersFile(const std::string& path, FileUse use)
{
    // Without O_TRUNC: what turns out not to be a regular file is left as it was.
    const int access = use == FileUse::Read ? O_RDONLY : O_WRONLY | O_CREAT;
    const int descriptor = open(path.c_str(), access | kNeverWaits, 0666);
    if (descriptor < 0)
        return nullptr;
    File file(MakeReady(descriptor, use) ? fdopen(descriptor, use == FileUse::Read ? "rb" : "wb") : nullptr);
    if (!file)
        close(descriptor);
    return file;
}

std::intptr_t OpenUsersFileInPlace(const std::filesystem::path& path, bool writable)
{
    const int access = writable ? O_RDWR : O_RDONLY;
    int descriptor = open(path.c_str(), access | kNeverWaits);
    while (descriptor < 0 && errno == EINTR)
        descriptor = open(path.c_str(), access | kNeverWaits);
    if (descriptor >= 0 && !MakeReady(descriptor, FileUse::Read)) {
        close(descriptor);
        return -1;
    }
    return descriptor;
}

bool CutStdioFileAt(std::FILE* file, const std::fpos_t& position)
{
    return std::fsetpos(file, &position) == 0 && std::fflush(file) == 0 &&
           ftruncate(fileno(file), ftello(file)) == 0;
}
