// Opening a C stream on Windows, where only the wide functions reach every name.
#include "Support/File.h"

#include "Support/Windows/WidePath.h"

File OpenStdioFile(const std::string& path, const std::string& mode)
{
    return File(_wfopen(ToWide(path).c_str(), ToWide(mode + 'N').c_str()));
}
