// The record at the end of an image file, and the sweep that reads it. The record begins on a unit of its
// own behind the last directory sector; its mark holds at byte 11, where a directory entry keeps its
// attributes, a value that no entry of an image has, so no directory sector can pass for it.
#include "Core/mfapi/Leftovers.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "Core/lib_VirtualStorage/Log.h"
#include "Support/Bytes.h"

namespace {

constexpr std::array<uint8_t, 16> kMark{'L', 'e', 'n', 't',  ' ', 'f', 'o', 'l',
                                        'd', 'e', 'r', 0xFF, 'w', 'o', 'r', 'k'};
constexpr uint32_t kFirstRecordUnit = 288; // The first sector behind the root directory.
constexpr uint64_t kMostRecordBytes = 64 * kMegabyte;
constexpr size_t kScanUnits = 256;

struct Note {
    std::vector<HostName> way; // The folders from the lent one, and last the item itself.
    std::pair<uint64_t, uint64_t> identity;
};

struct Record {
    HostName index;
    std::pair<uint64_t, uint64_t> indexIdentity;
    HostName folder;
    std::vector<Note> notes;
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

std::optional<Record> Parse(ByteSpan bytes)
{
    ByteReader in(bytes);
    if (!std::ranges::equal(in.take(kMark.size()), kMark))
        return std::nullopt;
    Record record;
    record.index = TakeName(in);
    record.indexIdentity.first = TakeU64(in);
    record.indexIdentity.second = TakeU64(in);
    record.folder = TakeName(in);
    // A note that a killed process did not finish ends the record.
    while (in.ok() && in.remaining() > 0) {
        ByteReader note(in.take(in.u32le()));
        Note& noted = record.notes.emplace_back();
        noted.identity.first = TakeU64(note);
        noted.identity.second = TakeU64(note);
        for (uint32_t count = note.u32le(); note.ok() && count > 0; --count)
            noted.way.push_back(TakeName(note));
        if (!note.ok() || noted.way.empty())
            record.notes.pop_back();
    }
    return record.index.empty() || record.folder.empty() ? std::nullopt : std::optional(record);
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

// Only behind a record: before it lie the sectors of the volume.
bool AppendTo(FolderImage& image, const std::vector<uint8_t>& bytes)
{
    if (image.RecordEnd == 0 || !image.ImgFile.WriteAt(image.RecordEnd, bytes))
        return false;
    image.RecordEnd += bytes.size();
    return true;
}

// Deletes an item that is still the one that was noted.
void RemoveNoted(const HostFolder& lent, const Note& note, const std::string& where)
{
    HostOutcome<HostFolder> folder{HostResult::Done, lent};
    for (size_t step = 0; step + 1 < note.way.size() && folder.done(); ++step)
        folder = folder.value.OpenFolder(note.way[step]);
    if (!folder.done())
        return;
    const HostName& name = note.way.back();
    const auto found = folder.value.Examine(name);
    if (!found.done() || found.value.Identity != note.identity)
        return;
    const HostResult removed = found.value.Kind == HostKind::Folder
                                   ? Main_VMMF_DeleteFolder(folder.value, name)
                                   : Main_DeleteFile(folder.value, name);
    _DbgVMPrint(VMLOG_ERROR, "[mfapi] %s a copy that a write-back which did not end left: %s%c%s\n",
                removed == HostResult::Done ? "removed" : "cannot remove", where.c_str(), kHostSeparator,
                TextOf(name).c_str());
}

// Another user could write a record that names any file.
void RemoveDead(const HostFolder& here, const HostName& name)
{
    if (!here.IsOwnPrivate(name))
        return;
    const ImageFile file = here.OpenForReading(name);
    if (!file.isOpen() || file.IsMarkedInUse())
        return;
    const auto record = RecordOf(file);
    if (!record)
        return;

    // The latest first, so that what a new folder holds goes before the folder.
    if (const auto lent = HostFolder::Open(record->folder.c_str()); lent.done())
        for (auto note = record->notes.rbegin(); note != record->notes.rend(); ++note)
            RemoveNoted(lent.value, *note, TextOf(record->folder));
    if (const auto index = here.Examine(record->index);
        index.done() && index.value.Identity == record->indexIdentity)
        Main_DeleteFile(here, record->index);
    const HostResult removed = Main_DeleteFile(here, name);
    _DbgVMPrint(VMLOG_ERROR, "[mfapi] %s the work files of a lend that did not end: %s\n",
                removed == HostResult::Done ? "removed" : "cannot remove", TextOf(name).c_str());
}

} // namespace

bool Leftovers_Record(FolderImage& image)
{
    std::vector<uint8_t> bytes(kMark.begin(), kMark.end());
    PutName(bytes, image.TmpIdxFile.name());
    PutU64(bytes, image.TmpIdxFile.info().Identity.first);
    PutU64(bytes, image.TmpIdxFile.info().Identity.second);
    PutName(bytes, image.RootDir[kRootNode].Name);
    image.RecordEnd = uint64_t{image.DataSecStart} * UnitLen;
    if (AppendTo(image, bytes))
        return true;
    image.RecordEnd = 0;
    return false;
}

bool Leftovers_Note(FolderImage& image, const std::vector<HostName>& way, const HostName& name,
                    const FileInfo& info)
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
    return AppendTo(image, bytes);
}

void Leftovers_RemoveDead()
{
    const auto here = HostFolder::Open(HostText(".").c_str());
    const auto listing = here.done() ? here.value.List() : HostOutcome<std::vector<HostListing>>{};
    for (const HostListing& item : listing.value)
        if (IsImageName(item.Name))
            RemoveDead(here.value, item.Name);
}

std::set<HostName> Leftovers_WorkFilesIn(const HostFolder& folder, const std::vector<HostListing>& listing)
{
    std::set<HostName> names;
    for (const HostListing& item : listing) {
        if (!IsImageName(item.Name))
            continue;
        const ImageFile file = folder.OpenForReading(item.Name);
        const auto record = file.isOpen() ? RecordOf(file) : std::nullopt;
        if (!record)
            continue;
        names.insert(item.Name);
        if (const auto index = folder.Examine(record->index);
            index.done() && index.value.Identity == record->indexIdentity)
            names.insert(record->index);
    }
    return names;
}
