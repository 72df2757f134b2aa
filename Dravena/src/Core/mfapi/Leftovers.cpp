// The record at the end of an image file, the journal of a write-back, and the sweep that reads them. The
// record begins on a unit of its own behind the last directory sector; its mark holds at byte 11, where a
// directory entry keeps its attributes, a value that no entry of an image has, so no directory sector can
// pass for it. A journal is its mark and then one note after another.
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
    HostName index;
    HostIdentity indexIdentity;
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

uint64_t TakeU64(ByteReader& in)
{
    const uint64_t low = in.u32le();
    return low | uint64_t{in.u32le()} << 32;
}

HostName TakeName(ByteReader& in)
{
    const ByteSpan raw = in.take(in.u32le());
    HostName name(raw.size() / sizeof(HostChar), HostChar{});
    std::copy(raw.begin(), raw.begin() + name.size() * sizeof(HostChar),
              reinterpret_cast<uint8_t*>(name.data()));
    return name;
}

// vm0.ima, Img0.dat and the like, with a number behind when the plain name was taken.
bool IsWorkFileName(const HostName& name, std::string_view stem, std::string_view ending)
{
    const auto digits = [](const HostName& text, size_t from, size_t to) {
        return from < to && std::all_of(text.begin() + from, text.begin() + to,
                                        [](HostChar unit) { return unit >= '0' && unit <= '9'; });
    };
    if (name.size() < stem.size() + ending.size() + 1 || !name.starts_with(HostText(stem)))
        return false;
    const size_t end = name.find(HostText(ending), stem.size());
    if (end == HostName::npos || !digits(name, stem.size(), end))
        return false;
    const size_t rest = end + ending.size();
    return rest == name.size() || (name[rest] == '.' && digits(name, rest + 1, name.size()));
}

bool IsImageName(const HostName& name)
{
    return IsWorkFileName(name, "vm", ".ima");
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

std::optional<Record> Parse(ByteSpan bytes)
{
    ByteReader in(bytes);
    if (!std::ranges::equal(in.take(kMark.size()), kMark))
        return std::nullopt;
    Record record;
    record.index = TakeName(in);
    record.indexIdentity.first = TakeU64(in);
    record.indexIdentity.second = TakeU64(in);
    return in.ok() && !record.index.empty() ? std::optional(record) : std::nullopt;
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

// A name that leads nowhere but to an item of the folder itself: the volume could show it.
bool IsPlainName(const HostName& name)
{
    const auto shown = Main_VolumeNameOf(name);
    return shown && IsLegalLongName(*shown);
}

// The notes of a journal that this library made. A note that a killed process did not finish ends it.
std::optional<std::vector<Note>> JournalOf(const ImageFile& file)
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

    std::vector<Note> notes;
    while (in.ok() && in.remaining() > 0) {
        ByteReader note(in.take(in.u32le()));
        Note noted;
        noted.identity.first = TakeU64(note);
        noted.identity.second = TakeU64(note);
        for (uint32_t count = note.u32le(); note.ok() && count > 0; --count)
            noted.way.push_back(TakeName(note));
        if (!note.ok() || noted.way.empty())
            break;
        // Whoever could write it might lead the sweep out of the folder.
        if (!std::ranges::all_of(noted.way, IsPlainName))
            return std::nullopt;
        notes.push_back(std::move(noted));
    }
    return notes;
}

// What `read` finds in a file that a dead lend of this library may have left: one that belongs to the
// user alone, since what it notes is to be removed, and that no live process has marked in use. A live
// one is marked before anything is written to it, so the mark is looked at after the reading.
template <typename Read>
auto ReadIfDead(const HostFolder& folder, const HostName& name, Read read) -> decltype(read(ImageFile()))
{
    if (!folder.IsOwnPrivate(name))
        return std::nullopt;
    const ImageFile file = folder.OpenForReading(name);
    if (!file.isOpen())
        return std::nullopt;
    auto found = read(file);
    return found && !file.IsMarkedInUse() ? std::move(found) : std::nullopt;
}

std::string PathOf(const std::string& lentPath, const std::vector<HostName>& way)
{
    std::string path = lentPath;
    for (const HostName& name : way)
        path += kHostSeparator + TextOf(name);
    return path;
}

// Deletes an item that is still the one that was noted. False only when it is and could not be deleted.
bool RemoveNoted(const HostFolder& lent, const Note& note, const std::string& lentPath)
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
    // An identity that a file system does not keep, as across a remount of FAT, makes the copy stay.
    if (found.value.Identity != note.identity) {
        _DbgVMPrint(VMLOG_ERROR,
                    "[mfapi] kept, as it may not be a copy that a write-back which did not end left: %s\n",
                    path.c_str());
        return true;
    }
    const HostResult removed = found.value.Kind == HostKind::Folder
                                   ? Main_VMMF_DeleteFolder(folder.value, name)
                                   : Main_DeleteFile(folder.value, name);
    // A folder that something else has come into is no longer only the copy, and stays for good.
    const char* const outcome = removed == HostResult::Done    ? "removed"
                                : removed == HostResult::Taken ? "kept, as something else has come into it,"
                                                               : "cannot remove";
    _DbgVMPrint(VMLOG_ERROR, "[mfapi] %s a copy that a write-back which did not end left: %s\n", outcome,
                path.c_str());
    return removed != HostResult::Failed;
}

void RemoveDeadLend(const HostFolder& here, const HostName& name)
{
    const auto record = ReadIfDead(here, name, RecordOf);
    if (!record)
        return;
    if (const auto index = here.Examine(record->index);
        index.done() && index.value.Identity == record->indexIdentity)
        Main_DeleteFile(here, record->index);
    const HostResult removed = Main_DeleteFile(here, name);
    _DbgVMPrint(VMLOG_ERROR, "[mfapi] %s the work files of a lend that did not end: %s\n",
                removed == HostResult::Done ? "removed" : "cannot remove", TextOf(name).c_str());
}

// The journal stays while it notes a copy that is still there, so that no walk shows that copy.
void RemoveDeadWriteBack(const HostFolder& lent, const HostName& name, const std::string& lentPath)
{
    const auto notes = ReadIfDead(lent, name, JournalOf);
    if (!notes)
        return;
    bool allGone = true;
    // The latest first, so that what a new folder holds goes before the folder.
    for (auto note = notes->rbegin(); note != notes->rend(); ++note)
        allGone = RemoveNoted(lent, *note, lentPath) && allGone;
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

bool Leftovers_Record(FolderImage& image)
{
    std::vector<uint8_t> bytes(kMark.begin(), kMark.end());
    PutName(bytes, image.TmpIdxFile.name());
    PutU64(bytes, image.TmpIdxFile.info().Identity.first);
    PutU64(bytes, image.TmpIdxFile.info().Identity.second);
    return image.ImgFile.WriteAt(uint64_t{image.DataSecStart} * UnitLen, bytes);
}

StagingJournal::Opening StagingJournal::Open(const HostFolder& lent, int dev)
{
    WorkFile& file = mFile.emplace();
    const std::vector<uint8_t> mark(kJournalMark.begin(), kJournalMark.end());
    const bool made = file.Create(lent, JournalName(dev));
    if (made && file.marked() && file.WriteAt(0, mark) && file.Sync() && lent.Sync()) {
        mEnd = mark.size();
        return Opening::Done;
    }
    mFile.reset();
    return made && !file.marked() ? Opening::WithoutLocks : Opening::Failed;
}

bool StagingJournal::Note(const std::vector<HostName>& way, const HostName& name, const FileInfo& info)
{
    std::vector<uint8_t> note;
    PutU64(note, info.Identity.first);
    PutU64(note, info.Identity.second);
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

void Leftovers_RemoveDead(const HostFolder& here, const HostFolder& lent, const std::string& lentPath)
{
    for (const HostName& name : NamesIn(here, IsImageName))
        RemoveDeadLend(here, name);
    for (const HostName& name : NamesIn(lent, IsJournalName))
        RemoveDeadWriteBack(lent, name, lentPath);
}

LeftoversIn Leftovers_In(const HostFolder& folder, const std::vector<HostListing>& listing)
{
    LeftoversIn found;
    for (const HostListing& item : listing) {
        if (IsImageName(item.Name)) {
            const auto record = [&] {
                const ImageFile file = folder.OpenForReading(item.Name);
                return file.isOpen() ? RecordOf(file) : std::nullopt;
            }();
            if (!record)
                continue;
            found.workFiles.insert(item.Name);
            if (const auto index = folder.Examine(record->index);
                index.done() && index.value.Identity == record->indexIdentity)
                found.workFiles.insert(record->index);
            // A dead lend that ran from here would otherwise leave its files for good to the lends that run
            // from elsewhere.
            RemoveDeadLend(folder, item.Name);
        } else if (IsJournalName(item.Name)) {
            const ImageFile file = folder.OpenForReading(item.Name);
            const auto notes = file.isOpen() ? JournalOf(file) : std::nullopt;
            if (!notes)
                continue;
            found.workFiles.insert(item.Name);
            // What another user's journal notes is shown: it could name any of the operator's files.
            if (folder.IsOwnPrivate(item.Name))
                for (const Note& note : *notes)
                    found.staged.emplace(note.way, note.identity);
        }
    }
    return found;
}
