// Comes between the program and the system calls that the folder image makes, so that a test can look
// at the folder before each of them, or have it fail as on a full disk. No sync is carried out unless a
// test asks for it: few tests could tell, and on a busy disk each takes long.
#pragma once

#include <filesystem>
#include <functional>

// A folder is synced only on Linux.
enum class FileCall { Create, Read, Write, Sync, SyncFolder, Rename, Delete, Measure };

// Whether a call changes what is on the disk.
inline bool Changes(FileCall call)
{
    return call != FileCall::Read && call != FileCall::Measure;
}

class FileCalls {
public:
    // `allow` is asked before every call, but for its own. A refused Measure finds no free space, and
    // any other refused call fails with `error`, the platform's code for it, or else as on a full disk.
    explicit FileCalls(std::function<bool(FileCall)> allow, int error = 0);
    FileCalls(const FileCalls&) = delete;
    ~FileCalls();

    // For each platform's hooks.
    static bool Allows(FileCall call);
    static int Refusal(int fullDisk);
};

// While one lives, `around` runs right before and right after each open of an existing item for reading
// its bytes, with the name or path that the open was given; but not around the opens that it makes itself.
class AroundReads {
public:
    using Around = std::function<void(const std::filesystem::path& name, bool opened)>;
    explicit AroundReads(Around around);
    AroundReads(const AroundReads&) = delete;
    ~AroundReads();

    // For each platform's hooks.
    static void Run(const std::filesystem::path& name, bool opened);
};

// While one lives, the syncs that are allowed reach the system.
class RealSyncs {
public:
    RealSyncs();
    RealSyncs(const RealSyncs&) = delete;
    ~RealSyncs();

    // For each platform's hooks.
    static bool Wanted();
};

// On Windows, while one lives, every file seems to lie on another machine's share.
class VolumesShared {
public:
    VolumesShared();
    VolumesShared(const VolumesShared&) = delete;
    ~VolumesShared();
};

// On Linux, while one lives, the file system seems to keep no birth times, as some do not.
class BirthTimesUnkept {
public:
    BirthTimesUnkept();
    BirthTimesUnkept(const BirthTimesUnkept&) = delete;
    ~BirthTimesUnkept();
};
