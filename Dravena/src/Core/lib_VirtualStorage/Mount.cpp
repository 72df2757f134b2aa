// The mount pipeline: store the request, open the source, see that the BMC has the device free, connect, plug
// in.
#include "Core/lib_VirtualStorage/Mount.h"

#include "Core/Storage/Tables.h"
#include "Core/lib_VirtualStorage/Descriptors.h"
#include "Core/lib_VirtualStorage/DeviceThread.h"
#include "Core/lib_VirtualStorage/Lifetime.h"
#include "Core/lib_VirtualStorage/Log.h"
#include "Core/lib_VirtualStorage/Packets.h"
#include "Core/lib_VirtualStorage/Policy.h"
#include "Core/lib_VirtualStorage/Queues.h"
#include "Core/lib_VirtualStorage/Status.h"
#include "Core/lib_VirtualStorage/Supervision.h"
#include "Core/lib_VirtualStorage/Transport.h"
#include "Support/SafeC.h"

#include <cstdio>
#include <optional>

namespace {

// How long a mount waits for the device's thread.
constexpr int kThreadPatienceMs = 2000;

int Refuse(int dev, MsgID id)
{
    MsgIDQueueAPI(dev, id);
    GUIAtbQueueAPI(dev, GUIKIND_FREE);
    return -1;
}

int StoreVMInfoFromGUI(int dev, int listIndex, const HostChar* path, std::string_view deviceString,
                       LoginRequest& login)
{
    VM_Info& device = DeviceOf(dev);
    _DbgVMPrint(VMLOG_TRACE, "StoreVMInfoFromGUI - 1");
    DetermineTCPType(login.address);
    device.CurCBIdx = listIndex;
    device.MountedMediaType = device.CBIdxToMediaType[static_cast<size_t>(listIndex)].load();
    CopyField(device.b_dev_str, deviceString);
    if (!Core_StoreLogin(dev, login))
        return -1;
    _DbgVMPrint(VMLOG_TRACE, "StoreVMInfoFromGUI - 2");

    const FileStorDevRelativeFP* row = FileStorRow(device.MountedMediaType);
    if (row && row->StoreFileInfo)
        row->StoreFileInfo(dev, path);
    return 1;
}

int VerifyPhyStorDevIfValid(int dev, const PhyStorDevRelativeFP& row, char* deviceString)
{
    _DbgVMPrint(VMLOG_TRACE, "VerifyPhyStorDevIfValid-1");
    _DbgVMPrint(VMLOG_TRACE, "media_type=%x", CurrentMediaType(DeviceOf(dev)));
    _DbgVMPrint(VMLOG_TRACE, "dev_str=%s", deviceString);
    const int kind = row.CheckDevType(dev, deviceString);
    if (kind == kCheckNoMedium) {
        MsgIDQueueAPI(dev, MSGID_NO_MEDIUM);
        return -1;
    }
    if (kind == -1) {
        MsgIDQueueAPI(dev, MSGID_WRONG_DRIVE_KIND);
        _DbgVMPrint(VMLOG_TRACE, "VerifyPhyStorDevIfValid-2");
        return -1;
    }

    _DbgVMPrint(VMLOG_TRACE, "VerifyPhyStorDevIfValid-3");
    _DbgVMPrint(VMLOG_TRACE, "dev_str=%s", deviceString);
    FillDevID(dev, deviceString);
    _DbgVMPrint(VMLOG_TRACE, "VerifyPhyStorDevIfValid-4");
    const int opened = row.Open(dev);
    _DbgVMPrint(VMLOG_TRACE, opened == -1 ? "VerifyPhyStorDevIfValid-5" : "VerifyPhyStorDevIfValid-6");
    return opened;
}

int VerifyFileStorDevIfValid(int dev, const FileStorDevRelativeFP& row)
{
    if (row.CheckFileAttribute && row.CheckFileAttribute(dev) == -1)
        return -1;
    const int opened = row.Open ? row.Open(dev) : 1;
    if (opened == kOpenTooLarge) {
        std::printf("%s failed to open with oversize folder or files.\n", __func__);
        return Refuse(dev, MSGID_FOLDER_TOO_LARGE);
    }
    return opened < 0 ? -1 : opened;
}

// Opens the source; -1 when it cannot be lent.
int CheckDevInfoOnClientComputer(int dev)
{
    VM_Info& device = DeviceOf(dev);
    _DbgVMPrint(VMLOG_TRACE, "CheckDevInfoOnClientComputer-1");
    const uint8_t code = device.MountedMediaType;
    const PhyStorDevRelativeFP* drive = PhyStorRow(device, code);
    const FileStorDevRelativeFP* file = FileStorRow(code);
    int result = -1;
    if (drive) {
        _DbgVMPrint(VMLOG_TRACE, "CheckDevInfoOnClientComputer-2");
        ErrorHandle_Init(dev);
        result = VerifyPhyStorDevIfValid(dev, *drive, device.b_dev_str);
        if (result == -1)
            return -1;
    } else if (file) {
        _DbgVMPrint(VMLOG_TRACE, "CheckDevInfoOnClientComputer-3");
        result = VerifyFileStorDevIfValid(dev, *file);
        if (result == -1)
            return -1;
    } else {
        Refuse(dev, MSGID_UNKNOWN_MEDIA_TYPE);
    }
    _DbgVMPrint(VMLOG_TRACE, "CheckDevInfoOnClientComputer-4, res=%d", result);
    return result;
}

uint8_t HostDevTypeToHostCMDSet(uint8_t hostDevType)
{
    if (hostDevType == HOSTDEV_SCSI_DISK)
        return USB_SUBCLASS_SCSI;
    return hostDevType == HOSTDEV_SFF8070I ? USB_SUBCLASS_SFF8070I : 0;
}

std::optional<uint8_t> DetectPhyStorDevCMDType(uint8_t code)
{
    if (code == REC_PHY_STOR_DEV_NUM_SCSI_HD)
        return std::nullopt;
    return IsCdromDrive(code) ? USB_SUBCLASS_SFF8070I : USB_SUBCLASS_SCSI;
}

std::optional<uint8_t> DetectFileStorDevCMDType(uint8_t code)
{
    if (IsHeldByBmc(code))
        return std::nullopt;
    return USB_SUBCLASS_SCSI;
}

// The interface subclass that the device is to announce; none leaves it as the last mount did.
std::optional<uint8_t> GetDevCMDSet(const VM_Info& device, uint8_t code)
{
    if (const uint8_t hostDevType = device.HostDevType; hostDevType != HOSTDEV_BY_MEDIA_TYPE)
        return HostDevTypeToHostCMDSet(hostDevType);
    return IsPhyStor(code) ? DetectPhyStorDevCMDType(code) : DetectFileStorDevCMDType(code);
}

void FillHostDescriptorData(int dev)
{
    const VM_Info& device = DeviceOf(dev);
    if (const auto subclass = GetDevCMDSet(device, device.MountedMediaType))
        SetDevInterfaceSubClass(dev, *subclass);
    SetClientAccessTimeOutValue(dev);
}

void HandToDeviceThread(int dev)
{
    VM_Info& device = DeviceOf(dev);
    device.BulkOutDataWaitCut = kNoRecentWrite;
    {
        const std::lock_guard source(device.SourceLock);
        device.SourceConnection = device.Connection.load();
    }
    SetSocketVarEnableorDisable(dev, true);
}

int SetupVMInfoBetSWAndFW(int dev, const char* address, int port)
{
    DetectHostCMDType(dev);
    st_VMMainInfo.PlugInDev_flg = 1;
    _DbgVMPrint(VMLOG_TRACE, "SetupVMInfoBetSWAndFW - 1");
    FillHostDescriptorData(dev);

    std::printf("GetHttpPortFromFW port=%d\n", GetHttpPortFromFW(dev, address, port));
    std::printf("Call Core_GetDevStatusFromFW line=%d\n", __LINE__);
    const int status = Core_GetDevStatusFromFW(address, port, DeviceCount(), dev);
    _DbgVMPrint(VMLOG_TRACE, "DevStatusFromFW=%d\n", status);
    if (status != FW_DEVICE_FREE)
        return -1;

    _DbgVMPrint(VMLOG_TRACE, "SetupVMInfoBetSWAndFW dev_idx: %d, ip: %s, port: %d\n", dev, address, port);
    if (!VM_TCP_Connect(dev, address, port)) {
        _DbgVMPrint(VMLOG_TRACE, "SetupVMInfoBetSWAndFW - 4");
        return Refuse(dev, MSGID_BMC_UNREACHABLE);
    }
    _DbgVMPrint(VMLOG_TRACE, "SetupVMInfoBetSWAndFW - 5");
    if (!IsHeldByBmc(DeviceOf(dev).MountedMediaType)) {
        _DbgVMPrint(VMLOG_TRACE, "SetupVMInfoBetSWAndFW - 6");
        HandToDeviceThread(dev);
    }
    DisableSharedDescriptors();
    std::printf("SetupVMInfoBetSWAndFW - 7, res=%d\n", 1);
    return 1;
}

int MtVM_Engine(int dev, uint8_t code)
{
    std::printf("MtVM_Engine-1:media_type=%x\n", code);
    if (const PhyStorDevRelativeFP* drive = PhyStorRow(DeviceOf(dev), code)) {
        std::puts("---REC_PHY_STOR_DEV_TAG---");
        drive->MtMethod(dev);
    } else if (const FileStorDevRelativeFP* file = FileStorRow(code)) {
        std::puts("---REC_FILE_STOR_DEV_TAG:---");
        file->MtMethod(dev);
    } else {
        std::puts("---MSGID_MtVM_Engine_FAIL---");
        MsgIDQueueAPI(dev, MSGID_MtVM_Engine_FAIL);
        return -1;
    }
    return 1;
}

int Core_Mount_VM(int dev, int listIndex)
{
    _DbgVMPrint(VMLOG_TRACE, "Core_Mount_VM:5636, dev_idx=%d,cb_idx=%d,\n", dev, listIndex);
    return MtVM_Engine(dev, DeviceOf(dev).MountedMediaType);
}

// Ends a mount that has opened nothing.
int Abandon(VM_Info& device)
{
    device.MountedMediaType = REC_NO_SELECT;
    device.VM_Mt_Process_Stage = 0;
    return -1;
}

int RunMount(int dev, int listIndex, const HostChar* path, std::string_view deviceString, LoginRequest& login)
{
    VM_Info& device = DeviceOf(dev);
    if (StoreVMInfoFromGUI(dev, listIndex, path, deviceString, login) == -1)
        return Abandon(device);
    MsgIDQueueAPI(dev, MSGID_MOUNT_REQUEST_STORED);
    _DbgVMPrint(VMLOG_TRACE, "UI_Mount_VM - 1");

    if (CheckDevInfoOnClientComputer(dev) == -1)
        return Abandon(device);
    MsgIDQueueAPI(dev, MSGID_MOUNT_SOURCE_CHECKED);
    _DbgVMPrint(VMLOG_TRACE, "UI_Mount_VM - 2");

    CheckVMInfoBetSWAndFW();
    MsgIDQueueAPI(dev, MSGID_MOUNT_INFO_CHECKED);
    _DbgVMPrint(VMLOG_TRACE, "UI_Mount_VM - 3");

    if (SetupVMInfoBetSWAndFW(dev, CurrentLogin().ServerIP, device.LanPort) == -1) {
        ReSetVMInfo_Main(dev);
        return -1;
    }
    MsgIDQueueAPI(dev, MSGID_MOUNT_BMC_SET_UP);
    _DbgVMPrint(VMLOG_TRACE, "UI_Mount_VM - 4");

    const int result = Core_Mount_VM(dev, listIndex);
    _DbgVMPrint(VMLOG_TRACE, "UI_Mount_VM - 5");
    return result;
}

// The plug-in would go out on a connection that no thread reads, and its answer would never be heard.
bool RefusedAsUnserved(int dev, int listIndex)
{
    const uint8_t code = DeviceOf(dev).CBIdxToMediaType[static_cast<size_t>(listIndex)];
    const bool served = IsPhyStor(code) || (IsFileStor(code) && !IsHeldByBmc(code));
    // A thread that Java has just started may still be on its way in.
    if (!served || Core_AwaitDeviceThread(dev, kThreadPatienceMs))
        return false;
    _DbgVMPrint(VMLOG_ERROR, "Device %d has no thread to serve it\n", dev);
    MsgIDQueueAPI(dev, MSGID_MtVM_Engine_FAIL);
    return true;
}

bool RefusedAsBusy(int dev)
{
    if (DeviceOf(dev).VM_Mt_Process_Stage == 0)
        return false;
    MsgIDQueueAPI(dev, MSGID_ALREADY_MOUNTED);
    return true;
}

} // namespace

int UI_Mount_VM(int dev, int listIndex, const HostChar* path, std::string_view deviceString,
                LoginRequest& login)
{
    VM_Info& device = DeviceOf(dev);
    _DbgVMPrint(VMLOG_TRACE, "UI_Mount_VM - 0");
    _DbgVMPrint(VMLOG_TRACE, "device index=%d, VM_Mt_Process_Stage=%d\n", dev,
                device.VM_Mt_Process_Stage.load());

    // A mount under way holds the lock, and a second one is refused at once rather than after it.
    if (RefusedAsBusy(dev) || RefusedAsUnserved(dev, listIndex))
        return -1;
    const std::lock_guard pipeline(device.PipelineLock);
    if (RefusedAsBusy(dev) || Core_RecordsRetired())
        return -1;

    Core_CloseSource(dev);
    device.VM_Mt_Process_Stage = 1;
    try {
        return RunMount(dev, listIndex, path, deviceString, login);
    } catch (...) {
        VM_TCPSocket_Terminate(dev);
        Core_CloseSource(dev);
        throw;
    }
}

void MtMethod_Media(int dev)
{
    if (Core_VM_SendPlugInPkt(dev))
        return;
    // No answer will come to end this mount.
    VM_TCPSocket_Terminate(dev);
    ReSetVMInfo_Main(dev);
    Refuse(dev, MSGID_BMC_UNREACHABLE);
}

int UI_PreVerifyVMInfo(int dev)
{
    const VM_Info& device = DeviceOf(dev);
    const std::lock_guard pipeline(DeviceOf(dev).PipelineLock);
    if (device.VM_Mt_Process_Stage != 0 || !VM_TCP_Connect(dev, CurrentLogin().ServerIP, device.LanPort))
        return -1;
    std::array<uint8_t, kMountStatusSize> answer;
    const bool answered = Core_VM_SendPlugInPkt(dev) && VM_TCP_Receive(dev, answer);
    VM_TCPSocket_Terminate(dev);
    return answered && answer[kPacketHeaderSize] == 0 ? 1 : -1;
}
