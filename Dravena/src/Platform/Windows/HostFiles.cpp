// The folder image's view of a Windows file system. A folder is its full path in the long form.
#include "Core/mfapi/HostFiles.h"

#include "Support/Windows/WidePath.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "Support/Immortal.h"
#include "Support/Lock.h"

struct HostFolder::Place {
    std::wstring prefix; // Ends with a backslash.
};

const bool kLeftOutFilesCount = false;
const uint8_t kKeptAttributes = kFileAttributes;
const char kHostSeparator = '\\';

namespace {

Immortal<Mutex> gVolumesMutex; // Guards gRemoteVolumes.
// Whether each volume that an item has been examined on is another machine's share, by its serial number.
Immortal<std::map<uint64_t, bool>> gRemoteVolumes;

// The operator may go on working with the files while they are lent.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kCarriedAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
// The rights with which someone could change a file's bytes, or give themselves the means to.
constexpr DWORD kChangingRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES |
                                  DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL |
                                  MAXIMUM_ALLOWED;

HostResult ResultOf(bool succeeded)
{
    if (succeeded)
        return HostResult::Done;
    switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return HostResult::Missing;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
    case ERROR_DIR_NOT_EMPTY:
        return HostResult::Taken;
    default:
        return HostResult::Failed;
    }
}

// A name that a folder holds is refused as "access denied" where a file's would be "exists".
HostResult NewNameResultOf(bool succeeded, const HostFolder& folder, const HostName& name)
{
    const HostResult result = ResultOf(succeeded);
    return result == HostResult::Failed && folder.Examine(name).value.Kind == HostKind::Folder
               ? HostResult::Taken
               : result;
}

std::wstring PathIn(const HostFolder& folder, const HostName& name)
{
    return folder.place().prefix + name;
}

HostFolder FolderAt(std::wstring path)
{
    if (!path.ends_with(L'\\'))
        path += L'\\';
    return HostFolder(std::make_shared<HostFolder::Place>(HostFolder::Place{std::move(path)}));
}

HANDLE HandleOf(const ImageFile& file)
{
    return reinterpret_cast<HANDLE>(file.handle());
}

ImageFile OpenPath(const std::wstring& path, DWORD rights, DWORD disposition, DWORD flags,
                   SECURITY_ATTRIBUTES* security = nullptr)
{
    const HANDLE handle = CreateFileW(path.c_str(), rights, kShareAll, security, disposition, flags, nullptr);
    const auto access =
        (rights & GENERIC_WRITE) != 0 ? ImageFile::Access::ReadWrite : ImageFile::Access::Read;
    return ImageFile(reinterpret_cast<ImageFile::Handle>(handle), access);
}

// The item's name as its folder lists it.
HostName SpellingOf(const std::wstring& path)
{
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(path.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return {};
    FindClose(search);
    return found.cFileName;
}

// Deduplicated files and those of a cloud service are reparse points too, but stand for no other name.
bool IsLink(const ImageFile& item, DWORD attributes)
{
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        return false;
    FILE_ATTRIBUTE_TAG_INFO tag = {};
    return !GetFileInformationByHandleEx(HandleOf(item), FileAttributeTagInfo, &tag, sizeof tag) ||
           tag.ReparseTag == 0 || IsReparseTagNameSurrogate(tag.ReparseTag);
}

uint64_t Join(DWORD high, DWORD low)
{
    return uint64_t{high} << 32 | low;
}

SECURITY_ATTRIBUTES SecurityOf(const std::optional<HostPermissions>& permissions)
{
    const bool given = permissions && !permissions->accessList.empty();
    return {sizeof(SECURITY_ATTRIBUTES),
            given ? const_cast<uint8_t*>(permissions->accessList.data()) : nullptr, FALSE};
}

// Windows neither deletes nor replaces what is marked read-only, but the server has done just that.
template <typename Change>
HostResult EvenIfReadOnly(const std::wstring& path, Change change)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) == 0)
        return ResultOf(change());
    SetFileAttributesW(path.c_str(), (attributes & ~FILE_ATTRIBUTE_READONLY) | FILE_ATTRIBUTE_NORMAL);
    const HostResult result = ResultOf(change());
    if (result != HostResult::Done)
        SetFileAttributesW(path.c_str(), attributes);
    return result;
}

// The buffer of a call that says how much it needs; empty when the call fails.
template <typename Query>
std::vector<uint8_t> Queried(Query query)
{
    DWORD size = 0;
    query(nullptr, 0, &size);
    std::vector<uint8_t> buffer(size);
    if (size == 0 || !query(buffer.data(), size, &size))
        buffer.clear();
    return buffer;
}

// The TOKEN_USER of the thread's token, or of the process's; empty when it cannot be found out.
std::vector<uint8_t> CurrentUser()
{
    HANDLE opened = nullptr;
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &opened) &&
        !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &opened))
        return {};
    const std::unique_ptr<void, decltype(&CloseHandle)> token(opened, CloseHandle);
    return Queried([&](void* buffer, DWORD size, DWORD* needed) {
        return GetTokenInformation(token.get(), TokenUser, buffer, size, needed);
    });
}

PSID UserSidOf(const std::vector<uint8_t>& user)
{
    return reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid;
}

std::wstring CurrentUserSid()
{
    const auto user = CurrentUser();
    wchar_t* text = nullptr;
    if (user.empty() || !ConvertSidToStringSidW(UserSidOf(user), &text))
        return {};
    const std::unique_ptr<wchar_t, decltype(&LocalFree)> owner(text, LocalFree);
    return text;
}

// A FAT stamp counts its years from 1980 in seven bits. Earlier times, archives' zero among them, and any
// that Windows cannot convert take the first stamp, later ones the last.
std::pair<DirDate, DirTime> LocalStampOf(int64_t time)
{
    constexpr uint16_t kFirstYear = 1980, kLastYear = kFirstYear + 127;
    constexpr std::pair<DirDate, DirTime> kFirst{{1, 1, kFirstYear}, {0, 0, 0}};
    constexpr std::pair<DirDate, DirTime> kLast{{31, 12, kLastYear}, {29, 59, 23}};

    const FILETIME universal{static_cast<DWORD>(time), static_cast<DWORD>(time >> 32)};
    FILETIME local = {};
    SYSTEMTIME parts = {};
    if (!FileTimeToLocalFileTime(&universal, &local) || !FileTimeToSystemTime(&local, &parts) ||
        parts.wYear < kFirstYear)
        return kFirst;
    if (parts.wYear > kLastYear)
        return kLast;
    return {{parts.wDay, parts.wMonth, parts.wYear},
            {static_cast<uint16_t>(parts.wSecond / 2), parts.wMinute, parts.wHour}};
}

// Most programs would open the device, whatever follows the first dot.
bool IsDeviceName(const HostName& name)
{
    HostName stem = Main_FoldCase(name.substr(0, name.find(L'.')));
    stem.erase(stem.find_last_not_of(L' ') + 1);
    if (stem.size() == 4 && (stem.starts_with(L"COM") || stem.starts_with(L"LPT")))
        return std::wstring_view(L"123456789\u00B9\u00B2\u00B3").find(stem[3]) != std::wstring_view::npos;
    constexpr std::wstring_view kDevices[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
    return std::ranges::find(kDevices, stem) != std::end(kDevices);
}

// A file's handle says whether it lies on another machine's share.
void NoteVolume(const ImageFile& item, uint64_t volume)
{
    FILE_REMOTE_PROTOCOL_INFO remote = {};
    const bool shared =
        GetFileInformationByHandleEx(HandleOf(item), FileRemoteProtocolInfo, &remote, sizeof remote);
    const std::lock_guard lock(*gVolumesMutex);
    (*gRemoteVolumes)[volume] = shared;
}

// What the handle holds; `named` adds the attributes that its name shows, which may mark a link.
HostOutcome<FileInfo> InfoOf(const ImageFile& item, DWORD named)
{
    BY_HANDLE_FILE_INFORMATION status;
    FILE_BASIC_INFO times;
    if (!GetFileInformationByHandle(HandleOf(item), &status) ||
        !GetFileInformationByHandleEx(HandleOf(item), FileBasicInfo, &times, sizeof times))
        return {};

    FileInfo info;
    info.Attr = status.dwFileAttributes;
    if (!IsLink(item, info.Attr | named))
        info.Kind = (info.Attr & FILE_ATTRIBUTE_DIRECTORY) != 0 ? HostKind::Folder : HostKind::File;
    info.Size = info.Kind == HostKind::File ? Join(status.nFileSizeHigh, status.nFileSizeLow) : 0;
    info.Links = status.nNumberOfLinks;
    // A creation time proves nothing: any program may set it, and Windows gives it to a file that takes
    // the name of one just deleted.
    info.Identity = {status.dwVolumeSerialNumber, Join(status.nFileIndexHigh, status.nFileIndexLow)};
    NoteVolume(item, status.dwVolumeSerialNumber);
    info.Created = times.CreationTime.QuadPart;
    info.Accessed = times.LastAccessTime.QuadPart;
    info.Written = times.LastWriteTime.QuadPart;
    info.Changed = times.ChangeTime.QuadPart;
    return {HostResult::Done, info};
}

HostResult Win32_DeleteFile(const HostFolder& folder, const HostName& name)
{
    const std::wstring path = PathIn(folder, name);
    return EvenIfReadOnly(path, [&] { return DeleteFileW(path.c_str()); });
}

HostResult Win32_VMMF_DeleteFolder(const HostFolder& folder, const HostName& name)
{
    // RemoveDirectoryW would also take a link that the client has put in the folder's place.
    if (const auto found = folder.OpenFolder(name); !found.done())
        return found.result;
    const std::wstring path = PathIn(folder, name);
    return EvenIfReadOnly(path, [&] { return RemoveDirectoryW(path.c_str()); });
}

uint64_t Win32_CheckFreeSpace(const HostFolder& folder)
{
    ULARGE_INTEGER available = {};
    return GetDiskFreeSpaceExW(folder.place().prefix.c_str(), &available, nullptr, nullptr)
               ? available.QuadPart / kMegabyte
               : 0;
}

DirMemBuf Win32_TFATFileSystem_DirGetFromWin32(const FileInfo& info, std::u16string_view name,
                                               const ShortNameField& shortName)
{
    DirMemBuf rec;
    rec.ShortName = shortName;
    rec.Attr =
        static_cast<uint8_t>(info.Attr & (ATTR_READ_ONLY | ATTR_HIDDEN | ATTR_SYSTEM | ATTR_DIRECTORY));
    rec.FileSize = static_cast<uint32_t>(info.Size);
    std::tie(rec.CrtDate, rec.CrtTime) = LocalStampOf(info.Created);
    std::tie(rec.WrtDate, rec.WrtTime) = LocalStampOf(info.Written);
    rec.LstAccDate = LocalStampOf(info.Accessed).first;

    // As on Windows' own FAT volumes, a name that the short entry can spell has no long one.
    for (const int flags : {0, +kLowerCaseBase, +kLowerCaseExtension, kLowerCaseBase | kLowerCaseExtension}) {
        rec.NTRes = static_cast<uint8_t>(flags);
        if (TFATFileSystem_DirToolSnameToStr(shortName, rec.NTRes) == name)
            return rec;
    }
    rec.NTRes = 0;
    rec.LfnCount = Main_TFATFileSystem_DirToolStrToLname(name, rec.LfnName);
    return rec;
}

} // namespace

constinit ItemDeletion& Main_DeleteFile = Win32_DeleteFile;
constinit ItemDeletion& Main_VMMF_DeleteFolder = Win32_VMMF_DeleteFolder;
constinit SpaceMeasure& Main_CheckFreeSpace = Win32_CheckFreeSpace;
constinit EntryMaker& Main_TFATFileSystem_DirGetFromWin32 = Win32_TFATFileSystem_DirGetFromWin32;

HostOutcome<HostFolder> HostFolder::Open(const HostChar* path)
{
    const std::wstring full = LongFormOf(path);
    if (full.empty())
        return {};
    const HostFolder folder = FolderAt(full);
    const DWORD attributes = GetFileAttributesW(folder.place().prefix.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return {};
    return {HostResult::Done, folder};
}

HostOutcome<HostFolder> HostFolder::OpenFolder(const HostName& name) const
{
    const auto found = Examine(name);
    if (found.value.Kind != HostKind::Folder)
        return {found.done() ? HostResult::Missing : found.result};
    return {HostResult::Done, FolderAt(PathIn(*this, name))};
}

HostOutcome<std::vector<HostListing>> HostFolder::List() const
{
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(PathIn(*this, L"*").c_str(), &found);
    // The root of an empty drive has not even the two dot entries.
    if (search == INVALID_HANDLE_VALUE)
        return {GetLastError() == ERROR_FILE_NOT_FOUND ? HostResult::Done : HostResult::Failed};
    const std::unique_ptr<void, decltype(&FindClose)> owner(search, FindClose);

    std::vector<HostListing> items;
    do {
        const std::wstring_view name = found.cFileName, alternate = found.cAlternateFileName;
        if (name != L"." && name != L"..")
            items.push_back({HostName(name), {alternate.begin(), alternate.end()}});
    } while (FindNextFileW(search, &found));
    return {GetLastError() == ERROR_NO_MORE_FILES ? HostResult::Done : HostResult::Failed, std::move(items)};
}

// The item itself is asked: what a listing says of a file that is open for writing may be out of date.
HostOutcome<FileInfo> HostFolder::Examine(const HostName& name) const
{
    const std::wstring path = PathIn(*this, name);
    const ImageFile item = OpenPath(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
    if (!item.isOpen())
        return {ResultOf(false)};
    return InfoOf(item, GetFileAttributesW(path.c_str()));
}

// The prefix names the folder itself.
HostOutcome<FileInfo> HostFolder::ExamineItself() const
{
    return Examine({});
}

ImageFile HostFolder::OpenForReading(const HostName& name) const
{
    // Only a reparse point needs the closer look.
    const std::wstring path = PathIn(*this, name);
    if ((GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
        Examine(name).value.Kind != HostKind::File)
        return {};
    return OpenPath(path, GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
}

std::optional<HostPermissions> HostFolder::PermissionsOf(const HostName& name) const
{
    const std::wstring path = PathIn(*this, name);
    HostPermissions permissions{static_cast<uint32_t>(Examine(name).value.Attr & kCarriedAttributes)};
    permissions.accessList = Queried([&](void* buffer, DWORD size, DWORD* needed) {
        return GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, buffer, size, needed);
    });
    return permissions;
}

HostOutcome<ImageFile> HostFolder::MakeFile(const HostName& name,
                                            const std::optional<HostPermissions>& permissions) const
{
    SECURITY_ATTRIBUTES security = SecurityOf(permissions);
    const std::wstring path = PathIn(*this, name);
    const DWORD flags = FILE_FLAG_OPEN_REPARSE_POINT | (permissions ? permissions->mode : 0);
    ImageFile file = OpenPath(path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW, flags, &security);
    return {NewNameResultOf(file.isOpen(), *this, name), std::move(file)};
}

HostResult HostFolder::MakeFolder(const HostName& name,
                                  const std::optional<HostPermissions>& permissions) const
{
    SECURITY_ATTRIBUTES security = SecurityOf(permissions);
    const std::wstring path = PathIn(*this, name);
    return ResultOf(CreateDirectoryW(path.c_str(), &security));
}

HostResult HostFolder::Rename(const HostName& from, const HostName& to) const
{
    const std::wstring source = PathIn(*this, from), target = PathIn(*this, to);
    const HostResult result = ResultOf(MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH));

    // Some file systems take a change of case for no change at all, and report it done.
    if (result == HostResult::Done && Main_FoldCase(from) == Main_FoldCase(to) && SpellingOf(target) == from)
        return HostResult::Taken;
    return result;
}

HostResult HostFolder::Replace(const HostName& from, const HostName& to) const
{
    const std::wstring source = PathIn(*this, from), target = PathIn(*this, to);
    const auto move = [&] {
        return MoveFileExW(source.c_str(), target.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    };
    return EvenIfReadOnly(target, move) == HostResult::Done ? HostResult::Done : HostResult::Failed;
}

// Every rename is written through.
bool HostFolder::Sync() const
{
    return true;
}

HostResult HostFolder::SetAttributes(const HostName& name, uint8_t attributes) const
{
    const std::wstring path = PathIn(*this, name);
    const DWORD now = GetFileAttributesW(path.c_str());
    if (now == INVALID_FILE_ATTRIBUTES)
        return ResultOf(false);
    const DWORD wanted = (now & ~kCarriedAttributes) | (attributes & kCarriedAttributes);
    return ResultOf(SetFileAttributesW(path.c_str(), wanted == 0 ? FILE_ATTRIBUTE_NORMAL : wanted));
}

// NTFS counts in each file number how often it has been handed out. A file system without access lists
// reuses its numbers, but keeps no journal either. A share, though, may be served from a file system that
// reuses its numbers and still lets the journal be kept.
bool Main_ItemNumbersLast(uint64_t volume)
{
    const std::lock_guard lock(*gVolumesMutex);
    const auto found = gRemoteVolumes->find(volume);
    return found != gRemoteVolumes->end() && !found->second;
}

HostOutcome<FileInfo> Main_ExamineOpen(const ImageFile& file)
{
    return InfoOf(file, 0);
}

// The user owns it, and its access list lets nobody else change it: whoever may write to a file, or to
// its list, may put there whatever they like.
bool Main_IsOwnPrivate(const ImageFile& file)
{
    PSID owner = nullptr;
    PACL list = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(HandleOf(file), SE_FILE_OBJECT,
                        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr, &list,
                        nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    const std::unique_ptr<void, decltype(&LocalFree)> held(descriptor, LocalFree);
    const auto user = CurrentUser();
    // No list at all lets everyone do everything.
    if (user.empty() || owner == nullptr || list == nullptr || !EqualSid(owner, UserSidOf(user)))
        return false;
    for (WORD index = 0; index < list->AceCount; ++index) {
        void* entry = nullptr;
        if (!GetAce(list, index, &entry))
            return false;
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        if (header->AceType == ACCESS_DENIED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0)
            continue;
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE)
            return false;
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
        const PSID grantee = const_cast<DWORD*>(&allowed->SidStart);
        // The system itself may change any file, whatever its list says.
        if ((allowed->Mask & kChangingRights) != 0 && !EqualSid(grantee, UserSidOf(user)) &&
            !IsWellKnownSid(grantee, WinLocalSystemSid))
            return false;
    }
    return true;
}

std::optional<HostPermissions> Main_OwnerOnly()
{
    // The user as the owner, which an elevated process would not otherwise give, and a protected list,
    // which inherits nothing, with one entry that allows this user everything.
    const std::wstring user = CurrentUserSid();
    if (user.empty())
        return std::nullopt;
    const std::wstring text = L"O:" + user + L"D:P(A;;FA;;;" + user + L")";
    PSECURITY_DESCRIPTOR made = nullptr;
    ULONG size = 0;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &made, &size))
        return std::nullopt;
    const std::unique_ptr<uint8_t, decltype(&LocalFree)> descriptor(static_cast<uint8_t*>(made), LocalFree);
    return HostPermissions{0, std::nullopt, {descriptor.get(), descriptor.get() + size}};
}

// Names are UTF-16 from the listing to the open, so any name that the volume can spell comes back as it was.
std::optional<std::u16string> Main_VolumeNameOf(const HostName& name)
{
    if (IsDeviceName(name))
        return std::nullopt;
    return std::u16string(name.begin(), name.end());
}

std::optional<HostName> Main_HostNameOf(std::u16string_view name)
{
    const HostName wide(name.begin(), name.end());
    return IsDeviceName(wide) ? std::nullopt : std::optional(wide);
}

HostName Main_FoldCase(const HostName& name)
{
    HostName folded = name;
    const int length = static_cast<int>(name.size());
    LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, name.data(), length, folded.data(), length);
    return folded;
}
