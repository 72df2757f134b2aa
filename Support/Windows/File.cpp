// C streams on Windows, where only the wide functions reach every name.
#include "Support/File.h"

#include "Support/Windows/WidePath.h"

#include <io.h>
#include <windows.h>

File OpenStdioFile(const std::string& path, const std::string& mode)
{
    return File(_wfopen(LongFormOf(ToWide(path).c_str()).c_str(), ToWide(mode + 'N').c_str()));
}

bool CutStdioFileAt(std::FILE* file, const std::fpos_t& position)
{
    return std::fsetpos(file, &position) == 0 &&
           SetEndOfFile(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))));
}
