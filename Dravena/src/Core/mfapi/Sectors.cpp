// Serves the sectors of a lent folder. A sector comes from the index file once the server has written
// it; otherwise from the image file or a host file, or it holds zeros. Neighbouring sectors of one
// source are moved together.
#include <algorithm>

#include "Core/mfapi/FolderImage.h"

namespace {

// The index is sorted within stretches of this many sectors, so that an insertion moves little.
constexpr uint32_t kStretchSectors = 1024;
constexpr uint64_t kSpareMegabytes = 2;

uint32_t SectorsIn(std::span<const uint8_t> bytes)
{
    return static_cast<uint32_t>(bytes.size() / UnitLen);
}

uint64_t OffsetOf(uint32_t unit)
{
    return uint64_t{unit} * UnitLen;
}

// The entries of the sector's stretch, from where the sector stands or would stand.
std::span<const IdxStruct> TFATFileSystemImage_getInsertPos(const FolderImage& image, uint32_t sector)
{
    if (sector / kStretchSectors >= image.TmpIdxList.size())
        return {};
    const auto& stretch = image.TmpIdxList[sector / kStretchSectors];
    return {std::ranges::lower_bound(stretch, sector, {}, &IdxStruct::Sector), stretch.end()};
}

// Sectors that follow one another both on the disk and in the index file.
struct SlotRun {
    uint32_t slot = 0;
    uint32_t count = 0;
};

// The run that begins at `sector`, of at most `limit` sectors; empty when the server never wrote it.
SlotRun TFATFileSystemImage_GetTmpIdx(const FolderImage& image, uint32_t sector, uint32_t limit)
{
    const auto entries = TFATFileSystemImage_getInsertPos(image, sector);
    SlotRun run{entries.empty() ? 0 : entries[0].Slot, 0};
    while (run.count < std::min<size_t>(limit, entries.size()) &&
           entries[run.count].Sector == sector + run.count && entries[run.count].Slot == run.slot + run.count)
        ++run.count;
    return run;
}

void TFATFileSystemImage_InsertTmpIdx(FolderImage& image, uint32_t sector)
{
    if (sector / kStretchSectors >= image.TmpIdxList.size())
        image.TmpIdxList.resize(sector / kStretchSectors + 1);
    const auto following = std::ssize(TFATFileSystemImage_getInsertPos(image, sector));
    auto& stretch = image.TmpIdxList[sector / kStretchSectors];
    stretch.insert(stretch.end() - following, {sector, image.TmpIdxCount});
    ++image.TmpIdxCount;
}

bool OpenHostFile(FolderImage& image, size_t index)
{
    if (image.HostFile.isOpen() && image.HostFileIndex == index)
        return true;
    const My_Dir& node = image.RootDir[index];
    const auto folder = image.HostFolders.Open(image.RootDir, node.Parent);
    image.HostFile = folder.done() ? folder.value.OpenForReading(node.Name) : ImageFile();
    image.HostFileIndex = index;
    return image.HostFile.isOpen();
}

// Zeros follow the end of the file, be it the one at mount or an earlier one.
bool ReadHostFile(FolderImage& image, const DirItem& item, uint32_t sector, std::span<uint8_t> buffer)
{
    const uint32_t offset = (sector - item.FirstSec) * UnitLen;
    std::optional<size_t> taken = 0;
    if (offset < item.Size) {
        if (!OpenHostFile(image, item.Index))
            return false;
        taken = image.HostFile.ReadUpTo(offset,
                                        buffer.first(std::min<size_t>(item.Size - offset, buffer.size())));
    }
    if (taken)
        std::ranges::fill(buffer.subspan(*taken), 0);
    return taken.has_value();
}

// The functions below move the first sectors of the buffer, as far as these have one source or one
// destination, and give their number; 0 when they fail.

uint32_t ReadAsBuilt(FolderImage& image, std::span<uint8_t> buffer, uint32_t sector)
{
    if (sector > image.DataSecEnd) {
        std::ranges::fill(buffer, 0);
        return SectorsIn(buffer);
    }
    if (sector < image.DataSecStart) {
        const uint32_t count = std::min(SectorsIn(buffer), image.DataSecStart - sector);
        return image.ImgFile.ReadAt(OffsetOf(sector), buffer.first(count * UnitLen)) ? count : 0;
    }
    const DirItem& item = *std::ranges::lower_bound(image.ItemTable, sector, {}, &DirItem::LastSec);
    const uint32_t count = std::min(SectorsIn(buffer), item.LastSec + 1 - sector);
    return ReadHostFile(image, item, sector, buffer.first(count * UnitLen)) ? count : 0;
}

uint32_t TFATFileSystemImage_ReadFromTmp(FolderImage& image, std::span<uint8_t> buffer, uint32_t sector)
{
    const SlotRun run = TFATFileSystemImage_GetTmpIdx(image, sector, SectorsIn(buffer));
    return image.TmpIdxFile.ReadAt(OffsetOf(run.slot), buffer.first(run.count * UnitLen)) ? run.count : 0;
}

uint32_t WriteAgain(FolderImage& image, std::span<const uint8_t> data, uint32_t sector)
{
    const SlotRun run = TFATFileSystemImage_GetTmpIdx(image, sector, SectorsIn(data));
    return image.TmpIdxFile.WriteAt(OffsetOf(run.slot), data.first(run.count * UnitLen)) ? run.count : 0;
}

// A sector enters the index only when its slot holds it.
uint32_t WriteFirstTime(FolderImage& image, std::span<const uint8_t> data, uint32_t sector)
{
    if (Main_CheckFreeSpace(image.TmpIdxFile.folder()) < kSpareMegabytes ||
        !image.TmpIdxFile.WriteAt(OffsetOf(image.TmpIdxCount), data))
        return 0;
    for (uint32_t i = 0; i < SectorsIn(data); ++i)
        TFATFileSystemImage_InsertTmpIdx(image, sector + i);
    return SectorsIn(data);
}

void MarkLost(FolderImage& image, uint32_t first, uint32_t count, bool lost)
{
    image.LostSectors.resize(kFolderDiskBlocks);
    for (uint32_t sector = first; sector < first + count; ++sector) {
        image.LostSectorCount += lost - image.LostSectors[sector];
        image.LostSectors[sector] = lost;
    }
}

// Hands each stretch of the buffer to `written` or to `unwritten`, by what the server has done there.
template <typename Buffer, typename Move>
bool MoveSectors(FolderImage& image, Buffer buffer, uint32_t sector, Move written, Move unwritten)
{
    while (!buffer.empty()) {
        const uint32_t untouched =
            TFATFileSystemImage_NextWritten(image, sector, sector + SectorsIn(buffer)) - sector;
        const uint32_t moved = untouched == 0 ? written(image, buffer, sector)
                                              : unwritten(image, buffer.first(untouched * UnitLen), sector);
        if (moved == 0)
            return false;
        sector += moved;
        buffer = buffer.subspan(moved * UnitLen);
    }
    return true;
}

} // namespace

uint32_t TFATFileSystemImage_NextWritten(const FolderImage& image, uint32_t sector, uint32_t end)
{
    for (; sector < end; sector += kStretchSectors - sector % kStretchSectors)
        if (const auto entries = TFATFileSystemImage_getInsertPos(image, sector); !entries.empty())
            return std::min(entries[0].Sector, end);
    return end;
}

bool TFATFileSystemImage_VirtualRead(FolderImage& image, std::span<uint8_t> buffer, uint32_t sector)
{
    return MoveSectors(image, buffer, sector, TFATFileSystemImage_ReadFromTmp, ReadAsBuilt);
}

bool TFATFileSystemImage_VirtualWrite(FolderImage& image, std::span<const uint8_t> data, uint32_t sector)
{
    // The sectors count as lost until they are stored, so also when memory runs out on the way.
    MarkLost(image, sector, SectorsIn(data), true);
    if (!MoveSectors(image, data, sector, WriteAgain, WriteFirstTime))
        return false;
    MarkLost(image, sector, SectorsIn(data), false);
    return true;
}
