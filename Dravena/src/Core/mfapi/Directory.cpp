// Reads, writes and appends the entries of the root directory and of sub-directories.
#include "Core/mfapi/Directory.h"

#include <algorithm>

#include "Core/mfapi/FolderImage.h"
#include "Support/Bytes.h"

namespace {

using EntryBytes = std::array<uint8_t, kDirEntryBytes>;

namespace Short {
constexpr size_t kName = 0;
constexpr size_t kAttr = 11;
constexpr size_t kCaseFlags = 12;
constexpr size_t kCreationTenths = 13;
constexpr size_t kCreationTime = 14;
constexpr size_t kCreationDate = 16;
constexpr size_t kAccessDate = 18;
constexpr size_t kClusterHigh = 20;
constexpr size_t kWriteTime = 22;
constexpr size_t kWriteDate = 24;
constexpr size_t kClusterLow = 26;
constexpr size_t kSize = 28;
} // namespace Short

namespace Long {
constexpr size_t kOrder = 0;
constexpr size_t kChecksum = 13;
constexpr size_t kUnits[] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
constexpr size_t kUnitCount = std::size(kUnits);
constexpr uint8_t kLastPiece = 0x40;
constexpr char16_t kPadding = 0xFFFF;
} // namespace Long

constexpr uint8_t kDeleted = 0xE5;
constexpr char kStandsForDeleted = 0x05; // As the first byte of a name that really begins with 0xE5.
constexpr uint32_t kMostEntries = 65536;
constexpr int kFirstYear = 1980;

uint16_t TFATFileSystem_PackDirTime(const DirTime& time)
{
    return static_cast<uint16_t>(time.twoSeconds + time.minute * 32 + time.hour * 2048);
}

uint16_t TFATFileSystem_PackDirDate(const DirDate& date)
{
    return static_cast<uint16_t>(date.day | date.month << 5 | (date.year - kFirstYear) << 9);
}

uint16_t Bits(uint16_t value, int first, int count)
{
    return static_cast<uint16_t>(value >> first & ((1 << count) - 1));
}

DirTime UnpackTime(uint16_t packed)
{
    return {Bits(packed, 0, 5), Bits(packed, 5, 6), Bits(packed, 11, 5)};
}

DirDate UnpackDate(uint16_t packed)
{
    return {Bits(packed, 0, 5), Bits(packed, 5, 4), static_cast<uint16_t>(kFirstYear + Bits(packed, 9, 7))};
}

EntryBytes PackShort(const DirMemBuf& rec)
{
    EntryBytes bytes{};
    std::ranges::copy(rec.ShortName, &bytes[Short::kName]);
    bytes[Short::kAttr] = rec.Attr;
    bytes[Short::kCaseFlags] = rec.NTRes;
    bytes[Short::kCreationTenths] = rec.CrtTimeTenth;
    StoreLE16(&bytes[Short::kCreationTime], TFATFileSystem_PackDirTime(rec.CrtTime));
    StoreLE16(&bytes[Short::kCreationDate], TFATFileSystem_PackDirDate(rec.CrtDate));
    StoreLE16(&bytes[Short::kAccessDate], TFATFileSystem_PackDirDate(rec.LstAccDate));
    StoreLE16(&bytes[Short::kClusterHigh], static_cast<uint16_t>(rec.FstClus >> 16));
    StoreLE16(&bytes[Short::kWriteTime], TFATFileSystem_PackDirTime(rec.WrtTime));
    StoreLE16(&bytes[Short::kWriteDate], TFATFileSystem_PackDirDate(rec.WrtDate));
    StoreLE16(&bytes[Short::kClusterLow], static_cast<uint16_t>(rec.FstClus));
    StoreLE32(&bytes[Short::kSize], rec.FileSize);
    return bytes;
}

DirMemBuf UnpackShort(std::span<const uint8_t> bytes)
{
    DirMemBuf rec;
    std::copy_n(&bytes[Short::kName], rec.ShortName.size(), rec.ShortName.begin());
    rec.Attr = bytes[Short::kAttr];
    rec.NTRes = bytes[Short::kCaseFlags];
    rec.CrtTimeTenth = bytes[Short::kCreationTenths];
    rec.CrtTime = UnpackTime(LoadLE16(&bytes[Short::kCreationTime]));
    rec.CrtDate = UnpackDate(LoadLE16(&bytes[Short::kCreationDate]));
    rec.LstAccDate = UnpackDate(LoadLE16(&bytes[Short::kAccessDate]));
    rec.WrtTime = UnpackTime(LoadLE16(&bytes[Short::kWriteTime]));
    rec.WrtDate = UnpackDate(LoadLE16(&bytes[Short::kWriteDate]));
    rec.FstClus =
        uint32_t{LoadLE16(&bytes[Short::kClusterHigh])} << 16 | LoadLE16(&bytes[Short::kClusterLow]);
    rec.FileSize = LoadLE32(&bytes[Short::kSize]);
    return rec;
}

EntryBytes PackLong(const DirMemBuf& rec)
{
    EntryBytes bytes{};
    bytes[Long::kOrder] = rec.LfnOrd;
    bytes[Short::kAttr] = ATTR_LONG_NAME;
    bytes[Long::kChecksum] = rec.LfnChkSum;
    for (size_t unit = 0; unit < Long::kUnitCount; ++unit)
        StoreLE16(&bytes[Long::kUnits[unit]], rec.LfnName[unit]);
    return bytes;
}

DirMemBuf UnpackLong(std::span<const uint8_t> bytes)
{
    DirMemBuf rec;
    rec.LfnOrd = bytes[Long::kOrder];
    rec.LfnChkSum = bytes[Long::kChecksum];
    for (const size_t offset : Long::kUnits)
        rec.LfnName += static_cast<char16_t>(LoadLE16(&bytes[offset]));
    return rec;
}

DirMemBuf EntryFrom(std::span<const uint8_t> bytes)
{
    if (bytes[0] == 0 || bytes[0] == kDeleted)
        return {};
    return bytes[Short::kAttr] == ATTR_LONG_NAME ? UnpackLong(bytes) : UnpackShort(bytes);
}

uint32_t SectorOfEntry(const FatVolume& volume, const DirMemBuf& dir, uint32_t index)
{
    return TFATFileSystem_DirClusterMap(volume, dir, index * kDirEntryBytes);
}

// Brings the entry's sector into the transfer buffer, and gives the entry's bytes in it.
std::span<uint8_t> LoadEntry(FolderImage& image, const DirMemBuf& dir, uint32_t index)
{
    const auto sector =
        TFATFileSystem_DiskIO(image, Transfer::Read, SectorOfEntry(image.Volume, dir, index), 1);
    return sector.subspan(index * kDirEntryBytes % UnitLen, kDirEntryBytes);
}

void TFATFileSystem_DirEntryAdd(FolderImage& image, DirMemBuf& dir)
{
    FatVolume& volume = image.Volume;
    if (dir.IsRoot || dir.EntAll >= kMostEntries)
        volume.FullFlag = Full::Directory;
    else
        TFATFileSystem_DirClusterAdd(volume, dir, 1);
    if (volume.FullFlag != Full::No)
        return;

    TFATFileSystem_ZeroSectors(image, TFATFileSystem_FATMapSec(volume, dir.LastClu), volume.FATCluSec);
    dir.EntAll += volume.clusterBytes() / kDirEntryBytes;
    dir.FreeAll += volume.clusterBytes() / kDirEntryBytes;
}

// The first free entry behind the cursor, or EntAll when there is none.
uint32_t system_dir_entry_free_del_helper(FolderImage& image, const DirMemBuf& dir)
{
    uint32_t index = dir.FreeIdx + 1;
    while (index < dir.EntAll && !TFATFileSystem_DirGetEntry(image, dir, index).isFree())
        ++index;
    return index;
}

void TFATFileSystem_DirEntryFreeDel(FolderImage& image, DirMemBuf& dir)
{
    dir.FreeIdx = --dir.FreeAll == 0 ? dir.EntAll : system_dir_entry_free_del_helper(image, dir);
}

// Writes one entry at the cursor, and gives its index.
uint32_t Append(FolderImage& image, DirMemBuf& dir, const DirMemBuf& rec)
{
    const uint32_t index = dir.FreeIdx;
    TFATFileSystem_DirPutEntry(image, dir, index, rec);
    TFATFileSystem_DirEntryFreeDel(image, dir);
    return index;
}

DirMemBuf DotEntry(DirMemBuf folder, std::string_view dots)
{
    folder.ShortName.fill(' ');
    std::ranges::copy(dots, folder.ShortName.begin());
    folder.NTRes = 0;
    folder.LfnCount = 0;
    return folder;
}

std::u16string ShortNamePart(std::string_view field, bool lowerCase)
{
    std::u16string text;
    for (const char c : field.substr(0, field.find_last_not_of(' ') + 1))
        text += static_cast<uint8_t>(lowerCase && c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

} // namespace

void NameReader::Pass(const DirMemBuf& entry)
{
    const auto order = static_cast<uint8_t>(entry.LfnOrd & ~Long::kLastPiece);
    if ((entry.LfnOrd & Long::kLastPiece) != 0) {
        LongFileName.clear();
        mNextOrder = order;
        mChecksum = entry.LfnChkSum;
    }
    const bool follows = order != 0 && order == mNextOrder && entry.LfnChkSum == mChecksum;
    if (follows)
        LongFileName.insert(0, entry.LfnName);
    mNextOrder = follows ? static_cast<uint8_t>(order - 1) : 0;
    LFNReady = follows && order == 1;
}

std::u16string NameReader::NameOf(const DirMemBuf& entry)
{
    const bool hasLongName = LFNReady && mChecksum == TFATFileSystem_MakeDirSum(entry.ShortName);
    Pass(entry);
    if (!hasLongName)
        return TFATFileSystem_DirToolSnameToStr(entry.ShortName, entry.NTRes);
    return LongFileName.substr(0, LongFileName.find(u'\0'));
}

DirMemBuf TFATFileSystem_DirMakeRoot(const FatVolume& volume)
{
    DirMemBuf root;
    root.IsRoot = true;
    root.Attr = ATTR_DIRECTORY;
    root.FreeAll = TFATFileSystem_DirEntryPre(volume, root);
    return root;
}

uint32_t TFATFileSystem_DirEntryPre(const FatVolume& volume, DirMemBuf& dir)
{
    const uint32_t sectors =
        dir.IsRoot ? volume.DataSecIdx - volume.RootSecIdx : volume.FATCluSec * dir.CluCount;
    dir.EntAll = sectors * (volume.SecBytes / kDirEntryBytes);
    return dir.EntAll;
}

DirMemBuf TFATFileSystem_DirGetEntry(FolderImage& image, const DirMemBuf& dir, uint32_t index)
{
    return EntryFrom(LoadEntry(image, dir, index));
}

bool TFATFileSystem_DirGetEntries(FolderImage& image, const DirMemBuf& dir,
                                  const std::function<bool(const DirMemBuf&)>& take)
{
    const FatVolume& volume = image.Volume;
    const uint32_t runs = dir.IsRoot ? 1 : dir.CluCount;
    const uint32_t runSectors = dir.IsRoot ? volume.DataSecIdx - volume.RootSecIdx : volume.FATCluSec;
    uint32_t cluster = dir.FstClus;
    for (uint32_t run = 0; run < runs; ++run, cluster = TFATFileSystem_FATGetVal(volume, cluster)) {
        const uint32_t first = dir.IsRoot ? volume.RootSecIdx : TFATFileSystem_FATMapSec(volume, cluster);
        for (uint32_t sector = first; sector < first + runSectors; ++sector) {
            // A copy, since `take` may read other sectors.
            Sector bytes;
            std::ranges::copy(TFATFileSystem_DiskIO(image, Transfer::Read, sector, 1), bytes.begin());
            for (uint32_t at = 0; at < UnitLen; at += kDirEntryBytes)
                if (!take(EntryFrom(std::span(bytes).subspan(at, kDirEntryBytes))))
                    return false;
        }
    }
    return true;
}

void TFATFileSystem_DirPutEntry(FolderImage& image, const DirMemBuf& dir, uint32_t index,
                                const DirMemBuf& rec)
{
    std::ranges::copy(rec.LfnOrd != 0 ? PackLong(rec) : PackShort(rec), LoadEntry(image, dir, index).begin());
    TFATFileSystem_DiskIO(image, Transfer::Write, SectorOfEntry(image.Volume, dir, index), 1);
}

uint32_t TFATFileSystem_DirPutEntity(FolderImage& image, DirMemBuf& dir, const DirMemBuf& rec)
{
    if (dir.FreeAll < rec.LfnCount + 1)
        TFATFileSystem_DirEntryAdd(image, dir);
    if (image.Volume.FullFlag != Full::No)
        return 0;

    DirMemBuf piece;
    piece.LfnChkSum = TFATFileSystem_MakeDirSum(rec.ShortName);
    for (uint32_t order = rec.LfnCount; order > 0; --order) {
        piece.LfnOrd = static_cast<uint8_t>(order | (order == rec.LfnCount ? Long::kLastPiece : 0));
        piece.LfnName = rec.LfnName.substr((order - 1) * Long::kUnitCount, Long::kUnitCount);
        Append(image, dir, piece);
    }
    return Append(image, dir, rec);
}

void TFATFileSystem_DirMakeSubFrame(FolderImage& image, const DirMemBuf& parent, DirMemBuf& sub)
{
    TFATFileSystem_DirEntryAdd(image, sub);
    if (image.Volume.FullFlag != Full::No)
        return;
    TFATFileSystem_DirPutEntity(image, sub, DotEntry(sub, "."));
    TFATFileSystem_DirPutEntity(image, sub, DotEntry(parent, ".."));
}

void TFATFileSystem_DirMakeFileData(FatVolume& volume, DirMemBuf& rec)
{
    TFATFileSystem_DirClusterAdd(volume, rec, volume.clustersFor(rec.FileSize));
}

bool TFATFileSystem_DirSameEntry(const DirMemBuf& one, const DirMemBuf& other)
{
    EntryBytes bytes = PackShort(one);
    StoreLE16(&bytes[Short::kAccessDate], TFATFileSystem_PackDirDate(other.LstAccDate));
    return bytes == PackShort(other);
}

uint8_t TFATFileSystem_MakeDirSum(const ShortNameField& name)
{
    uint8_t sum = 0;
    for (const char c : name)
        sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + static_cast<uint8_t>(c));
    return sum;
}

std::u16string TFATFileSystem_DirToolSnameToStr(const ShortNameField& name, uint8_t caseFlags)
{
    const std::string_view field(name.data(), name.size());
    std::u16string text = ShortNamePart(field.substr(0, kShortBaseLength), caseFlags & kLowerCaseBase);
    if (name[0] == kStandsForDeleted)
        text[0] = kDeleted;
    const std::u16string extension =
        ShortNamePart(field.substr(kShortBaseLength), caseFlags & kLowerCaseExtension);
    return extension.empty() ? text : text + u'.' + extension;
}

uint32_t Main_TFATFileSystem_DirToolStrToLname(std::u16string_view name, std::u16string& lfn)
{
    const size_t count = (name.size() + Long::kUnitCount - 1) / Long::kUnitCount;
    lfn = name;
    lfn += u'\0';
    lfn.resize(count * Long::kUnitCount, Long::kPadding);
    return static_cast<uint32_t>(count);
}
