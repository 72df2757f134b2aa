// The error-supervision loop, which visits one device at each pass.
#include "Core/lib_VirtualStorage/Supervision.h"

#include "Core/lib_VirtualStorage/Lifetime.h"
#include "Core/lib_VirtualStorage/Mount.h"
#include "Core/lib_VirtualStorage/Queues.h"

#include <cstdio>

namespace {

constexpr int kPassPeriodMs = 500;
constexpr int kCdromTimeOutSeconds = 10;
constexpr int kDiskTimeOutSeconds = 2;

bool checkErrorHandle_Thread()
{
    return st_VMMainInfo.ErrorHandleThreadStop_flg;
}

bool HasMountedDrive(const VM_Info& device)
{
    return device.Mounted_flg && device.SourceConnection != kNoConnection &&
           IsPhyStor(CurrentMediaType(device));
}

void UnmountFailedDrive(int dev)
{
    VM_Info& device = DeviceOf(dev);
    // A device that is being mounted or unmounted can wait for the next pass; the others must not wait for
    // it.
    const std::unique_lock pipeline(device.PipelineLock, std::try_to_lock);
    if (!pipeline || !HasMountedDrive(device) || ErrorHandle_Get(dev) != ERRORHANDLE_FAILED)
        return;
    MsgIDQueueAPI(dev, MSGID_DRIVE_FAILED);
    std::puts("ErrorHandle_Handle-1");
    device.ErrorUnMount_flg = true;
    UI_UnMount_VM(dev, Core_StoredLogin());
    device.ErrorUnMount_flg = false;
}

void ErrorHandle_Handle(int dev)
{
    VM_Info& device = DeviceOf(dev);
    if (!HasMountedDrive(device))
        return;
    UnmountFailedDrive(dev);
    const std::lock_guard source(device.SourceLock);
    if (HasMountedDrive(device))
        ErrorHandle_PollDrive(dev);
}

} // namespace

// Counts the passes since the server last wrote to a source that can keep what is written. A folder is
// one: its write-back reads the server's last writes, and a file whose data has arrived before its
// directory entry would be lost.
void ErrorHandle_DevSync(int dev)
{
    VM_Info& device = DeviceOf(dev);
    uint8_t passes = device.BulkOutDataWaitCut;
    if (passes == kNoRecentWrite)
        return;
    const uint8_t code = CurrentMediaType(device);
    const bool counted = code == REC_PHY_STOR_DEV_NUM_USB_FLASH || IsFloppyDrive(code) || IsHardDisk(code) ||
                         IsDiskImage(code) || code == REC_FILE_STOR_DEV_NUM_FOLDER;
    // A write that arrives just now has started the count again, and wins.
    device.BulkOutDataWaitCut.compare_exchange_strong(passes, counted ? static_cast<uint8_t>(passes + 1)
                                                                      : kNoRecentWrite);
}

int SetClientAccessTimeOutValue(int dev)
{
    VM_Info& device = DeviceOf(dev);
    const int seconds = IsCdromDrive(CurrentMediaType(device)) ? kCdromTimeOutSeconds : kDiskTimeOutSeconds;
    device.ClientAccessTimeOut = seconds;
    return seconds;
}

void UI_ErrorHandle_Thread()
{
    for (int dev = 0;; dev = dev + 1 < DeviceCount() ? dev + 1 : 0) {
        Core_PauseLoop(kPassPeriodMs, checkErrorHandle_Thread);
        if (checkErrorHandle_Thread())
            return;
        if (dev < DeviceCount()) {
            ErrorHandle_Handle(dev);
            ErrorHandle_DevSync(dev);
        }
    }
}
