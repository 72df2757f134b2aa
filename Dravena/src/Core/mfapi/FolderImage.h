// A folder lent as a FAT16 disk. The image file holds the boot sectors, the FAT and the directories;
// file data stays in the host's files; and the index file takes every sector that the server writes,
// until the write-back at unmount. One thread at a time may use an image.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "Core/mfapi/Directory.h"
#include "Core/mfapi/FatVolume.h"
#include "Core/mfapi/HostTree.h"
#include "Core/mfapi/WorkFile.h"

constexpr uint32_t kVolumeMegabytes = 2000;

// The disk reports one block more than its volume has.
constexpr uint32_t kFolderDiskBlocks = kVolumeMegabytes * kSectorsPerMegabyte + 1;

constexpr uint32_t kSecBufSectors = 128;
constexpr size_t kMostItemsInFolder = 10000;
constexpr size_t kDeepestFolder = 2048;

// A host item as the server was shown it at mount.
struct My_Dir {
    HostName Name; // Of the root: its whole path.
    size_t Parent = kRootNode;
    std::map<HostName, size_t> Children; // By their names with the case folded.
    FileInfo Info;
    DirMemBuf Entry;
    uint32_t EntryIndex = 0;
};

// The sectors that belong to a host file.
struct DirItem {
    size_t Index = 0; // In RootDir.
    uint32_t Size = 0;
    uint32_t FirstSec = 0;
    uint32_t LastSec = 0;
};

// A sector that the server wrote, and the slot of the index file that holds it.
struct IdxStruct {
    uint32_t Sector = 0;
    uint32_t Slot = 0;
};

struct FolderImage {
    int Device = 0; // The one that it is lent on.
    WorkFile ImgFile;
    FatVolume Volume;
    std::array<uint8_t, kSecBufSectors * UnitLen> SecBuf{};
    std::optional<uint32_t> SecInBuf; // The sector at the start of SecBuf.
    bool Lent = false;                // The build is over, and the server may have written.

    HostFolder Root;
    std::deque<My_Dir> RootDir;     // Each folder comes before what it holds.
    std::vector<DirItem> ItemTable; // By ascending sector, without a gap.
    uint32_t DataSecStart = 0;
    uint32_t DataSecEnd = 0;

    WorkFile TmpIdxFile;
    uint32_t TmpIdxCount = 0;
    std::vector<std::vector<IdxStruct>> TmpIdxList; // A sorted list for each stretch of the disk.
    std::vector<bool> LostSectors;                  // Their last write could not be stored.
    uint32_t LostSectorCount = 0;

    FolderFinder HostFolders;
    ImageFile HostFile;
    size_t HostFileIndex = kRootNode;
};

constexpr int kFolderDone = 1;
constexpr int kFolderFailed = -1;
constexpr int kFolderTooLarge = -2;

// Builds the image of a folder for a device, and sets `image` only when the result is kFolderDone.
// The image and index files are made in the current directory.
int Folder_CreateImageFromPath(int dev, const HostChar* path, std::shared_ptr<FolderImage>& image);

// Writes the server's changes back and removes the image, whatever comes of that. The result is
// kFolderFailed when the folder does not hold what the server left.
int Folder_RemoveImage(std::shared_ptr<FolderImage> image);

// Whole sectors from `sector` on, all within the disk. False when one could not be read or stored.
bool TFATFileSystemImage_VirtualRead(FolderImage& image, std::span<uint8_t> buffer, uint32_t sector);
bool TFATFileSystemImage_VirtualWrite(FolderImage& image, std::span<const uint8_t> data, uint32_t sector);

// The first sector from `sector` on that the server has written; `end` when there is none before it.
uint32_t TFATFileSystemImage_NextWritten(const FolderImage& image, uint32_t sector, uint32_t end);
