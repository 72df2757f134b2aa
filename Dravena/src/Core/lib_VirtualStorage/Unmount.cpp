// The unmount pipeline, and the end of the library's work.
#include "Core/Storage/Tables.h"
#include "Core/lib_VirtualStorage/Descriptors.h"
#include "Core/lib_VirtualStorage/DeviceThread.h"
#include "Core/lib_VirtualStorage/Lifetime.h"
#include "Core/lib_VirtualStorage/Log.h"
#include "Core/lib_VirtualStorage/Mount.h"
#include "Core/lib_VirtualStorage/Packets.h"
#include "Core/lib_VirtualStorage/Queues.h"
#include "Core/lib_VirtualStorage/Status.h"
#include "Core/lib_VirtualStorage/Supervision.h"
#include "Core/lib_VirtualStorage/Transport.h"

#include <cstdio>
#include <exception>

namespace {

// An unmount is refused until the supervision has passed this often without a write.
constexpr uint8_t kQuietPasses = 2;

constexpr int kWaitStepMs = 500;
constexpr int kUnplugSteps = 10;
// Ten for the device threads and ten for the supervision.
constexpr int kLoopSteps = 20;

int RefuseUnmount(int dev, MsgID id)
{
    MsgIDQueueAPI(dev, id);
    MsgIDQueueAPI(dev, MSGID_DEVICE_IN_USE);
    return -1;
}

int UnMtVM_Engine_Normal(int dev, uint8_t code)
{
    std::puts("UnMtVM_Engine_Normal -1");
    if (const PhyStorDevRelativeFP* drive = PhyStorRow(DeviceOf(dev), code)) {
        std::puts("REC_PHY_STOR_DEV_TAG: ");
        drive->UnMtMethod(dev);
    } else if (const FileStorDevRelativeFP* file = FileStorRow(code)) {
        std::puts("REC_FILE_STOR_DEV_TAG: ");
        file->UnMtMethod(dev);
    } else {
        return RefuseUnmount(dev, MSGID_UNMOUNT_UNKNOWN_MEDIA_TYPE);
    }
    return 1;
}

int UnMtVM_Engine_ExistMedia(int dev)
{
    const uint8_t held = DeviceOf(dev).DevExistType;
    std::puts("UnMtVM_Engine_ExistMedia-1");
    std::printf("st_VMMainInfo.p_VM_Info[dev_idx].DevExistType=%d\n", held);
    if (held == FW_EXIST_MEDIA_UPLOADIMA) {
        std::puts("FW_EXIST_MEDIA_UPLOADIMA ");
        FileStorRow(REC_FILE_STOR_DEV_NUM_UPLOAD_IMA)->UnMtMethod(dev);
    } else if (held < FW_EXIST_MEDIA_WEBISO) {
        // Another client serves this medium, and only that client may take it back. The device is free, and
        // so the unmount done, only when the BMC says so now.
        std::puts("FW_EXIST_MEDIA_CDROM_ISO: ");
        const UnmountQuery found = CoreUnMt_QueryDevStatus(dev);
        if (found.free())
            return 1;
        if (found.reached)
            MsgIDQueueAPI(dev, MSGID_DEVICE_IN_USE);
        return -1;
    } else if (held == FW_EXIST_MEDIA_WEBISO) {
        std::puts("FW_EXIST_MEDIA_WEBISO ");
        FileStorRow(REC_FILE_STOR_DEV_NUM_WEB_ISO)->UnMtMethod(dev);
    } else {
        return RefuseUnmount(dev, MSGID_UNMOUNT_UNKNOWN_BMC_MEDIUM);
    }
    return 1;
}

int UnMtVM_Engine_Main(int dev, uint8_t code)
{
    // A status query also sets the flag for a medium that this client serves.
    const VM_Info& device = DeviceOf(dev);
    if (device.DevExist_flg && device.SourceConnection == kNoConnection) {
        std::puts("Ima UnMtVM_Engine_ExistMedia !!");
        return UnMtVM_Engine_ExistMedia(dev);
    }
    std::puts("ISO file call UnMtVM_Engine_Normal !!");
    return UnMtVM_Engine_Normal(dev, code);
}

// Takes back whatever the BMC has on the device, and says whether its unplug packet is still to come.
bool TakeBack(int dev)
{
    VM_Info& device = DeviceOf(dev);
    const std::lock_guard pipeline(device.PipelineLock);
    const uint8_t code = CurrentMediaType(device);
    _DbgVMPrint(VMLOG_TRACE, "dev_idx=%d,media_type=%x", dev, code);
    if (IsHeldByBmc(code) || code == REC_NO_SELECT || !device.Mounted_flg) {
        _DbgVMPrint(VMLOG_TRACE, "UI_AP_Terminate-3");
        Core_VM_SendUnMountIMAPkt(dev);
        return false;
    }
    _DbgVMPrint(VMLOG_TRACE, "UI_AP_Terminate-1");
    device.UnplugWait_flg = true;
    UI_UnMount_VM(dev, Core_StoredLogin());
    _DbgVMPrint(VMLOG_TRACE, "UI_AP_Terminate-2");
    const UnmountQuery found = CoreUnMt_QueryDevStatus(dev);
    _DbgVMPrint(VMLOG_TRACE, "DevStatusFromFW = %x",
                static_cast<unsigned>(found.status.value_or(FW_DEVICE_FREE)));
    return found.held();
}

// Whatever goes wrong here, the sources must still be closed and the loops ended.
void TakeBackAndWait(int dev)
try {
    const VM_Info& device = DeviceOf(dev);
    if (!TakeBack(dev))
        return;
    for (int step = 0; step < kUnplugSteps && device.UnplugWait_flg && device.SocketEnable_flg; ++step)
        SleepTimer(kWaitStepMs);
} catch (const std::exception& error) {
    _DbgVMPrint(VMLOG_ERROR, "Device %d could not be taken back from the BMC: %s", dev, error.what());
}

void CloseDevice(int dev)
{
    VM_Info& device = DeviceOf(dev);
    const std::lock_guard pipeline(device.PipelineLock);
    VM_TCPSocket_Terminate(dev);
    Core_CloseSource(dev);
    device.VMThreadStop_flg = true;
}

// The caller holds a lease on retired records. A loop that outstays the wait frees them when it does leave.
void EndLoops()
{
    st_VMMainInfo.DevStatusThreadStop_flg = true;
    st_VMMainInfo.ErrorHandleThreadStop_flg = true;
    Core_WakeLoops();
    for (int step = 0; step < kLoopSteps; ++step) {
        // At every step, since a query may have been about to connect at the last.
        for (int slot = 0; slot < DeviceCount() + kQuerySlots; ++slot)
            VM_TCPSocket_Terminate(slot);
        SleepTimer(kWaitStepMs);
        if (Core_CountLeases() == 1)
            return;
    }
}

void DropEverything()
{
    const RecordsLease lease;
    if (!lease)
        return;
    Core_RetireRecords();
    VM_TCP_BreakOffConnects();
    for (int dev = 0; lease.hasDevice(dev); ++dev)
        CloseDevice(dev);
    EndLoops();
}

} // namespace

int UI_UnMount_VM(int dev, const LoginRequest& login)
{
    VM_Info& device = DeviceOf(dev);
    const std::lock_guard pipeline(device.PipelineLock);
    if (!Core_StoreLogin(dev, login))
        return -1;
    device.CloseFailed_flg = false;
    device.UnmountRefused_flg = false;
    const int result = UnMtVM_Engine_Main(dev, CurrentMediaType(device));
    // A refusal is no unmount: the medium stays where it was, as with the other results of -1.
    return device.CloseFailed_flg || device.UnmountRefused_flg ? -1 : result;
}

void UnMtMethod_Media(int dev)
{
    VM_Info& device = DeviceOf(dev);
    std::printf("UnMtMethod_Media - BulkOutDataWaitCut=%d\n", device.BulkOutDataWaitCut.load());
    const UnmountQuery found = CoreUnMt_QueryDevStatus(dev);
    std::printf("DevStatusFromFW=%d\n", found.status.value_or(FW_DEVICE_FREE));

    if (!found.reached) {
        // No unplug is to be had from a BMC that cannot be reached, so the link ends here.
        const uint8_t code = CurrentMediaType(device);
        VM_TCPSocket_Terminate(dev);
        Core_CloseSource(dev);
        Core_ReportUnplugged(dev, code);
    } else if (found.free()) {
        VM_TCPSocket_Terminate(dev);
    } else {
        if (device.BulkOutDataWaitCut < kQuietPasses && !device.UnplugWait_flg && !device.ErrorUnMount_flg) {
            device.UnmountRefused_flg = true;
            return MsgIDQueueAPI(dev, MSGID_SERVER_STILL_WRITING);
        }
        const ConnectionId link = device.Connection;
        const bool served = VM_TCP_IsServed(dev, link);
        Core_VM_SendUnMountPkt(dev);
        ErrorHandle_AwaitUnplug(dev, link);
        _DbgVMPrint(VMLOG_TRACE, "UnMtMethod_Media-1");
        if (served && !VM_TCP_IsServed(dev, link)) {
            // The unmount could not go out, and the link has ended without it.
            const uint8_t code = CurrentMediaType(device);
            Core_CloseSource(dev);
            MsgIDQueueAPI(dev, MSGID_BMC_UNREACHABLE);
            Core_ReportUnplugged(dev, code);
        }
    }
    Core_CloseSource(dev);
    GetRandomTimeStamp();
    SetDevInfandEPdescriptorStatus(dev, false);
}

void UI_AP_Terminate()
{
    const RecordsLease lease;
    if (lease) {
        Core_RetireRecords();
        st_VMMainInfo.DevStatusThreadStop_flg = true;
        // A mount that is connecting holds its device, which is taken back next.
        VM_TCP_BreakOffConnects();
        for (int dev = 0; lease.hasDevice(dev); ++dev) {
            TakeBackAndWait(dev);
            CloseDevice(dev);
        }
        EndLoops();
    }
    _DbgVMPrint(VMLOG_TRACE, "UI_AP_Terminate-5");
}

bool UI_VM_Init()
{
    DropEverything();
    if (!Core_AwaitRecordsFreed(kLoopSteps * kWaitStepMs)) {
        _DbgVMPrint(VMLOG_ERROR,
                    "The state cannot be cleared: a thread of the last session is still at work");
        return false;
    }
    InitVMSW();
    return true;
}

void UI_VM_Rst_LAN_Disconnect()
{
    UI_VM_Init();
}
