// The first step of the write-back: reading the volume as the server left it, and finding out what
// differs from the mount. The volume is hostile input. Nothing on the host is changed here.
#pragma once

#include <deque>
#include <optional>
#include <string>

#include "Core/mfapi/FolderImage.h"

// A file or folder on the volume.
struct VolumeItem {
    HostName Wanted; // The name that it is to have on the host.
    size_t Parent = kRootNode;
    size_t Depth = 0;
    DirMemBuf Entry;
    std::optional<size_t> Counterpart; // The node of RootDir with this place, kind and name, case aside.
    bool Changed = false;              // For a folder: it is new or renamed, or something below it is.
    // A file of which the server changed no more than the attributes, and so no byte.
    std::optional<uint8_t> NewAttributes;

    HostName Name;       // What it is called on the host just now; empty until the write-back knows.
    bool Staged = false; // That name is a temporary one.
};

struct Survey {
    // Item 0 is the root. Each folder comes before what it holds, and siblings stand together.
    std::deque<VolumeItem> Items;

    // Everything on the volume is among the items. Otherwise a host item that has no counterpart
    // there need not have been deleted by the server.
    bool Whole = true;
};

// Nothing when the server has partitioned or formatted the disk. Every fault is logged.
std::optional<Survey> TFATFileSystemImage_Survey(FolderImage& image);

// The path of a name within a folder of the volume, as it is to be on the host.
std::string WantedPathOf(const Survey& survey, size_t folder, const std::string& name);
