// The record at the end of an image file, the journal of a write-back, and the sweep that reads them. The
// record begins on a unit of its own behind the last directory sector; its mark holds at byte 11, where a
// directory entry keeps its attributes, a value that no entry of an image has, so no directory sector can
// pass for it. A journal is its mark and then one note after another.
//
// What holds, whenever the process that lent the folder was killed: every content that the server's volume
// showed is under a name that the next lend keeps and shows, or still in the user's own file; and a lend
// deletes nothing else. So the sweep removes a copy only where the journal has not noted that the copies
// stay, and a work file only where it is still the one that its lend made, where that lend made it.
//
// Anyone who can write a file can write these bytes, so what they say counts only for the very file that
// they name as their own: the identity of a file, with the moment it was made, is known once it exists,
// and so never to whoever wrote its bytes before. And they are taken for this user's only where nobody
// else could have changed them since. Each of these is asked of the handle that the bytes are read through,
// and the name must lead to that same file before and after, as whoever may rename in the folder could put
// another file under it for a moment.
#include "Core/mfapi/Leftovers.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "Core/lib_VirtualStorage/Log.h"
#include "Core/mfapi/Names.h"
#include "Support/Bytes.h"

namespace {

constexpr std::array<uint8_t, 16> kMark{'L', 'e', 'n', 't',  ' ', 'f', 'o', 'l',
                                        'd', 'e', 'r', 0xFF, 'w', 'o', 'r', 'k'};
constexpr std::array<uint8_t, 16> kJournalMark{'W', 'r', 'i', 't', 'e', '-', 'b', 'a',
                                               'c', 'k', ' ', 'n', 'o', 't', 'e', 's'};
constexpr uint32_t kFirstRecordUnit = 288; // The first sector behind the root directory.
constexpr uint64_t kMostRecordBytes = 64 * kMegabyte;
constexpr size_t kScanUnits = 256;

struct Note {
    std::vector<HostName> way; // The folders from the lent one, and last the item itself.
    HostIdentity identity;
};

struct Record {
    HostIdentity own;
    HostName index;
    HostIdentity indexIdentity;
    HostIdentity folder; // Where the lend made it and its index file.
};

struct Journal {
    HostIdentity own;
    std::vector<Note> notes;
    // The write-back had begun to replace or delete, so a copy may hold what is nowhere else now.
    bool copiesStay = false;
};

// What a file of the sweep says, and whether it may be acted on.
template <typename Contents>
struct Vouched {
    Contents contents;
    bool users = false; // This user's alone.
    bool dead = false;  // And no live process has marked it in use.
    uint32_t links = 0;
};

void PutU64(std::vector<uint8_t>& bytes, uint64_t value)
{
    for (int shift = 0; shift < 64; shift += 8)
        bytes.push_back(static_cast<uint8_t>(value >> shift));
}

void PutU32(std::vector<uint8_t>& bytes, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back(static_cast<uint8_t>(value >> shift));
}

void PutName(std::vector<uint8_t>& bytes, const HostName& name)
{
    const auto raw = std::span(reinterpret_cast<const uint8_t*>(name.data()), name.size() * sizeof(HostChar));
    PutU32(bytes, static_cast<uint32_t>(raw.size()));
    bytes.insert(bytes.end(), raw.begin(), raw.end());
}

void PutIdentity(std::vector<uint8_t>& bytes, const HostIdentity& identity)
{
    PutU64(bytes, identity.volume);
    PutU64(bytes, identity.item);
    PutU64(bytes, static_cast<uint64_t>(identity.born));
}

uint64_t TakeU64(ByteReader& in)
{
    const uint64_t low = in.u32le();
    return low | uint64_t{in.u32le()} << 32;
}

HostIdentity TakeIdentity(ByteReader& in)
{
    HostIdentity identity;
    identity.volume = TakeU64(in);
    identity.item = TakeU64(in);
    identity.born = static_cast<int64_t>(TakeU64(in));
    return identity;
}

HostName TakeName(ByteReader& in)
{
    const ByteSpan raw = in.take(in.u32le());
    HostName name(raw.size() / sizeof(HostChar), HostChar{});
    std::copy(raw.begin(), raw.begin() + name.size() * sizeof(HostChar),
              reinterpret_cast<uint8_t*>(name.data()));
    return name;
}

// vm0.ima, Img0.dat and the like, with a number behind when the plain name was taken; in any case, as
// some hosts ignore it.
bool IsWorkFileName(const HostName& name, std::string_view stem, std::string_view ending)
{
    const auto digits = [](const HostName& text, size_t from, size_t to) {
        return from < to && std::all_of(text.begin() + from, text.begin() + to,
                                        [](HostChar unit) { return unit >= '0' && unit <= '9'; });
    };
    const HostName folded = Main_FoldCase(name);
    const HostName foldedStem = Main_FoldCase(HostText(stem)), foldedEnding = Main_FoldCase(HostText(ending));
    if (folded.size() < stem.size() + ending.size() + 1 || !folded.starts_with(foldedStem))
        return false;
    const size_t end = folded.find(foldedEnding, stem.size());
    if (end == HostName::npos || !digits(folded, stem.size(), end))
        return false;
    const size_t rest = end + ending.size();
    return rest == folded.size() || (folded[rest] == '.' && digits(folded, rest + 1, folded.size()));
}

bool IsImageName(const HostName& name)
{
    return IsWorkFileName(name, "vm", ".ima");
}

bool IsIndexName(const HostName& name)
{
    return IsWorkFileName(name, "Img", ".dat");
}

// .vm0.wbk and the like: a name that the walk never shows.
std::string JournalName(int dev)
{
    return ".vm" + std::to_string(dev) + ".wbk";
}

bool IsJournalName(const HostName& name)
{
    return IsWorkFileName(name, ".vm", ".wbk");
}

// A name that leads nowhere but to an item of the folder itself: the volume could show it.
bool IsPlainName(const HostName& name)
{
    const auto shown = Main_VolumeNameOf(name);
    return shown && IsLegalLongName(*shown);
}

std::optional<Record> Parse(ByteSpan bytes)
{
    ByteReader in(bytes);
    if (!std::ranges::equal(in.take(kMark.size()), kMark))
        return std::nullopt;
    Record record;
    record.own = TakeIdentity(in);
    record.index = TakeName(in);
    record.indexIdentity = TakeIdentity(in);
    record.folder = TakeIdentity(in);
    // The library names its index files so, and only a plain name keeps the sweep in its folder.
    return in.ok() && IsIndexName(record.index) && IsPlainName(record.index) ? std::optional(record)
                                                                             : std::nullopt;
}

// The record of an image file that this library made, read from its first unit on.
std::optional<Record> RecordOf(const ImageFile& file)
{
    const auto size = file.Size();
    if (!size || *size > kMostRecordBytes + kFirstRecordUnit * UnitLen)
        return std::nullopt;
    std::vector<uint8_t> bytes(kScanUnits * UnitLen);
    for (uint64_t unit = kFirstRecordUnit; unit * UnitLen < *size; unit += kScanUnits) {
        const auto read = file.ReadUpTo(unit * UnitLen, bytes);
        if (!read)
            return std::nullopt;
        for (size_t at = 0; at < *read; at += UnitLen)
            if (std::equal(kMark.begin(), kMark.end(), bytes.begin() + at,
                           bytes.begin() + std::min(*read, at + kMark.size()))) {
                std::vector<uint8_t> record(*size - unit * UnitLen - at);
                return file.ReadAt(unit * UnitLen + at, record) ? Parse(record) : std::nullopt;
            }
    }
    return std::nullopt;
}

// The notes of a journal that this library made. A note that a killed process did not finish ends it.
std::optional<Journal> JournalOf(const ImageFile& file)
{
    const auto size = file.Size();
    if (!size || *size > kMostRecordBytes)
        return std::nullopt;
    std::vector<uint8_t> bytes(*size);
    if (!file.ReadAt(0, bytes))
        return std::nullopt;
    ByteReader in(bytes);
    if (!std::ranges::equal(in.take(kJournalMark.size()), kJournalMark))
        return std::nullopt;

    Journal journal;
    journal.own = TakeIdentity(in);
    if (!in.ok())
        return std::nullopt;
    while (in.ok() && in.remaining() > 0) {
        ByteReader note(in.take(in.u32le()));
        Note noted;
        noted.identity = TakeIdentity(note);
        const uint32_t count = note.u32le();
        for (uint32_t left = count; note.ok() && left > 0; --left)
            noted.way.push_back(TakeName(note));
        if (!note.ok())
            break;
        if (count == 0) {
            journal.copiesStay = true;
            continue;
        }
        // Whoever could write it might lead the sweep out of the folder.
        if (!std::ranges::all_of(noted.way, IsPlainName))
            return std::nullopt;
        journal.notes.push_back(std::move(noted));
    }
    return journal;
}

// What `read` finds in a file of the sweep that holds its own identity. Every check is made on the handle
// that is read, and the name leads to that very file before and after: whoever may rename in the folder could
// put another file under the name for a moment, and one of the user's back for the checks. Whether it is dead
// is looked at after the reading, as a live one is marked in use before anything is written to it.
template <typename Read>
auto VouchedFor(const HostFolder& folder, const HostName& name, Read read)
    -> std::optional<Vouched<typename decltype(read(ImageFile()))::value_type>>
{
    const auto before = folder.Examine(name);
    const ImageFile file = folder.OpenForReading(name);
    const auto held = file.isOpen() ? Main_ExamineOpen(file) : HostOutcome<FileInfo>{};
    if (!before.done() || !held.done() || held.value.Kind != HostKind::File ||
        held.value.Identity != before.value.Identity)
        return std::nullopt;
    auto found = read(file);
    if (!found || found->own != held.value.Identity)
        return std::nullopt;
    const bool users = Main_IsOwnPrivate(file);
    const bool dead = users && !file.IsMarkedInUse();
    const auto after = folder.Examine(name);
    if (!after.done() || after.value.Identity != held.value.Identity)
        return std::nullopt;
    return Vouched<typename decltype(found)::value_type>{std::move(*found), users, dead, held.value.Links};
}

std::string PathOf(const std::string& lentPath, const std::vector<HostName>& way)
{
    std::string path = lentPath;
    for (const HostName& name : way)
        path += kHostSeparator + TextOf(name);
    return path;
}

// The worse of two outcomes of removing things.
HostResult Worse(HostResult one, HostResult other)
{
    return one == HostResult::Failed || other == HostResult::Failed ? HostResult::Failed
           : one == HostResult::Taken || other == HostResult::Taken ? HostResult::Taken
                                                                    : HostResult::Done;
}

// Whether an item is a copy that a write-back made and nothing else: a file that the user has given another
// name, as a backup that links what it can would, is the user's, wherever that name is.
bool IsOnlyTheCopy(const FileInfo& info, const std::set<HostIdentity>& noted)
{
    return noted.contains(info.Identity) && info.Identity.isLasting() &&
           (info.Kind == HostKind::Folder || info.Links == 1);
}

// Removes a new folder that a write-back made, with what it holds that bears the identity of a note: the
// write-back gives its copies their names inside a new folder before the folder gets its own. Anything
// else in it stays, and so does the folder.
HostResult RemoveNewFolder(const HostFolder& parent, const HostName& name,
                           const std::set<HostIdentity>& noted)
{
    struct Level {
        HostFolder parent;
        HostName name;
        HostFolder folder;
        std::vector<HostListing> items;
        size_t next = 0;
        HostResult result = HostResult::Done;
    };
    std::vector<Level> levels;
    const auto enter = [&](const HostFolder& in, const HostName& named) {
        const auto folder = in.OpenFolder(named);
        const auto listing = folder.done() ? folder.value.List() : HostOutcome<std::vector<HostListing>>{};
        if (!listing.done())
            return folder.result == HostResult::Missing ? HostResult::Done : HostResult::Failed;
        levels.push_back({in, named, folder.value, listing.value});
        return HostResult::Done;
    };
    if (const HostResult entered = enter(parent, name); entered != HostResult::Done || levels.empty())
        return entered;

    for (;;) {
        Level& level = levels.back();
        if (level.next == level.items.size()) {
            const HostResult removed = level.result == HostResult::Done
                                           ? Main_VMMF_DeleteFolder(level.parent, level.name)
                                           : level.result;
            levels.pop_back();
            if (levels.empty())
                return removed;
            levels.back().result = Worse(levels.back().result, removed);
            continue;
        }
        const HostFolder folder = level.folder;
        const HostName item = level.items[level.next++].Name;
        const auto info = folder.Examine(item);
        HostResult outcome = info.result == HostResult::Missing ? HostResult::Done : info.result;
        if (info.done() && !IsOnlyTheCopy(info.value, noted))
            outcome = HostResult::Taken;
        else if (info.done())
            outcome =
                info.value.Kind == HostKind::Folder ? enter(folder, item) : Main_DeleteFile(folder, item);
        levels.back().result = Worse(levels.back().result, outcome);
    }
}

// Deletes an item that is still the one that was noted. False only when it is and could not be deleted.
bool RemoveNoted(const HostFolder& lent, const Note& note, const Journal& journal,
                 const std::set<HostIdentity>& noted, const std::string& lentPath)
{
    HostOutcome<HostFolder> folder{HostResult::Done, lent};
    for (size_t step = 0; step + 1 < note.way.size() && folder.done(); ++step)
        folder = folder.value.OpenFolder(note.way[step]);
    if (!folder.done())
        return folder.result != HostResult::Failed;
    const HostName& name = note.way.back();
    const auto found = folder.value.Examine(name);
    if (!found.done())
        return found.result != HostResult::Failed;

    const std::string path = PathOf(lentPath, note.way);
    // A freed number that a new item may have taken, or an identity that a file system does not keep, as
    // across a remount of FAT, makes the item stay.
    if (found.value.Identity != note.identity || !note.identity.isLasting()) {
        _DbgVMPrint(VMLOG_ERROR,
                    "[mfapi] kept, as it may not be a copy that a write-back which did not end left: %s\n",
                    path.c_str());
        return true;
    }
    if (found.value.Kind == HostKind::File && found.value.Links > 1) {
        _DbgVMPrint(VMLOG_ERROR, "[mfapi] kept, as another name links to it: %s\n", path.c_str());
        return true;
    }
    if (journal.copiesStay) {
        _DbgVMPrint(VMLOG_ERROR,
                    "[mfapi] kept, as the write-back which did not end had begun to replace or delete: %s\n",
                    path.c_str());
        return true;
    }
    const HostResult removed = found.value.Kind == HostKind::Folder
                                   ? RemoveNewFolder(folder.value, name, noted)
                                   : Main_DeleteFile(folder.value, name);
    // A folder that something else has come into is no longer only the copy, and stays for good.
    const char* const outcome = removed == HostResult::Done    ? "removed"
                                : removed == HostResult::Taken ? "kept, as something else has come into it,"
                                                               : "cannot remove";
    _DbgVMPrint(VMLOG_ERROR, "[mfapi] %s a copy that a write-back which did not end left: %s\n", outcome,
                path.c_str());
    return removed != HostResult::Failed;
}

// An image file whose identity a new file could take once it is gone stays: a copy that the user made
// of it, which holds its record, may have been given its freed number. So does an image or index file with
// another name besides, which the user has made to keep it, or a backup that links what it can; and one
// that lies elsewhere than where its lend made it, which the user can only have put there.
void RemoveDeadLend(const HostFolder& here, const HostName& name, const Record& record, uint32_t links)
{
    if (!record.own.isLasting())
        return _DbgVMPrint(VMLOG_ERROR,
                           "[mfapi] kept, as it may not be the image file of a lend that did not end: %s\n",
                           TextOf(name).c_str());
    if (const auto folder = here.ExamineItself(); !folder.done() || folder.value.Identity != record.folder)
        return _DbgVMPrint(VMLOG_ERROR, "[mfapi] kept, as it is not where its lend made it: %s\n",
                           TextOf(name).c_str());
    if (const auto index = here.Examine(record.index);
        index.done() && index.value.Identity == record.indexIdentity && record.indexIdentity.isLasting()) {
        if (index.value.Links > 1)
            _DbgVMPrint(VMLOG_ERROR, "[mfapi] kept, as another name links to it: %s\n",
                        TextOf(record.index).c_str());
        else
            Main_DeleteFile(here, record.index);
    }
    if (links > 1)
        return _DbgVMPrint(VMLOG_ERROR, "[mfapi] kept, as another name links to it: %s\n",
                           TextOf(name).c_str());
    const HostResult removed = Main_DeleteFile(here, name);
    _DbgVMPrint(VMLOG_ERROR, "[mfapi] %s the work files of a lend that did not end: %s\n",
                removed == HostResult::Done ? "removed" : "cannot remove", TextOf(name).c_str());
}

// The journal stays while it notes a copy that is still there, so that no walk shows that copy.
void RemoveDeadWriteBack(const HostFolder& lent, const HostName& name, const Journal& journal,
                         const std::string& lentPath)
{
    std::set<HostIdentity> noted;
    for (const Note& note : journal.notes)
        noted.insert(note.identity);
    bool allGone = true;
    // The latest first, so that what a new folder holds goes before the folder.
    for (auto note = journal.notes.rbegin(); note != journal.notes.rend(); ++note)
        allGone = RemoveNoted(lent, *note, journal, noted, lentPath) && allGone;
    const HostResult removed = allGone ? Main_DeleteFile(lent, name) : HostResult::Failed;
    _DbgVMPrint(VMLOG_ERROR, "[mfapi] %s the journal of a write-back that did not end: %s\n",
                removed == HostResult::Done ? "removed" : "cannot remove", PathOf(lentPath, {name}).c_str());
}

std::vector<HostName> NamesIn(const HostFolder& folder, bool (*wanted)(const HostName&))
{
    std::vector<HostName> names;
    for (const HostListing& item : folder.List().value)
        if (wanted(item.Name))
            names.push_back(item.Name);
    return names;
}

} // namespace

bool Leftovers_IsWorkFileName(const HostName& name)
{
    return IsImageName(name) || IsIndexName(name) || IsJournalName(name);
}

bool Leftovers_Record(FolderImage& image)
{
    std::vector<uint8_t> bytes(kMark.begin(), kMark.end());
    PutIdentity(bytes, image.ImgFile.info().Identity);
    PutName(bytes, image.TmpIdxFile.name());
    PutIdentity(bytes, image.TmpIdxFile.info().Identity);
    const auto folder = image.ImgFile.folder().ExamineItself();
    if (!folder.done())
        return false;
    PutIdentity(bytes, folder.value.Identity);
    return image.ImgFile.WriteAt(uint64_t{image.DataSecStart} * UnitLen, bytes);
}

StagingJournal::Opening StagingJournal::Open(const HostFolder& lent, int dev)
{
    WorkFile& file = mFile.emplace();
    std::vector<uint8_t> header(kJournalMark.begin(), kJournalMark.end());
    const bool made = file.Create(lent, JournalName(dev));
    // A journal that the next lend could not tell from what another user wrote would be no use to it.
    const bool kept = made && file.marked() && Main_IsOwnPrivate(file);
    if (kept) {
        PutIdentity(header, file.info().Identity);
        if (file.WriteAt(0, header) && file.Sync() && lent.Sync()) {
            mEnd = header.size();
            return Opening::Done;
        }
    }
    mFile.reset();
    return made && !kept ? Opening::WithoutLocks : Opening::Failed;
}

bool StagingJournal::Note(const std::vector<HostName>& way, const HostName& name, const FileInfo& info)
{
    std::vector<uint8_t> note;
    PutIdentity(note, info.Identity);
    PutU32(note, static_cast<uint32_t>(way.size() + 1));
    for (const HostName& step : way)
        PutName(note, step);
    PutName(note, name);
    std::vector<uint8_t> bytes;
    PutU32(bytes, static_cast<uint32_t>(note.size()));
    bytes.insert(bytes.end(), note.begin(), note.end());
    if (!mFile || !mFile->WriteAt(mEnd, bytes))
        return false;
    mEnd += bytes.size();
    return true;
}

bool StagingJournal::NoteCopiesStay()
{
    std::vector<uint8_t> bytes;
    PutU32(bytes, sizeof(uint32_t) + 3 * sizeof(uint64_t));
    PutIdentity(bytes, {});
    PutU32(bytes, 0);
    if (!mFile || !mFile->WriteAt(mEnd, bytes) || !mFile->Sync())
        return false;
    mEnd += bytes.size();
    return true;
}

void Leftovers_RemoveDead(const HostFolder& here, const HostFolder& lent, const std::string& lentPath)
{
    for (const HostName& name : NamesIn(here, IsImageName))
        if (const auto record = VouchedFor(here, name, RecordOf); record && record->dead)
            RemoveDeadLend(here, name, record->contents, record->links);
    for (const HostName& name : NamesIn(lent, IsJournalName))
        if (const auto journal = VouchedFor(lent, name, JournalOf); journal && journal->dead)
            RemoveDeadWriteBack(lent, name, journal->contents, lentPath);
}

LeftoversIn Leftovers_In(const HostFolder& folder, const std::vector<HostListing>& listing)
{
    LeftoversIn found;
    for (const HostListing& item : listing) {
        if (IsImageName(item.Name)) {
            const auto record = VouchedFor(folder, item.Name, RecordOf);
            if (!record)
                continue;
            // Another user's live lend is no more the server's business than this user's.
            found.workFiles.insert(item.Name);
            const Record& contents = record->contents;
            if (const auto index = folder.Examine(contents.index);
                index.done() && index.value.Identity == contents.indexIdentity)
                found.workFiles.insert(contents.index);
            // A dead lend that ran from here would otherwise leave its files for good to the lends that run
            // from elsewhere.
            if (record->dead)
                RemoveDeadLend(folder, item.Name, contents, record->links);
        } else if (IsJournalName(item.Name)) {
            const auto journal = VouchedFor(folder, item.Name, JournalOf);
            if (!journal)
                continue;
            found.workFiles.insert(item.Name);
            // What another user's journal notes is shown: it could name any of the operator's files.
            if (journal->users)
                for (const Note& note : journal->contents.notes)
                    found.staged.emplace(note.way, note.identity);
        }
    }
    return found;
}
