// The files that a folder image keeps for as long as it is lent or written back.
#pragma once

#include <string>

#include "Core/mfapi/HostFiles.h"

// Open while it exists, and deleted with its owner, wherever the current directory is by then.
class WorkFile : public ImageFile {
public:
    WorkFile() = default;
    WorkFile(const WorkFile&) = delete;
    WorkFile& operator=(const WorkFile&) = delete;
    ~WorkFile();

    // Makes a new file in `folder` for the owner only, with a number behind the name when that is taken,
    // and marks it in use where the file system can.
    bool Create(const HostFolder& folder, const std::string& name);

    const HostFolder& folder() const { return mFolder; }
    const HostName& name() const { return mName; }
    const FileInfo& info() const { return mInfo; }
    bool marked() const { return mMarked; }

    // Whether a host item is a work file of any device.
    static bool IsOne(const HostName& name, const FileInfo& info);

private:
    HostFolder mFolder;
    HostName mName;
    FileInfo mInfo;
    bool mMarked = false;
};
