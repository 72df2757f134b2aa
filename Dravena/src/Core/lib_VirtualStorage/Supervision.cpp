// The error-supervision loop, which visits one device at each pass.
#include "Core/lib_VirtualStorage/Supervision.h"

#include "Core/lib_VirtualStorage/DeviceThread.h"
#include "Core/lib_VirtualStorage/Lifetime.h"
#include "Core/lib_VirtualStorage/Mount.h"
#include "Core/lib_VirtualStorage/Queues.h"
#include "Core/lib_VirtualStorage/Transport.h"

#include <chrono>
#include <cstdio>

namespace {

constexpr int kPassPeriodMs = 500;
constexpr std::chrono::milliseconds kUnplugPatience{10000};
constexpr int kCdromTimeOutSeconds = 10;
constexpr int kDiskTimeOutSeconds = 2;

int64_t SteadyMs()
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
}

bool UnplugOverdue(int dev, ConnectionId link)
{
    const VM_Info& device = DeviceOf(dev);
    return link != kNoConnection && VM_TCP_IsServed(dev, link) &&
           SteadyMs() - device.UnplugAskedAtMs >= kUnplugPatience.count();
}

// A BMC that has taken an unmount and not unplugged the device is no longer heard on that link.
void ErrorHandle_EndUnansweredLink(int dev)
{
    VM_Info& device = DeviceOf(dev);
    const ConnectionId link = device.UnplugAwaited;
    if (!UnplugOverdue(dev, link))
        return;
    const std::unique_lock pipeline(device.PipelineLock, std::try_to_lock);
    if (!pipeline || !UnplugOverdue(dev, link))
        return;
    const uint8_t code = CurrentMediaType(device);
    VM_TCPSocket_Terminate(dev);
    MsgIDQueueAPI(dev, MSGID_BMC_UNREACHABLE);
    Core_ReportUnplugged(dev, code);
}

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

void ErrorHandle_AwaitUnplug(int dev, ConnectionId link)
{
    VM_Info& device = DeviceOf(dev);
    device.UnplugAskedAtMs = SteadyMs();
    device.UnplugAwaited = link;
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
            ErrorHandle_EndUnansweredLink(dev);
        }
    }
}
