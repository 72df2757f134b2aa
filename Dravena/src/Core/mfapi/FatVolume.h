// The FAT volume inside a folder image: its boot record, its geometry, its free clusters and its
// cluster chains. A function that transfers sectors throws ImageIoError when it cannot.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

class ImageFile;
struct DirMemBuf;
struct FolderImage;

constexpr uint32_t UnitLen = 512;
using Sector = std::array<uint8_t, UnitLen>;

// A FAT's type is named by the lowest value that ends a chain in it.
constexpr uint32_t kFat12 = 0xFF8;
constexpr uint32_t kFat16 = 0xFFF8;
constexpr uint32_t kFat32 = 0x0FFFFFF8;

constexpr uint32_t kFirstCluster = 2;
constexpr uint32_t kNoSector = UINT32_MAX;
constexpr uint32_t kReservedSectors = 6;
constexpr uint32_t kSectorsPerMegabyte = 2048;

enum class Transfer { Read, Write };
enum class Full { No, Clusters, Directory };

struct ImageIoError : std::runtime_error {
    ImageIoError() : std::runtime_error("the folder image cannot be read or written") {}
};

struct FatVolume {
    uint32_t FATType = 0;
    uint32_t SecBytes = 0;
    uint32_t FATCluSec = 0;
    uint32_t FATSecIdx = 0;
    uint32_t RootSecIdx = 0;
    uint32_t DataSecIdx = 0;
    uint32_t DataSecAll = 0;
    uint32_t FATCluAll = 0;

    uint32_t FATCluFreeIdx = 0; // clusterEnd() when there is none.
    uint32_t FATCluFreeAll = 0;
    bool FATOptimized = false; // The free clusters follow one another.
    Full FullFlag = Full::No;

    // The whole table. Changes reach the image with TFATFileSystem_FATFlush.
    std::vector<uint8_t> FATBuf;

    uint32_t clusterBytes() const { return FATCluSec * SecBytes; }
    uint32_t clusterEnd() const { return kFirstCluster + FATCluAll; }
    uint32_t clustersFor(uint32_t bytes) const
    {
        return bytes / clusterBytes() + (bytes % clusterBytes() != 0);
    }
};

// The boot sector of the volume that a folder becomes, boot program included.
extern const Sector boot16_default;

void TFATFileSystem_MakeFAT16BR(uint32_t sizeMB, Sector& sector);

// Whether `sector` still describes the volume that `built` does, and holds no partition table.
bool TFATFileSystem_HasSameLayout(const Sector& sector, const Sector& built);

// A read beyond the end of the file leaves that part of the buffer as it was.
bool UseUnit(const ImageFile& file, std::span<uint8_t> buffer, Transfer transfer, uint32_t unit);

// Moves sectors between the volume and the image's SecBuf, and gives their bytes. Once the image is
// lent, a read sees what the server sees.
std::span<uint8_t> TFATFileSystem_DiskIO(FolderImage& image, Transfer transfer, uint32_t sector,
                                         uint32_t count);
void TFATFileSystem_ZeroSectors(FolderImage& image, uint32_t sector, uint32_t count);

// Takes the geometry from sector 0, which must be trustworthy, and loads the FAT.
void TFATFileSystem_Open(FolderImage& image);
void TFATFileSystem_Format(FolderImage& image, bool quick);
void TFATFileSystem_FATFlush(FolderImage& image);

uint32_t TFATFileSystem_FATGetVal(const FatVolume& volume, uint32_t cluster);
void TFATFileSystem_FATPutVal(FatVolume& volume, uint32_t cluster, uint32_t value);
uint32_t TFATFileSystem_FATMapSec(const FatVolume& volume, uint32_t cluster);

// Appends free clusters to the entry's chain, or sets FullFlag and changes nothing.
void TFATFileSystem_DirClusterAdd(FatVolume& volume, DirMemBuf& entry, uint32_t count);

// Fills the entry's chain fields from the FAT. False for a chain that loops or leaves the volume.
bool TFATFileSystem_DirClusterPre(const FatVolume& volume, DirMemBuf& entry);

// The sector that holds a byte of the entry's data, or kNoSector when it has no chain. The byte must
// not lie beyond the end of a chain.
uint32_t TFATFileSystem_DirClusterMap(const FatVolume& volume, const DirMemBuf& entry, uint32_t offset);
