// C streams on Windows, where only the wide functions reach every name.
#include "Support/File.h"

#include "Support/Windows/WidePath.h"

#include <io.h>
#include <sys/stat.h>
#include <windows.h>

File OpenStdioFile(const std::string& path, const std::string& mode)
{
    return File(_wfopen(LongFormOf(ToWide(path).c_str()).c_str(), ToWide(mode + 'N').c_str()));
}

File OpenRegularFileToRead(const std::string& path)
{
    File file = OpenStdioFile(path, "rb");
    struct _stat64 status;
    if (file && (_fstat64(_fileno(file.get()), &status) != 0 || (status.st_mode & _S_IFMT) != _S_IFREG))
        file.reset();
    return file;
}

bool CutStdioFileAt(std::FILE* file, const std::fpos_t& position)
{
    return std::fsetpos(file, &position) == 0 &&
           SetEndOfFile(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))));
}
