// A folder in a sandbox, lent straight to a Server. It also stands in for the library's logger.
#pragma once

#include "Core/mfapi/FolderImage.h"
#include "tests/Dravena/Folder/Server.h"

class LentFolder : public Sandbox {
public:
    enum Start { kMounted, kNotYetMounted };

    // Throws when the folder is to be mounted and cannot be.
    explicit LentFolder(const Tree& tree = {}, Start start = kMounted);

    int Mount() { return Folder_CreateImageFromPath(0, folder.c_str(), image); }
    int Unmount() { return Folder_RemoveImage(std::move(image)); }

    // Runs a script in the folder, as the operator would.
    Outcome Client(const std::string& script) const;

    // Empty when the folder holds this and nothing else.
    std::string DiffersFrom(const Tree& expected) const { return Differences(TreeOf(folder), expected); }

    // Whether an error that mentions this has been logged since the folder was made.
    static bool Logged(const std::string& part);

    std::shared_ptr<FolderImage> image;
    Server server;
};
