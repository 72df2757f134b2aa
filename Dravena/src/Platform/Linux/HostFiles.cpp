// The folder image's view of a Linux file system. A folder is an open descriptor, so every call names
// one item relative to it. A name is bytes, which the volume shows as one unit each.
#include "Core/mfapi/HostFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>

#include "Support/Linux/RegularFile.h"
#include "Support/Text.h"

struct HostFolder::Place {
    ImageFile descriptor;
};

const bool kLeftOutFilesCount = true;
// A file is hidden by its name here, and may be written according to its permissions alone.
const uint8_t kKeptAttributes = 0;
const char kHostSeparator = '/';

namespace {

constexpr mode_t kPermissionBits = 0777; // What a remote machine wrote never runs as somebody else.
constexpr mode_t kOwnerOnly = 0600;
constexpr mode_t kUsualFile = 0666;
constexpr char kAccessList[] = "system.posix_acl_access";

// Every item shows the same stamps.
constexpr DirDate kCreationDate{1, 1, 2009};
constexpr DirTime kCreationTime{23, 2, 15};
constexpr DirDate kWriteDate{30, 11, 1988};
constexpr DirTime kWriteTime{6, 3, 16};
constexpr DirDate kAccessDate{9, 9, 0};

int DescriptorOf(const ImageFile& file)
{
    return static_cast<int>(file.handle());
}

int DescriptorOf(const HostFolder& folder)
{
    return DescriptorOf(folder.place().descriptor);
}

HostResult ResultOf(long returned)
{
    if (returned >= 0)
        return HostResult::Done;
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP)
        return HostResult::Missing;
    return errno == EEXIST || errno == ENOTEMPTY ? HostResult::Taken : HostResult::Failed;
}

HostOutcome<ImageFile> OpenAt(int folder, const char* name, int flags, mode_t mode = 0)
{
    const long descriptor = TEMP_FAILURE_RETRY(openat(folder, name, flags | O_CLOEXEC | O_NOCTTY, mode));
    const auto access = (flags & O_RDWR) != 0 ? ImageFile::Access::ReadWrite : ImageFile::Access::Read;
    return {ResultOf(descriptor), ImageFile(descriptor, access)};
}

// Only a regular file or a folder is opened, and O_DIRECTORY refuses anything else before it is opened: a
// pipe or a device that has taken an item's place never notices.
ImageFile OpenItem(const HostFolder& folder, const HostName& name, struct stat& status)
{
    const int at = DescriptorOf(folder);
    ImageFile item(OpenRegularAt(at, name.c_str(), O_RDONLY, false), ImageFile::Access::Read);
    if (!item.isOpen())
        item = OpenAt(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW).value;
    if (item.isOpen() && fstat(DescriptorOf(item), &status) != 0)
        item.Close();
    return item;
}

HostOutcome<HostFolder> OpenFolderAt(int folder, const char* name, int flags)
{
    auto opened = OpenAt(folder, name, O_RDONLY | O_DIRECTORY | flags);
    if (!opened.done())
        return {opened.result};
    return {HostResult::Done,
            HostFolder(std::make_shared<HostFolder::Place>(HostFolder::Place{std::move(opened.value)}))};
}

int64_t NanosecondsOf(const statx_timestamp& time)
{
    return static_cast<int64_t>(static_cast<uint64_t>(time.tv_sec) * 1000000000 + time.tv_nsec);
}

HostOutcome<FileInfo> ExamineAt(int folder, const char* name, int flags)
{
    struct statx status = {};
    const long examined =
        TEMP_FAILURE_RETRY(statx(folder, name, flags, STATX_BASIC_STATS | STATX_BTIME, &status));
    if (examined != 0)
        return {ResultOf(examined)};

    FileInfo info;
    info.Kind = S_ISREG(status.stx_mode)   ? HostKind::File
                : S_ISDIR(status.stx_mode) ? HostKind::Folder
                                           : HostKind::Other;
    info.Attr = info.Kind == HostKind::Folder ? ATTR_DIRECTORY : 0;
    info.Size = info.Kind == HostKind::File ? status.stx_size : 0;
    info.Links = status.stx_nlink;
    info.Identity = {makedev(status.stx_dev_major, status.stx_dev_minor), status.stx_ino,
                     (status.stx_mask & STATX_BTIME) != 0 ? NanosecondsOf(status.stx_btime) : 0};
    info.Written = NanosecondsOf(status.stx_mtime);
    info.Changed = NanosecondsOf(status.stx_ctime);
    return {HostResult::Done, info};
}

// As much of it as the caller and the file system allow; the file is private until then.
void Grant(const ImageFile& file, const HostPermissions& permissions)
{
    const int descriptor = DescriptorOf(file);
    if (const auto ids = permissions.ownerAndGroup; ids && fchown(descriptor, ids->first, ids->second) != 0)
        std::ignore = fchown(descriptor, static_cast<uid_t>(-1), ids->second);
    if (permissions.accessList.empty())
        fremovexattr(descriptor, kAccessList);
    else
        fsetxattr(descriptor, kAccessList, permissions.accessList.data(), permissions.accessList.size(), 0);
    fchmod(descriptor, permissions.mode);
}

bool IsWellFormed(std::u16string_view units)
{
    bool awaitsLow = false;
    for (const char16_t unit : units) {
        if (IsLowSurrogate(unit) != awaitsLow)
            return false;
        awaitsLow = IsHighSurrogate(unit);
    }
    return !awaitsLow;
}

HostResult Linux_DeleteFile(const HostFolder& folder, const HostName& name)
{
    return ResultOf(TEMP_FAILURE_RETRY(unlinkat(DescriptorOf(folder), name.c_str(), 0)));
}

HostResult Linux_VMMF_DeleteFolder(const HostFolder& folder, const HostName& name)
{
    return ResultOf(TEMP_FAILURE_RETRY(unlinkat(DescriptorOf(folder), name.c_str(), AT_REMOVEDIR)));
}

uint64_t Linux_CheckFreeSpace(const HostFolder& folder)
{
    struct statvfs status = {};
    if (TEMP_FAILURE_RETRY(fstatvfs(DescriptorOf(folder), &status)) != 0)
        return 0;
    // A file system that keeps no count says for itself when it is full.
    return status.f_blocks == 0 ? UINT64_MAX : uint64_t{status.f_bavail} * status.f_frsize / kMegabyte;
}

DirMemBuf Linux_TFATFileSystem_DirGetFromWin32(const FileInfo& info, std::u16string_view name,
                                               const ShortNameField& shortName)
{
    DirMemBuf rec;
    rec.ShortName = shortName;
    rec.LfnCount = Main_TFATFileSystem_DirToolStrToLname(name, rec.LfnName);
    rec.Attr = static_cast<uint8_t>(info.Attr);
    rec.FileSize = static_cast<uint32_t>(info.Size);
    rec.CrtDate = kCreationDate;
    rec.CrtTime = kCreationTime;
    rec.WrtDate = kWriteDate;
    rec.WrtTime = kWriteTime;
    rec.LstAccDate = kAccessDate;
    return rec;
}

} // namespace

constinit ItemDeletion& Main_DeleteFile = Linux_DeleteFile;
constinit ItemDeletion& Main_VMMF_DeleteFolder = Linux_VMMF_DeleteFolder;
constinit SpaceMeasure& Main_CheckFreeSpace = Linux_CheckFreeSpace;
constinit EntryMaker& Main_TFATFileSystem_DirGetFromWin32 = Linux_TFATFileSystem_DirGetFromWin32;

HostOutcome<HostFolder> HostFolder::Open(const HostChar* path)
{
    return OpenFolderAt(AT_FDCWD, path, 0);
}

HostOutcome<HostFolder> HostFolder::OpenFolder(const HostName& name) const
{
    return OpenFolderAt(DescriptorOf(*this), name.c_str(), O_NOFOLLOW);
}

HostOutcome<std::vector<HostListing>> HostFolder::List() const
{
    // A listing owns its descriptor and its position, so it gets one of its own.
    const int descriptor = TEMP_FAILURE_RETRY(openat(DescriptorOf(*this), ".", O_RDONLY | O_CLOEXEC));
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(descriptor < 0 ? nullptr : fdopendir(descriptor),
                                                      closedir);
    if (!listing) {
        if (descriptor >= 0)
            close(descriptor);
        return {};
    }
    std::vector<HostListing> items;
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(listing.get());
        if (!entry)
            return {errno == 0 ? HostResult::Done : HostResult::Failed, std::move(items)};
        if (const std::string_view name = entry->d_name; name != "." && name != "..")
            items.push_back({entry->d_name});
    }
}

HostOutcome<FileInfo> HostFolder::Examine(const HostName& name) const
{
    return ExamineAt(DescriptorOf(*this), name.c_str(), AT_SYMLINK_NOFOLLOW);
}

HostOutcome<FileInfo> HostFolder::ExamineItself() const
{
    return Main_ExamineOpen(mPlace->descriptor);
}

ImageFile HostFolder::OpenForReading(const HostName& name) const
{
    struct stat status = {};
    ImageFile item = OpenItem(*this, name, status);
    return S_ISREG(status.st_mode) ? std::move(item) : ImageFile();
}

std::optional<HostPermissions> HostFolder::PermissionsOf(const HostName& name) const
{
    struct stat status = {};
    const ImageFile item = OpenItem(*this, name, status);
    if (!item.isOpen())
        return Main_OwnerOnly();

    HostPermissions permissions{status.st_mode & kPermissionBits, std::pair(status.st_uid, status.st_gid)};
    auto& list = permissions.accessList;
    list.resize(std::max<ssize_t>(0, fgetxattr(DescriptorOf(item), kAccessList, nullptr, 0)));
    if (!list.empty() &&
        fgetxattr(DescriptorOf(item), kAccessList, list.data(), list.size()) != std::ssize(list))
        list.clear();
    return permissions;
}

HostOutcome<ImageFile> HostFolder::MakeFile(const HostName& name,
                                            const std::optional<HostPermissions>& permissions) const
{
    auto made = OpenAt(DescriptorOf(*this), name.c_str(), O_RDWR | O_CREAT | O_EXCL,
                       permissions ? kOwnerOnly : kUsualFile);
    if (made.done() && permissions)
        Grant(made.value, *permissions);
    return made;
}

HostResult HostFolder::MakeFolder(const HostName& name,
                                  const std::optional<HostPermissions>& permissions) const
{
    const mode_t mode = permissions ? permissions->mode | S_IRWXU : kPermissionBits;
    const HostResult made = ResultOf(TEMP_FAILURE_RETRY(mkdirat(DescriptorOf(*this), name.c_str(), mode)));
    // The process's mask narrows what mkdirat gives, yet the folder is to have what it stands in for.
    if (made == HostResult::Done && permissions)
        if (const auto folder = OpenFolder(name); folder.done())
            fchmod(DescriptorOf(folder.value), mode);
    return made;
}

HostResult HostFolder::Rename(const HostName& from, const HostName& to) const
{
    const int folder = DescriptorOf(*this);
    const long renamed =
        TEMP_FAILURE_RETRY(renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE));
    if (renamed == 0 || (errno != EINVAL && errno != ENOSYS))
        return ResultOf(renamed);

    // Some network file systems cannot refuse by themselves, and have to be asked first.
    const HostResult found = Examine(to).result;
    if (found == HostResult::Missing)
        return Replace(from, to);
    return found == HostResult::Done ? HostResult::Taken : HostResult::Failed;
}

HostResult HostFolder::Replace(const HostName& from, const HostName& to) const
{
    const int folder = DescriptorOf(*this);
    return TEMP_FAILURE_RETRY(renameat(folder, from.c_str(), folder, to.c_str())) == 0 ? HostResult::Done
                                                                                       : HostResult::Failed;
}

bool HostFolder::Sync() const
{
    // Not every file system can sync a folder.
    return mPlace->descriptor.Sync() || errno == EINVAL || errno == ENOTSUP;
}

HostResult HostFolder::SetAttributes(const HostName&, uint8_t) const
{
    return HostResult::Done;
}

HostOutcome<FileInfo> Main_ExamineOpen(const ImageFile& file)
{
    return ExamineAt(DescriptorOf(file), "", AT_EMPTY_PATH);
}

// Who may read it does not matter, and a file system that keeps no modes shows the mount's, as 0644.
bool Main_IsOwnPrivate(const ImageFile& file)
{
    struct stat status = {};
    return fstat(DescriptorOf(file), &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == geteuid() &&
           (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// A freed inode number is soon given to a new file; only the birth time, where kept, tells them apart.
bool Main_ItemNumbersLast(uint64_t)
{
    return false;
}

std::optional<HostPermissions> Main_OwnerOnly()
{
    return HostPermissions{kOwnerOnly};
}

std::optional<std::u16string> Main_VolumeNameOf(const HostName& name)
{
    std::u16string units;
    for (const char byte : name)
        units += static_cast<uint8_t>(byte);
    return units;
}

std::optional<HostName> Main_HostNameOf(std::u16string_view name)
{
    const bool allBytes = std::ranges::all_of(name, [](char16_t unit) { return unit <= UINT8_MAX; });
    const HostName bytes = allBytes ? HostName(name.begin(), name.end()) : ToUtf8(name);
    return IsWellFormed(name) && bytes.size() <= NAME_MAX ? std::optional(bytes) : std::nullopt;
}

// The server takes each byte for a letter of ISO 8859-1.
HostName Main_FoldCase(const HostName& name)
{
    constexpr int kCaseBit = 0x20;
    HostName folded = name;
    for (char& byte : folded) {
        const auto letter = static_cast<uint8_t>(byte);
        if ((letter >= 'a' && letter <= 'z') || (letter >= u'à' && letter <= u'þ' && letter != u'÷'))
            byte = static_cast<char>(letter & ~kCaseBit);
    }
    return folded;
}
