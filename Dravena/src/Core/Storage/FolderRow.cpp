// Joins the folder image to the engine.
#include "Core/Storage/FolderRow.h"

#include "Core/Storage/Floppy.h"
#include "Core/Storage/ImageRows.h"
#include "Core/mfapi/FolderImage.h"

namespace {

void ServeRead(VM_Info& device)
{
    const auto transfer = BeginBlockRead(device, kDiskBlockLength, kFolderDiskBlocks);
    if (!transfer)
        return;
    if (!TFATFileSystemImage_VirtualRead(*device.Folder, transfer->data,
                                         static_cast<uint32_t>(transfer->first)))
        return Fail(device, Sense::ReadError);
    Answer(device, transfer->data.size());
}

void ServeWrite(VM_Info& device)
{
    const auto transfer = BeginBlockWrite(device, kDiskBlockLength, kFolderDiskBlocks);
    if (!transfer)
        return;
    if (!TFATFileSystemImage_VirtualWrite(*device.Folder, transfer->data,
                                          static_cast<uint32_t>(transfer->first)))
        return Fail(device, Sense::WriteError);
    Accept(device, transfer->data.size());
}

} // namespace

int FileStorDevOpenMountFolder(int dev)
{
    VM_Info& device = DeviceOf(dev);
    const int built = Folder_CreateImageFromPath(dev, device.b_file_name, device.Folder);
    if (built == kFolderTooLarge)
        return kOpenTooLarge;
    return built == kFolderDone ? 1 : FileStorDevRefuse(dev, MSGID_IMAGE_OPEN_FAILED);
}

void FileStorDevCloseMountFolder(int dev)
{
    VM_Info& device = DeviceOf(dev);
    if (device.Folder && Folder_RemoveImage(std::move(device.Folder)) != kFolderDone)
        device.CloseFailed_flg = true;
}

int FileStorDevCheckMountFolderAttribute(int)
{
    return 1;
}

void FileStorDevCMDExecuteMountFolder(int dev)
{
    VM_Info& device = DeviceOf(dev);
    switch (OpcodeOf(device)) {
    case SCSI_REQUEST_SENSE:
        return AnswerRequestSense(device);
    case SCSI_READ_10:
        return ServeRead(device);
    case SCSI_WRITE_10:
        return ServeWrite(device);
    case SCSI_READ_CAPACITY:
        return AnswerCapacity(device, kFolderDiskBlocks - 1, kDiskBlockLength);
    default:
        return FileStorDevCMDExecuteIMA_Default(dev);
    }
}
