// All that the folder image does to the client's file system. Each platform defines it in its own
// HostFiles.cpp. Every operation takes one name within one folder, and none follows a link.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Core/mfapi/Directory.h"
#include "Platform/ImageFile.h"

using HostName = std::basic_string<HostChar>;

constexpr uint32_t kMegabyte = 1024 * 1024;

enum class HostResult {
    Done,
    Missing, // Nothing of the kind that was asked for has that name.
    Taken,   // The name is in use, or the folder still holds something.
    Failed,
};

template <typename Value>
struct HostOutcome {
    HostResult result = HostResult::Failed;
    Value value{};

    bool done() const { return result == HostResult::Done; }
};

enum class HostKind { File, Folder, Other };

// What tells an item from every other, also from one that later takes its freed number: the volume, the
// item on it, and the moment it was made, where the file system keeps that (0 where it does not).
struct HostIdentity {
    uint64_t volume = 0;
    uint64_t item = 0;
    int64_t born = 0;

    auto operator<=>(const HostIdentity&) const = default;

    // Whether no other item can ever have it, even once this one is gone.
    bool isLasting() const;
};

// Whether the host hands the numbers of items on this volume out again never, not even once they are freed.
bool Main_ItemNumbersLast(uint64_t volume);

inline bool HostIdentity::isLasting() const
{
    return born != 0 || Main_ItemNumbersLast(volume);
}

struct FileInfo {
    HostKind Kind = HostKind::Other;
    uint32_t Attr = 0;
    uint64_t Size = 0;
    uint32_t Links = 0;
    HostIdentity Identity;

    // In the platform's own units. `Changed` also moves when the item is replaced or its times are set.
    int64_t Created = 0, Accessed = 0, Written = 0, Changed = 0;
};

struct HostListing {
    HostName Name;
    std::u16string DosName; // The file system's own short name, where it has one.
};

// Who may do what with an item, in the platform's own terms.
struct HostPermissions {
    uint32_t mode = 0;
    std::optional<std::pair<uint32_t, uint32_t>> ownerAndGroup;
    std::vector<uint8_t> accessList;
};

class HostFolder {
public:
    struct Place; // What the platform knows a folder by.

    HostFolder() = default;
    explicit HostFolder(std::shared_ptr<const Place> place) : mPlace(std::move(place)) {}

    // The path itself may lead through links: it is the operator's own choice.
    static HostOutcome<HostFolder> Open(const HostChar* path);

    HostOutcome<std::vector<HostListing>> List() const;
    HostOutcome<FileInfo> Examine(const HostName& name) const;
    HostOutcome<FileInfo> ExamineItself() const;
    HostOutcome<HostFolder> OpenFolder(const HostName& name) const;
    ImageFile OpenForReading(const HostName& name) const;
    std::optional<HostPermissions> PermissionsOf(const HostName& name) const;

    // Neither touches an item that exists. Without permissions the new item gets the usual ones.
    HostOutcome<ImageFile> MakeFile(const HostName& name,
                                    const std::optional<HostPermissions>& permissions) const;
    HostResult MakeFolder(const HostName& name, const std::optional<HostPermissions>& permissions) const;

    // Each is one step that cannot be seen half done. Only Replace overwrites.
    HostResult Rename(const HostName& from, const HostName& to) const;
    HostResult Replace(const HostName& from, const HostName& to) const;

    // Makes the names in this folder outlast a loss of power.
    bool Sync() const;

    // Sets those of kKeptAttributes that are in `attributes` on a file, and clears the others.
    HostResult SetAttributes(const HostName& name, uint8_t attributes) const;

    const Place& place() const { return *mPlace; }

private:
    std::shared_ptr<const Place> mPlace;
};

// The file that is open, whatever its name has come to stand for since.
HostOutcome<FileInfo> Main_ExamineOpen(const ImageFile& file);
// Whether the open file belongs to the user that this process runs as, and nobody else may change it.
bool Main_IsOwnPrivate(const ImageFile& file);

using ItemDeletion = HostResult(const HostFolder& folder, const HostName& name);
extern ItemDeletion& Main_DeleteFile;

// Removes an empty folder and no other: what was in it has been deleted item by item, or is to stay.
extern ItemDeletion& Main_VMMF_DeleteFolder;

// Megabytes that the caller may still write there; 0 when that cannot be found out.
using SpaceMeasure = uint64_t(const HostFolder& folder);
extern SpaceMeasure& Main_CheckFreeSpace;

// The directory entry of a host item, but for its clusters.
using EntryMaker = DirMemBuf(const FileInfo& info, std::u16string_view name, const ShortNameField& shortName);
extern EntryMaker& Main_TFATFileSystem_DirGetFromWin32;

std::optional<HostPermissions> Main_OwnerOnly();

// A host name as the volume shows it, and back. Nothing where the name would not survive exactly.
std::optional<std::u16string> Main_VolumeNameOf(const HostName& name);
std::optional<HostName> Main_HostNameOf(std::u16string_view name);

// Equal for two names that differ only in case.
HostName Main_FoldCase(const HostName& name);

// The name as it is logged.
inline std::string TextOf(const HostName& name)
{
    return PathToUtf8(name.c_str());
}

// The attributes of a file's entry that mean something to a host, and those of them that this host keeps.
constexpr uint8_t kFileAttributes = ATTR_READ_ONLY | ATTR_HIDDEN | ATTR_SYSTEM;
extern const uint8_t kKeptAttributes;

// Whether files that the volume does not show count towards the limits of a folder.
extern const bool kLeftOutFilesCount;
extern const char kHostSeparator;
