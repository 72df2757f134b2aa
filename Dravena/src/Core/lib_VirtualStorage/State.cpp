// Setting the state up, and the reset of one device.
#include "Core/lib_VirtualStorage/State.h"

#include "Core/Storage/MediaList.h"
#include "Core/Storage/Tables.h"
#include "Core/lib_VirtualStorage/Lifetime.h"
#include "Core/lib_VirtualStorage/Log.h"
#include "Core/lib_VirtualStorage/Packets.h"
#include "Core/lib_VirtualStorage/Policy.h"
#include "Core/lib_VirtualStorage/Queues.h"
#include "Core/lib_VirtualStorage/TransportRows.h"
#include "Support/SafeC.h"

#include <algorithm>
#include <exception>
#include <string_view>

VMMainInfo st_VMMainInfo;

namespace {

void ClearMainInfo(VMMainInfo& info)
{
    const std::lock_guard lock(*info.SettingsLock);
    info.Login = {};
    info.p_FileStorDevFP = nullptr;
    info.p_TCP_FP = nullptr;
    info.p_MediaSupportTable = nullptr;
    info.p_PhyStorDevFP = {};
    info.USBPlugInPktEncrypt_flg = 0;
    info.USBPlugInPktSIDAuth_flg = 0;
    info.TCPType = TCPTYPE_IPV4;
    info.PlugInDev_flg = 0;
    info.VMMainInfo_GUI_VMCount = 0;
    info.sec_type = 0;
    info.ServerPort = 0;
    info.ErrorHandleThreadStop_flg = false;
    info.DevStatusThreadStop_flg = false;
    info.BmcReached_flg = false;
}

void VMCFGTable_Init()
{
    st_VMMainInfo.p_MediaSupportTable = client_media_support_table.data();
    st_VMMainInfo.p_TCP_FP = PlatformTransportTable().data();
    VMCFGTable_InitSources();
}

void ReSetVMInfo_PhyStor(int dev, uint8_t code)
{
    VM_Info& device = DeviceOf(dev);
    _DbgVMPrint(VMLOG_TRACE, "ReSetVMInfo_PhyStor - 1");
    _DbgVMPrint(VMLOG_TRACE, "st_VMMainInfo.p_VM_Info[%d].b_DevCreate=%d", dev, device.b_DevCreate);
    const PhyStorDevRelativeFP* row = PhyStorRow(device, code);
    if (!device.b_DevCreate || !row)
        return;
    if (!IsHardDisk(code) || code == REC_PHY_STOR_DEV_NUM_IDE_HD) {
        row->UpdateFS(dev);
        _DbgVMPrint(VMLOG_TRACE, "update file system");
    }
    row->Close(dev);
    device.b_DevCreate = false;
}

void ReSetVMInfo_FileStor(int dev, uint8_t code)
{
    const FileStorDevRelativeFP* row = FileStorRow(code);
    if (row && row->Close)
        row->Close(dev);
}

// Waits for the running command, if any; those that follow find no medium.
void WithdrawSource(VM_Info& device)
{
    const std::lock_guard lock(device.SourceLock);
    device.SourceConnection = kNoConnection;
}

} // namespace

void InitVMSW()
{
    ClearMainInfo(st_VMMainInfo);
    GUIAtbQueue_Init();
    MsgIDQueue_Init();
    GetRandomTimeStamp();
    _DbgVMPrint(VMLOG_TRACE, "GUIAtbQueue_Init, MsgIDQueue_Init, InitVMSW ok");
}

void UI_PrepareVMResource(int count)
{
    MsgIDQueueAPI(kLibraryMessageDevice, MSGID_RESOURCES_PREPARED);
    VMCFGTable_Init();
    VMInfoCalloc(count);
    UI_InitEachDevMediaType(count);
    UI_ResetMediaTypeSequenceForDev(count);
    UI_EmptyAllOEMString(count);
    UI_RefreshBtn_Main(0, nullptr, REFRESH_SCAN);
    _DbgVMPrint(VMLOG_TRACE, "UI_PrepareVMResource VMCount = %d", count);
}

void Core_InitDevStateInfo(int dev)
{
    DeviceOf(dev).UnCheckGUIObjAtb_flg = false;
}

void ReSetVMInfo_Main(int dev)
{
    VM_Info& device = DeviceOf(dev);
    const std::lock_guard pipeline(device.PipelineLock);
    const uint8_t code = CurrentMediaType(device);
    _DbgVMPrint(VMLOG_TRACE, "ReSetVMInfo_Main - 1");
    _DbgVMPrint(VMLOG_TRACE, "media_type = %x\n", code);
    WithdrawSource(device);
    device.VM_Mt_Process_Stage = 0;
    device.MediaChange_flg = false;
    try {
        if (IsPhyStor(code))
            ReSetVMInfo_PhyStor(dev, code);
        else if (IsFileStor(code))
            ReSetVMInfo_FileStor(dev, code);
    } catch (const std::exception& error) {
        _DbgVMPrint(VMLOG_ERROR, "The source of device %d could not be closed: %s", dev, error.what());
        device.CloseFailed_flg = true;
    }
    device.MountedMediaType = REC_NO_SELECT;
}

void Core_CloseSource(int dev)
{
    VM_Info& device = DeviceOf(dev);
    const std::lock_guard pipeline(device.PipelineLock);
    if (device.MountedMediaType != REC_NO_SELECT)
        ReSetVMInfo_Main(dev);
    device.VM_Mt_Process_Stage = 0;
}

void Core_StoreServerIP(std::string_view address)
{
    if (address.starts_with('['))
        address = address.substr(1, address.size() - 2);
    const std::lock_guard lock(*st_VMMainInfo.SettingsLock);
    CopyField(st_VMMainInfo.Login.ServerIP, address);
}

// A credential reaches the BMC whole or not at all: what is stored is what the packet carries, and a text
// that its field cannot hold with its NUL is never stored, so no other credential can go out in its place.
bool Core_StoreLogin(int dev, const LoginRequest& request)
{
    char user[kCredentialSize];
    char password[kCredentialSize];
    const bool userFits = CopyField(user, request.user);
    if (!userFits || !CopyField(password, request.password)) {
        MsgIDQueueAPI(dev, userFits ? MSGID_PASSWORD_TOO_LONG : MSGID_USER_NAME_TOO_LONG);
        return false;
    }
    Core_StoreServerIP(request.address);
    const std::lock_guard lock(*st_VMMainInfo.SettingsLock);
    VMLogin& login = st_VMMainInfo.Login;
    login.UserNameLen = static_cast<uint8_t>(request.user.size());
    login.PasswordLen = static_cast<uint8_t>(request.password.size());
    std::ranges::copy(user, login.UserName);
    std::ranges::copy(password, login.Password);
    return true;
}

LoginRequest Core_StoredLogin()
{
    const VMLogin login = CurrentLogin();
    return {login.UserName, login.Password, login.ServerIP};
}
