// C streams on Linux, where a path is its UTF-8 bytes.
#include "Support/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

File OpenStdioFile(const std::string& path, const std::string& mode)
{
    return File(std::fopen(path.c_str(), (mode + 'e').c_str()));
}

File OpenRegularFileToRead(const std::string& path)
{
    // Opening a pipe would otherwise wait for a writer. To a regular file the flag makes no difference.
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (descriptor < 0)
        return nullptr;
    struct stat status;
    const bool regular = fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
    File file(regular ? fdopen(descriptor, "rb") : nullptr);
    if (!file)
        close(descriptor);
    return file;
}

bool CutStdioFileAt(std::FILE* file, const std::fpos_t& position)
{
    return std::fsetpos(file, &position) == 0 && std::fflush(file) == 0 &&
           ftruncate(fileno(file), ftello(file)) == 0;
}
