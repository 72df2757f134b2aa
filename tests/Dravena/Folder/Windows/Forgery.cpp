// A Windows file's identity: the serial number of its volume and its file number. Names are UTF-16.
#include "tests/Dravena/Folder/Forgery.h"

#include <windows.h>

Bytes IdentityOf(const std::filesystem::path& path)
{
    const HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    BY_HANDLE_FILE_INFORMATION status = {};
    const bool examined = file != INVALID_HANDLE_VALUE && GetFileInformationByHandle(file, &status);
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    if (!examined)
        throw std::runtime_error("cannot examine " + path.string());
    return Le64(status.dwVolumeSerialNumber) +
           Le64(std::uint64_t{status.nFileIndexHigh} << 32 | status.nFileIndexLow) + Le64(0);
}

Bytes NameField(const std::string& name)
{
    Bytes units;
    for (const char letter : name)
        units += Le16(static_cast<std::uint8_t>(letter));
    return Le32(static_cast<std::uint32_t>(units.size())) + units;
}

// A new file takes the list of its folder.
NewFilesArePrivate::NewFilesArePrivate() = default;

NewFilesArePrivate::~NewFilesArePrivate() = default;
