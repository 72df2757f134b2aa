// Builds the image of a folder at mount, and removes it at unmount.
#include "Core/mfapi/FolderImage.h"

#include <algorithm>
#include <cstdio>

#include "Core/lib_VirtualStorage/Log.h"
#include "Core/mfapi/Leftovers.h"
#include "Core/mfapi/Walk.h"
#include "Core/mfapi/WriteBack.h"
#include "Support/Immortal.h"
#include "Support/Lock.h"

namespace {

// Two devices may lend the same files, so no walk may meet a write-back that is half done.
Immortal<Mutex> gHostFoldersMutex;

void MakeEmptyVolume(FolderImage& image)
{
    TFATFileSystem_ZeroSectors(image, 0, kReservedSectors);
    Sector boot = boot16_default;
    TFATFileSystem_MakeFAT16BR(kVolumeMegabytes, boot);
    std::ranges::copy(boot, image.SecBuf.begin());
    TFATFileSystem_DiskIO(image, Transfer::Write, 0, 1);

    TFATFileSystem_Open(image);
    TFATFileSystem_Format(image, true);
}

uint32_t FirstFreeSector(const FatVolume& volume)
{
    return TFATFileSystem_FATMapSec(volume, volume.FATCluFreeIdx);
}

void TFATFileSystemImage_DirItemRecord(FolderImage& image, size_t index)
{
    const DirMemBuf& entry = image.RootDir[index].Entry;
    const uint32_t first = TFATFileSystem_FATMapSec(image.Volume, entry.FstClus);
    image.ItemTable.push_back(
        {index, entry.FileSize, first, first + entry.CluCount * image.Volume.FATCluSec - 1});
}

// Gives each file its run of clusters. They all lie behind the directories, which are complete by now.
bool TFATFileSystemImage_ExpandAllFiles(FolderImage& image)
{
    image.DataSecStart = FirstFreeSector(image.Volume);
    for (size_t index = 0; index < image.RootDir.size(); ++index) {
        My_Dir& node = image.RootDir[index];
        if (node.Entry.FileSize == 0)
            continue;
        TFATFileSystem_DirMakeFileData(image.Volume, node.Entry);
        if (image.Volume.FullFlag != Full::No)
            return false;
        TFATFileSystem_DirPutEntry(image, image.RootDir[node.Parent].Entry, node.EntryIndex, node.Entry);
        TFATFileSystemImage_DirItemRecord(image, index);
    }
    image.DataSecEnd = FirstFreeSector(image.Volume) - 1;
    return true;
}

bool TFATFileSystemImage_OpenTmpIdxFile(FolderImage& image, const HostFolder& here)
{
    return image.TmpIdxFile.Create(here, "Img" + std::to_string(image.Device) + ".dat");
}

int Build(FolderImage& image, int dev, const HostChar* path)
{
    const auto root = HostFolder::Open(path);
    if (!root.done()) {
        std::fprintf(stderr, "cannot open directory: %s\n", TextOf(path).c_str());
        return kFolderFailed;
    }
    const auto here = HostFolder::Open(HostText(".").c_str());
    if (!here.done())
        throw ImageIoError();
    Leftovers_RemoveDead(here.value, root.value, TextOf(path));
    image.Device = dev;
    if (!image.ImgFile.Create(here.value, "vm" + std::to_string(dev) + ".ima") ||
        !TFATFileSystemImage_OpenTmpIdxFile(image, here.value))
        throw ImageIoError();

    MakeEmptyVolume(image);
    image.Root = root.value;
    image.HostFolders = FolderFinder(image.Root);
    My_Dir& rootNode = image.RootDir.emplace_back();
    rootNode.Name = path;
    rootNode.Entry = TFATFileSystem_DirMakeRoot(image.Volume);

    if (const int walked = TFATFileSystemImage_GetAllFiles(image); walked != kFolderDone)
        return walked;
    if (!TFATFileSystemImage_ExpandAllFiles(image))
        return kFolderTooLarge;
    TFATFileSystem_FATFlush(image);
    // Without the mark, another lend could take this one for dead. Without the record, a process that
    // dies leaves its files for good, as it would on a file system that keeps no locks.
    if (image.ImgFile.marked() && !Leftovers_Record(image))
        throw ImageIoError();
    image.Lent = true;
    return kFolderDone;
}

} // namespace

int Folder_CreateImageFromPath(int dev, const HostChar* path, std::shared_ptr<FolderImage>& image)
{
    const std::lock_guard lock(*gHostFoldersMutex);
    try {
        auto built = std::make_shared<FolderImage>();
        const int result = Build(*built, dev, path);
        if (result == kFolderDone)
            image = std::move(built);
        return result;
    } catch (const std::exception& error) {
        _DbgVMPrint(VMLOG_ERROR, "[mfapi] the folder cannot be lent: %s\n", error.what());
        return kFolderFailed;
    }
}

int Folder_RemoveImage(std::shared_ptr<FolderImage> image)
{
    const std::lock_guard lock(*gHostFoldersMutex);
    const bool writtenBack = TFATFileSystemImage_Wrapup(*image);
    image.reset();
    return writtenBack ? kFolderDone : kFolderFailed;
}
