// C streams on Linux, where a path is its UTF-8 bytes.
#include "Support/File.h"

#include <unistd.h>

File OpenStdioFile(const std::string& path, const std::string& mode)
{
    return File(std::fopen(path.c_str(), (mode + 'e').c_str()));
}

bool CutStdioFileAt(std::FILE* file, const std::fpos_t& position)
{
    return std::fsetpos(file, &position) == 0 && std::fflush(file) == 0 &&
           ftruncate(fileno(file), ftello(file)) == 0;
}
