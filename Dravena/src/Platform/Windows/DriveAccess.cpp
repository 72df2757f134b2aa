// Opens, locks, reads, writes and closes a drive's volume and disk.
#include "Core/Storage/DriveCommands.h"
#include "Core/Storage/Tables.h"
#include "Core/lib_VirtualStorage/Log.h"
#include "Core/lib_VirtualStorage/Queues.h"
#include "Core/lib_VirtualStorage/Supervision.h"
#include "Platform/Windows/DriveCalls.h"
#include "Platform/Windows/Drives.h"

#include <cstdio>
#include <winioctl.h>

namespace {

constexpr int kLockAttempts = 5;
constexpr int kLockPauseMs = 100;
constexpr int kWriteProtectBit = 0x80;
constexpr DWORD kErrorNoSuchDevice = 433; // Newer than our toolchain's headers.

void Trace(const char* line)
{
    _DbgVMPrint(VMLOG_TRACE, "%s", line);
}

unsigned Printable(const DriveHandle& handle)
{
    return static_cast<unsigned>(handle.native());
}

void TraceFileHandle(const VM_Info& device)
{
    _DbgVMPrint(VMLOG_TRACE, "st_VMMainInfo.p_VM_Info[dev_idx].fileHandle=%x", Printable(device.fileHandle));
}

// The last flush of a drive that the server could write to decides whether its writes were kept. It comes
// before a dismount, which spoils the handle.
void FlushWrites(int dev)
{
    VM_Info& device = DeviceOf(dev);
    if (device.WriteProtect_flg || IsCdromDrive(CurrentMediaType(device)) || !device.fileHandle.isOpen() ||
        Sys_Flush(device.fileHandle))
        return;
    _DbgVMPrint(VMLOG_ERROR, "%s could not be flushed: the server's last writes may be lost",
                device.b_dev_id);
    device.CloseFailed_flg = true;
}

DriveHandle OpenDevice(const std::string& path)
{
    return Sys_Open(path, GENERIC_READ | GENERIC_WRITE);
}

template <typename Answer>
std::optional<Answer> Query(const DriveHandle& handle, DWORD code)
{
    Answer answer{};
    if (!Sys_Control(handle, code, nullptr, 0, &answer, sizeof answer))
        return std::nullopt;
    return answer;
}

const PhyStorDevRelativeFP& RowOf(const VM_Info& device)
{
    return *PhyStorRow(device, CurrentMediaType(device));
}

int FailOpen(int dev, const char* traceLine)
{
    MsgIDQueueAPI(dev, MSGID_WIN32_DRIVE_OPEN_FAILED);
    GUIAtbQueueAPI(dev, GUIKIND_FREE);
    DeviceOf(dev).b_DevCreate = false;
    if (traceLine)
        Trace(traceLine);
    return -1;
}

int FailLock(int dev)
{
    MsgIDQueueAPI(dev, MSGID_DRIVE_LOCK_FAILED);
    GUIAtbQueueAPI(dev, GUIKIND_FREE);
    RowOf(DeviceOf(dev)).Close(dev);
    return -1;
}

bool OpenVolume(VM_Info& device)
{
    std::printf("st_VMMainInfo.p_VM_Info[dev_idx].b_dev_id = %s\n", device.b_dev_id);
    device.fileHandle = OpenDevice(device.b_dev_id);
    std::printf("st_VMMainInfo.p_VM_Info[dev_idx].fileHandle=%x\n", Printable(device.fileHandle));
    return device.fileHandle.isOpen();
}

// Commands passed through reach the whole disk, and so do the blocks moved through a disk's own handle.
bool AddressesWholeDisk(const VM_Info& device)
{
    const uint8_t code = CurrentMediaType(device);
    if (IsCdromDrive(code) || IsFloppyDrive(code))
        return false;
    return device.CMDSetIdx == CMDSET_DEFAULT || device.volumeHandle.isOpen();
}

std::string VolumePath(const std::string& root)
{
    return R"(\\.\)" + root;
}

enum class Placement { OnTheDisk, Elsewhere };

// A volume that spans several disks may lie on this one, and so may one that cannot be asked. One that tells
// nothing else, such as a card reader without a card or a disc, lies on none.
Placement PlacementOf(const std::string& volumePath, DWORD disk)
{
    const DriveHandle volume = Sys_Open(volumePath, 0);
    if (!volume.isOpen())
        return Placement::OnTheDisk;
    const auto extents = Query<VOLUME_DISK_EXTENTS>(volume, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS);
    if (!extents)
        return GetLastError() == ERROR_MORE_DATA ? Placement::OnTheDisk : Placement::Elsewhere;
    return extents->Extents[0].DiskNumber == disk ? Placement::OnTheDisk : Placement::Elsewhere;
}

bool LockVolume(VM_Info& device, const std::string& volumePath)
{
    DriveHandle volume = OpenDevice(volumePath);
    if (!volume.isOpen() || !Sys_Control(volume, FSCTL_LOCK_VOLUME))
        return false;
    device.otherVolumes.emplace(volumePath, std::move(volume));
    return true;
}

// Every volume of the machine is looked at, by the system's own list: one mounted in a folder or without a
// letter can be written by the client as well as one with a letter. Those already held are passed over, so
// that a later pass takes only the volumes that have appeared since.
bool LockOtherVolumes(VM_Info& device)
{
    const DriveHandle& own = device.volumeHandle.isOpen() ? device.volumeHandle : device.fileHandle;
    const auto extents = Query<VOLUME_DISK_EXTENTS>(own, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS);
    const std::string ownRoot = std::string(device.b_dev_id).substr(VolumePath("").size());
    const auto ownVolume = Sys_VolumeOf(ownRoot);
    const auto volumes = Sys_Volumes();
    if (!extents || !ownVolume || !volumes)
        return false;
    for (const std::string& volume : *volumes) {
        if (volume == *ownVolume || device.otherVolumes.contains(volume) ||
            PlacementOf(volume, extents->Extents[0].DiskNumber) == Placement::Elsewhere)
            continue;
        if (!LockVolume(device, volume))
            return false;
    }
    return true;
}

bool HoldsTheWholeDisk(const VM_Info& device)
{
    return AddressesWholeDisk(device) && !device.WriteProtect_flg;
}

// A lock holds one volume. Where the server addresses the whole disk, each other volume that the client has
// on it is locked too, for the lend; where one cannot be, the drive is lent write-protected.
void LockTheWholeDisk(int dev)
{
    VM_Info& device = DeviceOf(dev);
    if (!HoldsTheWholeDisk(device) || LockOtherVolumes(device))
        return;
    device.otherVolumes.clear();
    _DbgVMPrint(VMLOG_ERROR, "Another volume of the disk of %s is in use, and it is lent write-protected",
                device.b_dev_id);
    device.WriteProtect_flg = true;
}

// The server may have written the other volumes, so they are dismounted and read afresh.
void ReleaseOtherVolumes(VM_Info& device)
{
    for (const auto& [path, volume] : device.otherVolumes)
        Sys_Control(volume, FSCTL_DISMOUNT_VOLUME);
    device.otherVolumes.clear();
}

// The last step of every Open. A lock that fails has closed the drive.
int Lock(int dev)
{
    VM_Info& device = DeviceOf(dev);
    PhyStorForgetDrive(device);
    device.b_DevCreate = true;
    const int result = RowOf(device).LockDev(dev);
    device.b_DevCreate = result != -1;
    if (device.b_DevCreate)
        LockTheWholeDisk(dev);
    return result;
}

// Dismounting takes the disc from the programs that have files open on it, and spoils the handle that did it.
bool ReopenDismounted(int dev)
{
    VM_Info& device = DeviceOf(dev);
    TraceFileHandle(device);
    Trace("Win32_PhyStorLockDev,Win32_PhyStorLockDev,Win32_PhyStorLockDev-1");
    Sys_Control(device.fileHandle, FSCTL_DISMOUNT_VOLUME);
    RowOf(device).Close(dev);
    device.fileHandle = OpenDevice(device.b_dev_id);
    return device.fileHandle.isOpen();
}

Sense SenseOfTransfer(int dev, std::optional<DWORD> moved, size_t asked, Sense mediumError)
{
    if (!moved)
        return Win32_SenseOfError(dev, GetLastError(), mediumError);
    return *moved == asked ? Sense::Good : mediumError;
}

} // namespace

Sense Win32_SenseOfError(int dev, unsigned long error, Sense otherwise)
{
    switch (error) {
    case ERROR_DEV_NOT_EXIST:
    case kErrorNoSuchDevice:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED:
    case ERROR_FILE_INVALID: // The volume was taken from under the handle.
        ErrorHandle_Set(dev, ERRORHANDLE_FAILED);
        return Sense::NoMedium;
    case ERROR_NOT_READY:
    case ERROR_NO_MEDIA_IN_DRIVE:
        return Sense::NoMedium;
    case ERROR_WRITE_PROTECT:
        return Sense::WriteProtected;
    default:
        return otherwise;
    }
}

int Win32_PhyStorDevOpen(int dev)
{
    VM_Info& device = DeviceOf(dev);
    device.WriteProtect_flg = false;
    if (!OpenVolume(device))
        return FailOpen(dev, "Win32_PhyStorDevOpen-2");
    if (IsFloppyDrive(CurrentMediaType(device)))
        device.WriteProtect_flg = (Win32_PhyStorGetWriteProtect(dev) & kWriteProtectBit) != 0;
    return Lock(dev);
}

int Win32_PhyStorDevOpen_CDROM(int dev)
{
    return OpenVolume(DeviceOf(dev)) ? Lock(dev) : FailOpen(dev, nullptr);
}

int Win32_PhyStorDevOpen_PhyDev(int dev)
{
    VM_Info& device = DeviceOf(dev);
    Trace("Win32_PhyStorDevOpen_PhyDev-1");
    DriveHandle volume = OpenDevice(device.b_dev_id);
    Trace("Win32_PhyStorDevOpen_PhyDev-2");
    if (!volume.isOpen())
        return FailOpen(dev, "Win32_PhyStorDevOpen_PhyDev-2");

    // There is room for one extent, so a volume that spans several disks fails.
    Trace("Win32_PhyStorDevOpen_PhyDev-3");
    const auto extents = Query<VOLUME_DISK_EXTENTS>(volume, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS);
    Trace("Win32_PhyStorDevOpen_PhyDev-4");
    if (!extents)
        return FailOpen(dev, "Win32_PhyStorDevOpen_PhyDev-9");

    Trace("Win32_PhyStorDevOpen_PhyDev-1");
    const std::string disk = R"(\\.\PHYSICALDRIVE)" + std::to_string(extents->Extents[0].DiskNumber);
    std::puts(disk.c_str());
    device.fileHandle = OpenDevice(disk);
    Trace("Win32_PhyStorDevOpen_PhyDev-6");
    if (!device.fileHandle.isOpen())
        return FailOpen(dev, "Win32_PhyStorDevOpen_PhyDev-7");

    Trace("Win32_PhyStorDevOpen_PhyDev-8");
    device.volumeHandle = std::move(volume);
    std::printf("%s,st_VMMainInfo.p_VM_Info[dev_idx].fileHandle=%x\n", __func__,
                Printable(device.fileHandle));
    return Lock(dev);
}

// The engine updates the file system of every drive but the hard disks other than IDE ones before it closes
// it, and that update flushes; the others are flushed here.
void Win32_PhyStorDevClose(int dev)
{
    VM_Info& device = DeviceOf(dev);
    const uint8_t code = CurrentMediaType(device);
    if (IsHardDisk(code) && code != REC_PHY_STOR_DEV_NUM_IDE_HD)
        FlushWrites(dev);
    device.fileHandle.Close();
    ReleaseOtherVolumes(device);
    device.WriteProtect_flg = false;
    Trace("Win32_PhyStorDevClose-1");
}

void Win32_PhyStorDevClose_PhyDev(int dev)
{
    Win32_PhyStorDevClose(dev);
    DeviceOf(dev).volumeHandle.Close();
}

// A dismounted volume is read afresh, so the client sees what the server wrote.
void Win32_PhyStorUpdateFS(int dev)
{
    FlushWrites(dev);
    Sys_Control(DeviceOf(dev).fileHandle, FSCTL_DISMOUNT_VOLUME);
}

void Win32_PhyStorUpdateFS_Vol(int dev)
{
    FlushWrites(dev);
    Sys_Control(DeviceOf(dev).volumeHandle, FSCTL_DISMOUNT_VOLUME);
}

// A disc whose volume is still in use on the client, and so cannot be locked, is lent write-protected.
int Win32_PhyStorLockDev(int dev)
{
    VM_Info& device = DeviceOf(dev);
    const uint8_t code = CurrentMediaType(device);
    _DbgVMPrint(VMLOG_TRACE, " Win32_PhyStorLockDev media_type=%x", code);
    if (IsCdromDrive(code) && !ReopenDismounted(dev))
        return -1;

    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        const bool locked = Sys_Control(device.fileHandle, FSCTL_LOCK_VOLUME).has_value();
        SleepTimer(kLockPauseMs);
        if (locked) {
            Trace("Win32_PhyStorLockDev,Win32_PhyStorLockDev,Win32_PhyStorLockDev-2");
            return 1;
        }
    }
    if (!IsCdromDrive(code))
        return FailLock(dev);
    _DbgVMPrint(VMLOG_ERROR, "The disc in %s is in use on this computer, and is lent write-protected",
                device.b_dev_id);
    device.WriteProtect_flg = true;
    return 1;
}

int Win32_PhyStorLockDev_PhyOpen(int dev)
{
    const VM_Info& device = DeviceOf(dev);
    const uint8_t code = CurrentMediaType(device);
    _DbgVMPrint(VMLOG_TRACE, "Win32_PhyStorLockDev_PhyOpen media_type=%x", code);
    if (IsCdromDrive(code))
        return 1;

    TraceFileHandle(device);
    Trace("Win32_PhyStorLockDev -1");
    if (!Sys_Control(device.volumeHandle, FSCTL_LOCK_VOLUME))
        return FailLock(dev);
    Trace("Win32_PhyStorLockDev -2");
    return 1;
}

// A volume can appear on a disk during its lend, as when a partition is made on it. The pass locks it too, or
// write-protects the rest of the lend; the volumes locked so far stay held, since the server may have written
// them, and are read afresh at the end.
void ErrorHandle_PollDrive(int dev)
{
    VM_Info& device = DeviceOf(dev);
    if (HoldsTheWholeDisk(device) && !LockOtherVolumes(device)) {
        _DbgVMPrint(VMLOG_ERROR,
                    "A new volume of the disk of %s is in use, and it is write-protected from now on",
                    device.b_dev_id);
        device.WriteProtect_flg = true;
    }
    Win32_PollDisc(dev);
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
    // Without this a file system keeps back the last sectors of its volume. A disk handle refuses it and
    // needs none.
    const DriveHandle& drive = DeviceOf(dev).fileHandle;
    Sys_Control(drive, FSCTL_ALLOW_EXTENDED_DASD_IO);

    const auto geometry = Query<DISK_GEOMETRY>(drive, IOCTL_DISK_GET_DRIVE_GEOMETRY);
    const auto size =
        geometry ? Query<GET_LENGTH_INFORMATION>(drive, IOCTL_DISK_GET_LENGTH_INFO) : std::nullopt;
    if (!size) {
        Win32_SenseOfError(dev, GetLastError(), Sense::NoMedium);
        return std::nullopt;
    }
    return DriveCapacity::OfSize(static_cast<uint64_t>(size->Length.QuadPart), geometry->BytesPerSector);
}
