// Opens, takes, reads, writes and closes a drive's device node.
#include "Core/Storage/DriveCommands.h"
#include "Core/Storage/Tables.h"
#include "Core/lib_VirtualStorage/Log.h"
#include "Core/lib_VirtualStorage/Queues.h"
#include "Core/lib_VirtualStorage/Supervision.h"
#include "Platform/Linux/DriveCalls.h"
#include "Platform/Linux/Drives.h"
#include "Platform/Linux/Mounts.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <linux/fs.h>

namespace {

bool IsOpenedForWriting(uint8_t code)
{
    return code == REC_PHY_STOR_DEV_NUM_USB_FLASH || IsFloppyDrive(code) ||
           code == REC_PHY_STOR_DEV_NUM_IDE_HD;
}

// Hard disks and discs stay mounted on the client, and a medium that is written from both sides is
// destroyed. A command passed through a partition reaches the whole disk, so any part in use protects all of
// it. Of the disks opened read-only, only the USB hard disk is lent writable: its writes are passed through,
// which the kernel lets a privileged user do on any descriptor. So are a drive's commands to its disc.
bool IsLentReadOnly(const VM_Info& device, uint8_t code, bool forWriting)
{
    if (!IsHardDisk(code) && !IsCdromDrive(code))
        return false;
    if (Linux_IsDiskInUse(device.fileHandle, device.b_dev_id)) {
        _DbgVMPrint(VMLOG_ERROR, "%s is or may be in use on this computer, and is lent write-protected",
                    device.b_dev_id);
        return true;
    }
    return !forWriting && IsHardDisk(code) && code != REC_PHY_STOR_DEV_NUM_USB_HD;
}

LentExtent ExtentOf(const VM_Info& device)
{
    const bool byBlockIO = IsFloppyDrive(CurrentMediaType(device)) && device.CMDSetIdx != CMDSET_DEFAULT;
    return byBlockIO ? LentExtent::Node : LentExtent::WholeDisk;
}

// A look at the client's mounts holds only for its moment. So a drive that the server may write is held from
// before its first command until it is closed, and one that cannot be held is lent write-protected. A disk is
// held exclusively, which keeps the client's mounts out as well as every other lend. A disc is held only by
// the drive's mark, so that the client may still mount it; the mark is taken through the very handle that the
// lend acts through, and every other lend of the drive meets it, through whichever node.
bool ClaimForTheLend(VM_Info& device)
{
    device.driveClaim = IsCdromDrive(CurrentMediaType(device))
                            ? Linux_MarkDrive(device.fileHandle)
                            : Linux_ClaimDrive(device.fileHandle, device.b_dev_id, ExtentOf(device));
    if (device.driveClaim.isOpen())
        return true;
    _DbgVMPrint(VMLOG_ERROR, "%s could not be held for the lend, and is lent write-protected",
                device.b_dev_id);
    return false;
}

// The claim is held for as long as the server may have written to the drive, even where the rest of the lend
// became write-protected.
bool WasLentWritable(const VM_Info& device)
{
    return device.driveClaim.isOpen();
}

void OpenNode(VM_Info& device, uint8_t code)
{
    const bool forWriting = IsOpenedForWriting(code);
    bool writeProtected = false;
    device.fileHandle = Sys_Open(device.b_dev_id, forWriting ? O_RDWR | O_SYNC : O_RDONLY);
    if (!device.fileHandle.isOpen() && errno == EROFS && IsFloppyDrive(code)) {
        device.fileHandle = Sys_Open(device.b_dev_id, O_RDONLY);
        writeProtected = true;
    }
    device.b_DevCreate = device.fileHandle.isOpen();
    if (device.b_DevCreate && !writeProtected)
        writeProtected = IsLentReadOnly(device, code, forWriting) || !ClaimForTheLend(device);
    device.WriteProtect_flg = device.b_DevCreate && writeProtected;
}

Sense SenseOfTransfer(int dev, ssize_t moved, size_t asked, Sense mediumError)
{
    if (moved == static_cast<ssize_t>(asked))
        return Sense::Good;
    const int error = moved < 0 ? errno : EIO;
    if (Linux_NoteIfDriveIsGone(dev, error) || error == ENOMEDIUM)
        return Sense::NoMedium;
    return error == EROFS || error == EPERM ? Sense::WriteProtected : mediumError;
}

} // namespace

// Block I/O on a drive that was taken away ends like a medium error, but the node goes with the drive.
bool Linux_NoteIfDriveIsGone(int dev, int error)
{
    const bool gone =
        error == ENODEV || error == ENXIO || error == EBADF || !Sys_Exists(DeviceOf(dev).b_dev_id);
    if (gone)
        ErrorHandle_Set(dev, ERRORHANDLE_FAILED);
    return gone;
}

int Linux_PhyStorDevOpen(int dev)
{
    VM_Info& device = DeviceOf(dev);
    const uint8_t code = CurrentMediaType(device);
    if (PhyStorRow(device, code)->LockDev(dev) == -1)
        return -1;

    _DbgVMPrint(VMLOG_TRACE, "dev_id=%s", device.b_dev_id);
    PhyStorForgetDrive(device);
    OpenNode(device, code);
    if (!device.b_DevCreate) {
        std::perror("error opening given file name");
        MsgIDQueueAPI(dev, MSGID_DRIVE_OPEN_FAILED);
    }
    return static_cast<int>(device.fileHandle.native());
}

// The engine flushes every writable drive before it closes it but the USB hard disk, which is opened
// read-only. The server's writes pass through to that disk all the same and may still lie in its cache, so
// it is flushed here, with the same outcome.
void Linux_PhyStorDevClose(int dev)
{
    VM_Info& device = DeviceOf(dev);
    if (CurrentMediaType(device) == REC_PHY_STOR_DEV_NUM_USB_HD && WasLentWritable(device))
        Linux_PhyStorUpdateFS(dev);
    device.fileHandle.Close();
    device.driveClaim.Close();
    device.WriteProtect_flg = false;
}

Sense Linux_FlushDrive(int dev)
{
    const int result = Sys_Sync(DeviceOf(dev).fileHandle);
    const Sense sense = SenseOfTransfer(dev, result, 0, Sense::WriteError);
    std::printf("Linux_PhyStorUpdateFS - fsync: ret = %d\n", result);
    return sense;
}

// The last flush of a drive that the server could write to decides whether its writes were kept.
void Linux_PhyStorUpdateFS(int dev)
{
    VM_Info& device = DeviceOf(dev);
    if (Linux_FlushDrive(dev) == Sense::Good || !WasLentWritable(device))
        return;
    _DbgVMPrint(VMLOG_ERROR, "%s could not be flushed: the server's last writes may be lost",
                device.b_dev_id);
    device.CloseFailed_flg = true;
}

// CD-ROMs and hard disks stay mounted on the client.
int Linux_PhyStorLockDev(int)
{
    return 1;
}

int Linux_PhyStorLockDev_WritableDev(int dev)
{
    const VM_Info& device = DeviceOf(dev);
    const bool taken = Linux_UnmountDrive(device.b_dev_id, ExtentOf(device));
    _DbgVMPrint(VMLOG_TRACE, "Linux_PhyStorLockDev_WritableDev - %s, ret=%d", device.b_dev_id,
                taken ? 0 : -1);
    if (taken)
        return 1;
    MsgIDQueueAPI(dev, MSGID_DRIVE_LOCK_FAILED);
    GUIAtbQueueAPI(dev, GUIKIND_FREE);
    return -1;
}

Sense PhyStorReadAt(int dev, uint64_t offset, MutableByteSpan data)
{
    return SenseOfTransfer(dev, Sys_ReadAt(DeviceOf(dev).fileHandle, offset, data), data.size(),
                           Sense::ReadError);
}

Sense PhyStorWriteAt(int dev, uint64_t offset, ByteSpan data)
{
    return SenseOfTransfer(dev, Sys_WriteAt(DeviceOf(dev).fileHandle, offset, data), data.size(),
                           Sense::WriteError);
}

std::optional<DriveCapacity> PhyStorMeasure(int dev)
{
    const DriveHandle& drive = DeviceOf(dev).fileHandle;
    int blockLength = 0;
    uint64_t size = 0;
    const bool answered =
        Sys_Ioctl(drive, BLKSSZGET, &blockLength) == 0 && Sys_Ioctl(drive, BLKGETSIZE64, &size) == 0;
    const auto capacity =
        answered ? DriveCapacity::OfSize(size, static_cast<uint32_t>(blockLength)) : std::nullopt;
    if (!capacity)
        Linux_NoteIfDriveIsGone(dev, answered ? ENOMEDIUM : errno);
    return capacity;
}

// The server learns of a changed disc from the drive's own answers. What the claim of a drive lent writable
// cannot keep out is a loop device over it, which the client may set up at any time; a disc is only marked,
// and the client may mount one, a changed disc or one that it had not mounted, at any time. Once either is
// seen, the rest of the lend is write-protected.
void ErrorHandle_PollDrive(int dev)
{
    VM_Info& device = DeviceOf(dev);
    if (device.WriteProtect_flg)
        return;
    const bool inUse =
        IsCdromDrive(CurrentMediaType(device))
            ? Linux_IsDiskInUse(device.fileHandle, device.b_dev_id)
            : device.driveClaim.isOpen() && Linux_IsUnderALoop(device.fileHandle, ExtentOf(device));
    if (!inUse)
        return;
    _DbgVMPrint(VMLOG_ERROR, "%s is now in use on this computer, and is write-protected from now on",
                device.b_dev_id);
    device.WriteProtect_flg = true;
}
