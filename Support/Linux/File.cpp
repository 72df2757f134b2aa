// Opening a C stream on Linux, where a path is its UTF-8 bytes.
#include "Support/File.h"

File OpenStdioFile(const std::string& path, const std::string& mode)
{
    return File(std::fopen(path.c_str(), (mode + 'e').c_str()));
}
