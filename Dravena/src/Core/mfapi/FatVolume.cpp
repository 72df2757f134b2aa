// Lays out, opens and formats the FAT volume of a folder image, and keeps its cluster chains.
#include "Core/mfapi/FatVolume.h"

#include <algorithm>
#include <string_view>

#include "Core/mfapi/FolderImage.h"
#include "Support/Bytes.h"

namespace {

// Where the fields of the boot sector lie.
namespace Boot {
constexpr size_t kJump = 0;
constexpr size_t kMaker = 3;
constexpr size_t kSectorBytes = 11;
constexpr size_t kClusterSectors = 13;
constexpr size_t kReserved = 14;
constexpr size_t kFatCount = 16;
constexpr size_t kRootEntries = 17;
constexpr size_t kTotal16 = 19;
constexpr size_t kMedia = 21;
constexpr size_t kFatSectors16 = 22;
constexpr size_t kTrackSectors = 24;
constexpr size_t kHeads = 26;
constexpr size_t kHidden = 28;
constexpr size_t kTotal32 = 32;
constexpr size_t kGeometryEnd = 36;
constexpr size_t kDrive = 36;
constexpr size_t kExtendedSignature = 38;
constexpr size_t kLabel = 43;
constexpr size_t kTypeName = 54;
constexpr size_t kProgram = 64;
constexpr size_t kPartitions = 446;
constexpr size_t kSignature = 510;

// FAT32 has these in place of the drive number and what follows it.
constexpr size_t kFatSectors32 = 36;
constexpr size_t kRootCluster = 44;
} // namespace Boot

namespace Partition {
constexpr size_t kStatus = 0;
constexpr size_t kType = 4;
constexpr size_t kSectors = 12;
constexpr size_t kLength = 16;
constexpr uint8_t kActive = 0x80;
} // namespace Partition

constexpr uint32_t kRootEntryCount = 512;
constexpr uint8_t kFixedDisk = 0xF8;
constexpr uint8_t kRemovableDisk = 0xF0;
constexpr uint16_t kSectorsPerTrack = 63;
constexpr uint16_t kHeadCount = 255;
constexpr uint8_t kFirstHardDrive = 0x80;
constexpr uint8_t kLabelAndTypeFollow = 0x29;

// Runs at 0000:7C40, and finds its message right behind it.
constexpr uint8_t kBootProgram[] = {
    0x31, 0xC0,       // xor ax, ax
    0x8E, 0xD8,       // mov ds, ax
    0xFC,             // cld
    0xBE, 0x5E, 0x7C, // mov si, message
    0xAC,             // next: lodsb
    0x84, 0xC0,       // test al, al
    0x74, 0x09,       // jz wait
    0xB4, 0x0E,       // mov ah, 0x0E
    0xBB, 0x07, 0x00, // mov bx, 7
    0xCD, 0x10,       // int 0x10, which prints the character
    0xEB, 0xF2,       // jmp next
    0x30, 0xE4,       // wait: xor ah, ah
    0xCD, 0x16,       // int 0x16, which waits for a key
    0xCD, 0x19,       // int 0x19, which boots again
    0xEB, 0xFE,       // jmp $
};
constexpr std::string_view kBootMessage = "\r\nThis disk holds no operating system.\r\n"
                                          "Remove it and press any key to restart.\r\n";

constexpr void Put(Sector& sector, size_t offset, std::string_view bytes)
{
    std::ranges::copy(bytes, sector.begin() + offset);
}

constexpr uint32_t ClusterSectorsFor(uint32_t sizeMB)
{
    if (sizeMB <= 16)
        return 2;
    uint32_t sectors = 4;
    for (uint32_t limit = 128; sizeMB > limit && sectors < 128; limit *= 2)
        sectors *= 2;
    return sectors;
}

constexpr void WriteBootRecord(uint32_t sizeMB, Sector& sector)
{
    constexpr uint32_t kEntriesPerFatSector = UnitLen / 2;
    const uint32_t total = sizeMB * kSectorsPerMegabyte;
    const uint32_t clusterSectors = ClusterSectorsFor(sizeMB);
    const uint32_t fatSectors = (total / clusterSectors + kEntriesPerFatSector - 1) / kEntriesPerFatSector;
    const bool small = total <= UINT16_MAX;

    Put(sector, Boot::kMaker, "MSWIN4.1");
    StoreLE16(&sector[Boot::kSectorBytes], UnitLen);
    sector[Boot::kClusterSectors] = static_cast<uint8_t>(clusterSectors);
    StoreLE16(&sector[Boot::kReserved], kReservedSectors);
    sector[Boot::kFatCount] = 1;
    StoreLE16(&sector[Boot::kRootEntries], kRootEntryCount);
    StoreLE16(&sector[Boot::kTotal16], static_cast<uint16_t>(small ? total : 0));
    sector[Boot::kMedia] = kFixedDisk;
    StoreLE16(&sector[Boot::kFatSectors16], static_cast<uint16_t>(fatSectors));
    StoreLE16(&sector[Boot::kTrackSectors], kSectorsPerTrack);
    StoreLE16(&sector[Boot::kHeads], kHeadCount);
    StoreLE32(&sector[Boot::kHidden], kSectorsPerTrack);
    StoreLE32(&sector[Boot::kTotal32], small ? 0 : total);
    sector[Boot::kDrive] = kFirstHardDrive;
    sector[Boot::kExtendedSignature] = kLabelAndTypeFollow;
    Put(sector, Boot::kLabel, "NO NAME    ");
    Put(sector, Boot::kTypeName, "FAT16   ");
}

constexpr Sector BootTemplate()
{
    Sector sector{};
    Put(sector, Boot::kJump, "\xEB\x3E\x90");
    WriteBootRecord(kVolumeMegabytes, sector);
    std::ranges::copy(kBootProgram, sector.begin() + Boot::kProgram);
    Put(sector, Boot::kProgram + sizeof kBootProgram, kBootMessage);
    Put(sector, Boot::kSignature, "\x55\xAA");
    return sector;
}

// Some tools write a partition table and leave the rest of the sector as it is. Another boot
// program may reach into the same bytes, but gives no valid status for all four entries.
bool HoldsPartitionTable(const Sector& sector)
{
    bool used = false;
    for (size_t at = Boot::kPartitions; at < Boot::kSignature; at += Partition::kLength) {
        if ((sector[at + Partition::kStatus] & ~Partition::kActive) != 0)
            return false;
        used |= sector[at + Partition::kType] != 0 && LoadLE32(&sector[at + Partition::kSectors]) != 0;
    }
    return used;
}

void VirImgFATFileSysIO(FolderImage& image, Transfer transfer, uint32_t sector, uint32_t count)
{
    if (!UseUnit(image.ImgFile, std::span(image.SecBuf).first(count * UnitLen), transfer, sector))
        throw ImageIoError();
}

// Calls `transfer(first, count)` for pieces of the range that fit the transfer buffer.
template <typename Piece>
void InPieces(uint32_t sectors, Piece transfer)
{
    for (uint32_t done = 0; done < sectors; done += kSecBufSectors)
        transfer(done, std::min(kSecBufSectors, sectors - done));
}

uint32_t FatSectors(const FatVolume& volume)
{
    return static_cast<uint32_t>(volume.FATBuf.size() / UnitLen);
}

// Loads all sectors of the FAT at once, so that following a chain costs no transfer.
void TFATFileSystem_FATGetSec(FolderImage& image)
{
    FatVolume& volume = image.Volume;
    InPieces(FatSectors(volume), [&](uint32_t first, uint32_t count) {
        const auto bytes = TFATFileSystem_DiskIO(image, Transfer::Read, volume.FATSecIdx + first, count);
        std::ranges::copy(bytes, &volume.FATBuf[first * UnitLen]);
    });
}

// Where a cluster's entry begins in the table.
size_t EntryOffset(const FatVolume& volume, uint32_t cluster)
{
    const size_t nibbles = volume.FATType == kFat12 ? 3 : volume.FATType == kFat16 ? 4 : 8;
    return cluster * nibbles / 2;
}

void TFATFileSystem_FATCluFreeNew(FatVolume& volume)
{
    volume.FATOptimized = false;
    volume.FATCluFreeAll = volume.FATCluAll;
    volume.FATCluFreeIdx = kFirstCluster;
}

void TFATFileSystem_FATCluFreePre(FatVolume& volume)
{
    volume.FATOptimized = true;
    volume.FATCluFreeAll = 0;
    volume.FATCluFreeIdx = volume.clusterEnd();
    for (uint32_t cluster = kFirstCluster; cluster < volume.clusterEnd(); ++cluster) {
        if (TFATFileSystem_FATGetVal(volume, cluster) != 0)
            volume.FATOptimized &= volume.FATCluFreeAll == 0;
        else if (volume.FATCluFreeAll++ == 0)
            volume.FATCluFreeIdx = cluster;
    }
}

void TFATFileSystem_FATCluFreeDel(FatVolume& volume)
{
    if (--volume.FATCluFreeAll == 0) {
        volume.FATCluFreeIdx = volume.clusterEnd();
        return;
    }
    do
        ++volume.FATCluFreeIdx;
    while (!volume.FATOptimized && TFATFileSystem_FATGetVal(volume, volume.FATCluFreeIdx) != 0);
}

void StartFat32Root(FolderImage& image)
{
    const auto boot = TFATFileSystem_DiskIO(image, Transfer::Read, 0, 1);
    StoreLE32(&boot[Boot::kRootCluster], kFirstCluster);
    TFATFileSystem_DiskIO(image, Transfer::Write, 0, 1);
    TFATFileSystem_ZeroSectors(image, image.Volume.DataSecIdx, image.Volume.FATCluSec);
}

} // namespace

constinit const Sector boot16_default = BootTemplate();

void TFATFileSystem_MakeFAT16BR(uint32_t sizeMB, Sector& sector)
{
    WriteBootRecord(sizeMB, sector);
}

bool TFATFileSystem_HasSameLayout(const Sector& sector, const Sector& built)
{
    return std::equal(&sector[Boot::kSectorBytes], &sector[Boot::kGeometryEnd], &built[Boot::kSectorBytes]) &&
           !HoldsPartitionTable(sector);
}

bool UseUnit(const ImageFile& file, std::span<uint8_t> buffer, Transfer transfer, uint32_t unit)
{
    const uint64_t offset = uint64_t{unit} * UnitLen;
    return transfer == Transfer::Write ? file.WriteAt(offset, buffer)
                                       : file.ReadUpTo(offset, buffer).has_value();
}

std::span<uint8_t> TFATFileSystem_DiskIO(FolderImage& image, Transfer transfer, uint32_t sector,
                                         uint32_t count)
{
    const auto bytes = std::span(image.SecBuf).first(count * UnitLen);
    if (transfer == Transfer::Read && count == 1 && image.SecInBuf == sector)
        return bytes;

    image.SecInBuf.reset();
    if (transfer == Transfer::Write || !image.Lent)
        VirImgFATFileSysIO(image, transfer, sector, count);
    else if (!TFATFileSystemImage_VirtualRead(image, bytes, sector))
        throw ImageIoError();
    image.SecInBuf = sector;
    return bytes;
}

void TFATFileSystem_ZeroSectors(FolderImage& image, uint32_t sector, uint32_t count)
{
    image.SecBuf.fill(0);
    InPieces(count, [&](uint32_t first, uint32_t piece) {
        TFATFileSystem_DiskIO(image, Transfer::Write, sector + first, piece);
    });
}

void TFATFileSystem_Open(FolderImage& image)
{
    FatVolume& volume = image.Volume;
    image.SecInBuf.reset();
    const auto boot = TFATFileSystem_DiskIO(image, Transfer::Read, 0, 1);

    const uint32_t fatSectors16 = LoadLE16(&boot[Boot::kFatSectors16]);
    const uint32_t fatSectors = fatSectors16 != 0 ? fatSectors16 : LoadLE32(&boot[Boot::kFatSectors32]);
    const uint32_t total16 = LoadLE16(&boot[Boot::kTotal16]);
    const uint32_t total = total16 != 0 ? total16 : LoadLE32(&boot[Boot::kTotal32]);
    const bool namedFat12 =
        std::ranges::equal(boot.subspan(Boot::kTypeName, 8), std::string_view("FAT12   "));

    // A lent volume keeps the type that it was built with, whatever the server calls it.
    if (!image.Lent)
        volume.FATType = fatSectors16 == 0 ? kFat32 : namedFat12 ? kFat12 : kFat16;
    volume.SecBytes = LoadLE16(&boot[Boot::kSectorBytes]);
    volume.FATCluSec = boot[Boot::kClusterSectors];
    volume.FATSecIdx = LoadLE16(&boot[Boot::kReserved]);
    volume.RootSecIdx = volume.FATSecIdx + fatSectors * boot[Boot::kFatCount];
    volume.DataSecIdx =
        volume.RootSecIdx + LoadLE16(&boot[Boot::kRootEntries]) * kDirEntryBytes / volume.SecBytes;
    volume.DataSecAll = total - volume.DataSecIdx;
    volume.FATCluAll = volume.DataSecAll / volume.FATCluSec;
    volume.FullFlag = Full::No;

    volume.FATBuf.resize(size_t{fatSectors} * UnitLen);
    TFATFileSystem_FATGetSec(image);
    TFATFileSystem_FATCluFreePre(volume);
}

void TFATFileSystem_Format(FolderImage& image, bool quick)
{
    FatVolume& volume = image.Volume;
    const uint32_t end = volume.DataSecIdx + (quick ? 0 : volume.DataSecAll);
    TFATFileSystem_ZeroSectors(image, volume.FATSecIdx, end - volume.FATSecIdx);

    // The two entries that stand for no cluster have every bit set, but for the media descriptor.
    std::ranges::fill(volume.FATBuf, 0);
    std::fill_n(volume.FATBuf.begin(), EntryOffset(volume, kFirstCluster), 0xFF);
    volume.FATBuf[0] = volume.FATType == kFat12   ? kRemovableDisk
                       : volume.FATType == kFat16 ? kFixedDisk
                                                  : 0xFF;
    TFATFileSystem_FATFlush(image);
    TFATFileSystem_FATCluFreeNew(volume);

    if (volume.FATType == kFat32)
        StartFat32Root(image);
}

void TFATFileSystem_FATFlush(FolderImage& image)
{
    image.SecInBuf.reset();
    if (!UseUnit(image.ImgFile, image.Volume.FATBuf, Transfer::Write, image.Volume.FATSecIdx))
        throw ImageIoError();
}

uint32_t TFATFileSystem_FATGetVal(const FatVolume& volume, uint32_t cluster)
{
    const uint8_t* entry = &volume.FATBuf[EntryOffset(volume, cluster)];
    if (volume.FATType == kFat12)
        return cluster % 2 == 0 ? LoadLE16(entry) & 0xFFF : LoadLE16(entry) >> 4;
    return volume.FATType == kFat16 ? LoadLE16(entry) : LoadLE32(entry);
}

void TFATFileSystem_FATPutVal(FatVolume& volume, uint32_t cluster, uint32_t value)
{
    uint8_t* entry = &volume.FATBuf[EntryOffset(volume, cluster)];
    if (volume.FATType == kFat32)
        return StoreLE32(entry, value);
    if (volume.FATType == kFat12)
        value = cluster % 2 == 0 ? (LoadLE16(entry) & 0xF000) | (value & 0xFFF)
                                 : (LoadLE16(entry) & 0xF) | value << 4;
    StoreLE16(entry, static_cast<uint16_t>(value));
}

uint32_t TFATFileSystem_FATMapSec(const FatVolume& volume, uint32_t cluster)
{
    return (cluster - kFirstCluster) * volume.FATCluSec + volume.DataSecIdx;
}

void TFATFileSystem_DirClusterAdd(FatVolume& volume, DirMemBuf& entry, uint32_t count)
{
    if (volume.FATCluFreeAll < count) {
        volume.FullFlag = Full::Clusters;
        return;
    }
    for (; count > 0; --count) {
        const uint32_t cluster = volume.FATCluFreeIdx;
        if (entry.CluCount == 0)
            entry.FstClus = cluster;
        else
            TFATFileSystem_FATPutVal(volume, entry.LastClu, cluster);
        TFATFileSystem_FATPutVal(volume, cluster, volume.FATType);

        entry.CluContig = entry.CluCount == 0 || (entry.CluContig && cluster == entry.LastClu + 1);
        entry.LastClu = cluster;
        ++entry.CluCount;
        TFATFileSystem_FATCluFreeDel(volume);
    }
}

bool TFATFileSystem_DirClusterPre(const FatVolume& volume, DirMemBuf& entry)
{
    entry.CluCount = 0;
    if (entry.IsRoot || entry.FstClus == 0)
        return true;

    entry.CluContig = true;
    for (uint32_t cluster = entry.FstClus;;) {
        if (cluster < kFirstCluster || cluster >= volume.clusterEnd() || entry.CluCount == volume.FATCluAll)
            return false;
        entry.LastClu = cluster;
        ++entry.CluCount;
        cluster = TFATFileSystem_FATGetVal(volume, cluster);
        if (cluster >= volume.FATType)
            return true;
        entry.CluContig &= cluster == entry.LastClu + 1;
    }
}

uint32_t TFATFileSystem_DirClusterMap(const FatVolume& volume, const DirMemBuf& entry, uint32_t offset)
{
    const uint32_t sector = offset / volume.SecBytes;
    if (entry.IsRoot)
        return volume.RootSecIdx + sector;
    if (entry.FstClus == 0)
        return kNoSector;

    uint32_t cluster = entry.FstClus;
    if (entry.CluContig)
        cluster += sector / volume.FATCluSec;
    else
        for (uint32_t steps = sector / volume.FATCluSec; steps > 0; --steps)
            cluster = TFATFileSystem_FATGetVal(volume, cluster);
    return TFATFileSystem_FATMapSec(volume, cluster) + sector % volume.FATCluSec;
}
