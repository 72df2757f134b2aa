// Opening and closing image files, and the executor of IMA/IMG images.
#include "Core/Storage/ImageRows.h"

#include "Core/Storage/Disc.h"
#include "Core/Storage/Floppy.h"
#include "Core/lib_VirtualStorage/Log.h"

namespace {

using Access = ImageFile::Access;

constexpr int kClosePauseMs = 1000;

void CalculateISOFileBlockNum(int dev)
{
    VM_Info& device = DeviceOf(dev);
    if (const auto blocks = ReadVolumeSpaceSize(device.pImageFile))
        device.FileBlockNum = *blocks;
}

void CalculateIMGFileBlockNum(int dev)
{
    VM_Info& device = DeviceOf(dev);
    const auto size = static_cast<long long>(device.pImageFile.Size().value_or(0));
    device.FileBlockNum = size / kDiskBlockLength - 1;
    _DbgVMPrint(VMLOG_SIZE, "Calc IMG size: %lld, w: %ld\n", size, static_cast<long>(device.FileBlockNum));
}

bool OpenImage(int dev, Access access)
{
    VM_Info& device = DeviceOf(dev);
    device.pImageFile = ImageFile::Open(device.b_file_name, access);
    return device.pImageFile.isOpen();
}

// An image that two servers write is two disks to them and the ruin of both, so one file is lent writable
// on one device at a time, whatever name each was given: the mark is the open file's own, and it goes with
// the handle that took it. Another lend of it is write-protected, as a drive's second node is.
bool TakeForWriting(VM_Info& device)
{
    if (device.pImageFile.MarkInUse())
        return true;
    _DbgVMPrint(VMLOG_ERROR, "%s is lent writable already, and is lent write-protected",
                PathToUtf8(device.b_file_name).c_str());
    return false;
}

int OpenIMG(int dev, Access access)
{
    VM_Info& device = DeviceOf(dev);
    if (!OpenImage(dev, access))
        return FileStorDevRefuse(dev, MSGID_IMAGE_OPEN_FAILED);
    device.WriteProtect_flg = access == Access::Read || !TakeForWriting(device);
    CalculateIMGFileBlockNum(dev);
    return 1;
}

// The capacity answers count in 32 bits. Of a larger image the server is shown as much as they can express.
uint32_t ReportedBlocks(const VM_Info& device)
{
    return static_cast<uint32_t>(std::min<int64_t>(device.FileBlockNum + 1, UINT32_MAX));
}

void AnswerFormatCapacities(VM_Info& device)
{
    std::array<uint8_t, 36> padded{};
    std::ranges::copy(FormattedCapacity(ReportedBlocks(device), kDiskBlockLength), padded.begin());
    AnswerBytes(device, padded);
}

bool NeedsMedium(uint8_t opcode)
{
    return opcode == SCSI_TEST_UNIT_READY || opcode == SCSI_FORMAT_UNIT ||
           opcode == SCSI_READ_FORMAT_CAPACITIES || opcode == SCSI_READ_CAPACITY || opcode == SCSI_READ_10 ||
           opcode == SCSI_WRITE_10;
}

} // namespace

void FileStorDevStoreFileInfo(int dev, const HostChar* path)
{
    VM_Info& device = DeviceOf(dev);
    HostStringView name = path;
    if (name.size() >= std::size(device.b_file_name))
        name = {};
    *std::ranges::copy(name, device.b_file_name).out = 0;
    device.FileNameLen = static_cast<int64_t>(name.size());
}

HostStringView StoredFileName(int dev)
{
    const VM_Info& device = DeviceOf(dev);
    return {device.b_file_name, static_cast<size_t>(device.FileNameLen)};
}

int FileStorDevRefuse(int dev, MsgID reason)
{
    MsgIDQueueAPI(dev, reason);
    GUIAtbQueueAPI(dev, GUIKIND_FILE);
    return -1;
}

int FileStorDevOpenISO(int dev)
{
    if (!OpenImage(dev, Access::Read))
        return FileStorDevRefuse(dev, MSGID_IMAGE_OPEN_FAILED);
    CalculateISOFileBlockNum(dev);
    return 1;
}

int FileStorDevOpenRoIMG(int dev)
{
    return OpenIMG(dev, Access::Read);
}

int FileStorDevOpenRwIMG(int dev)
{
    return OpenIMG(dev, Access::ReadWrite);
}

int FileStorDevOpenIMA(int dev)
{
    return OpenImage(dev, Access::Read) ? 1 : FileStorDevRefuse(dev, MSGID_UPLOAD_OPEN_FAILED);
}

void FileStorDevCloseFile(int dev)
{
    VM_Info& device = DeviceOf(dev);
    if (!device.pImageFile.isOpen())
        return;

    // The sync comes first, so that a process which is ended during the pause has lost nothing.
    if (device.pImageFile.isWritable() && !device.pImageFile.Sync()) {
        _DbgVMPrint(VMLOG_ERROR, "The image of device %d could not be synced", dev);
        device.CloseFailed_flg = true;
    }
    SleepTimer(kClosePauseMs);
    device.pImageFile.Close();
    device.WriteProtect_flg = false;
}

void FileStorDevCMDExecuteMountIMGImage(int dev)
{
    VM_Info& device = DeviceOf(dev);
    const uint8_t opcode = OpcodeOf(device);
    if (device.FileBlockNum < 0 && NeedsMedium(opcode))
        return Fail(device, Sense::NoMedium);
    if (opcode == SCSI_READ_CAPACITY)
        return AnswerCapacity(device, ReportedBlocks(device) - 1, kDiskBlockLength);
    if (opcode == SCSI_READ_FORMAT_CAPACITIES)
        return AnswerFormatCapacities(device);
    FileStorDevCMDExecuteIMA_Default(dev);
}
