// Upload IMA and Web ISO: handing a medium to the BMC, which then presents it by itself, and taking it back.
#include "Core/lib_VirtualStorage/Upload.h"

#include "Core/lib_VirtualStorage/Log.h"
#include "Core/lib_VirtualStorage/Packets.h"
#include "Core/lib_VirtualStorage/Queues.h"
#include "Core/lib_VirtualStorage/Status.h"
#include "Core/lib_VirtualStorage/Transport.h"
#include "Core/lib_VirtualStorage/WebIsoRequest.h"
#include "Support/Bytes.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr uint64_t kMaxUploadSize = 1474560;
constexpr size_t kUploadPieceSize = 1024;

// The mount status by which the BMC turns an upload down.
constexpr uint8_t kAlreadyHoldsImage = 0x99;

constexpr int kOutcomePauseMs = 300;

enum class Outcome { Uploaded = 1, UploadPluggedOut, WebIsoPluggedIn, WebIsoPluggedOut };

void Report(int dev, MsgID message, GUIKind kind)
{
    MsgIDQueueAPI(dev, message);
    GUIAtbQueueAPI(dev, kind);
}

// The BMC does not answer these requests; the pause gives it time to act before the operator is told.
void ReadUploadAndPlugOutImgRes(Outcome outcome, int dev)
{
    std::printf("ReadUploadAndPlugOutImgRes-1 and upload =%d\n", static_cast<int>(outcome));
    SleepTimer(kOutcomePauseMs);
    switch (outcome) {
    case Outcome::Uploaded:
        return Report(dev, MSGID_UPLOAD_DONE, GUIKIND_IN_USE);
    case Outcome::UploadPluggedOut:
        Core_CloseSource(dev);
        return Report(dev, MSGID_UPLOAD_PLUGGED_OUT, GUIKIND_FREE);
    case Outcome::WebIsoPluggedIn:
        return Report(dev, MSGID_WEB_ISO_MOUNTED, GUIKIND_IN_USE);
    case Outcome::WebIsoPluggedOut:
        Core_CloseSource(dev);
        return Report(dev, MSGID_WEB_ISO_PLUGGED_OUT, GUIKIND_FREE);
    }
}

// Leaves the device idle, with nothing open, and tells the operator why.
void GiveUp(int dev, MsgID reason)
{
    VM_TCPSocket_Terminate(dev);
    Core_CloseSource(dev);
    Report(dev, reason, GUIKIND_FREE);
}

// The BMC may still hold the medium, so the unmount has failed; another one asks the BMC again.
void KeepHeld(int dev)
{
    DeviceOf(dev).UnmountRefused_flg = true;
}

void GiveUpPlugOut(int dev, MsgID reason)
{
    GiveUp(dev, reason);
    KeepHeld(dev);
}

// A BMC that holds nothing needs no plug-out; one that could not be asked may still hold the medium.
void EndUnheld(int dev, const UnmountQuery& found)
{
    Core_CloseSource(dev);
    if (!found.reached)
        KeepHeld(dev);
}

// The image is read whole before its first byte is sent: the BMC takes the end of the connection for the end
// of the image, and would present a part of one as if it were all.
bool StreamImage(int dev, const ImageFile& image, size_t size)
{
    std::vector<uint8_t> content(size);
    if (!image.ReadAt(0, content))
        return false;
    for (ByteReader rest(content); rest.remaining() != 0;) {
        if (!VM_TCP_Send(dev, rest.takeUpTo(kUploadPieceSize)))
            return false;
    }
    return true;
}

// Gives the message that the upload ends with.
MsgID Upload(int dev, ImageFile image)
{
    std::array<uint8_t, kMountStatusSize> answer{};
    if (!Core_VM_SendPlugInPkt(dev) || !VM_TCP_Receive(dev, answer))
        return MSGID_BMC_UNREACHABLE;
    const uint8_t status = answer[kPacketHeaderSize];
    if (status == kAlreadyHoldsImage) {
        std::puts("ok got 0x99 !!!");
        return MSGID_BMC_HOLDS_UPLOAD;
    }
    if (const std::optional<MsgID> refusal = MountStatusRefusal(status))
        return *refusal;

    const std::optional<uint64_t> size = image.Size();
    if (size > kMaxUploadSize)
        return MSGID_UPLOAD_TOO_LARGE;
    return size && StreamImage(dev, image, static_cast<size_t>(*size)) ? MSGID_UPLOAD_DONE
                                                                       : MSGID_BMC_UNREACHABLE;
}

WebIsoSession SessionOf(const VMLogin& login)
{
    // An IPv4 address still connects with any text behind a blank, and that text must not end the headers.
    std::string address = VM_TCP_PeerName(login.ServerIP);
    address.erase(std::ranges::find_if(address, IsControlCharacter), address.end());
    return {st_VMMainInfo.TCPType == TCPTYPE_IPV6 ? "[" + address + "]" : address, login.UserName};
}

bool SendWebIsoPlugIn(int dev, const WebIsoSession& session)
{
    _DbgVMPrint(VMLOG_TRACE, "MtMethod_WebISO-1");
    const std::string boundary = DrawBoundary();
    _DbgVMPrint(VMLOG_TRACE, "MtMethod_WebISO-2");
    const WebIsoPlugInRequest request = MakePlugInRequest(session, dev, boundary);
    _DbgVMPrint(VMLOG_TRACE, "MtMethod_WebISO-3");
    if (!VM_TCP_Send(dev, BytesOf(request.headers)))
        return false;
    _DbgVMPrint(VMLOG_TRACE, "MtMethod_WebISO-4");
    return VM_TCP_Send(dev, BytesOf(request.bodyHead)) && VM_TCP_Send(dev, BytesOf(request.bodyTail));
}

} // namespace

void MtMethod_UploadIMA(int dev)
{
    VM_Info& device = DeviceOf(dev);
    std::printf("file name is : %s\n", PathToUtf8(device.b_file_name).c_str());
    const MsgID result = Upload(dev, std::move(device.pImageFile));
    if (result != MSGID_UPLOAD_DONE)
        return GiveUp(dev, result);
    VM_TCPSocket_Terminate(dev);
    ReadUploadAndPlugOutImgRes(Outcome::Uploaded, dev);
}

void UnMtMethod_UploadIMA(int dev)
{
    const UnmountQuery found = CoreUnMt_QueryDevStatus(dev);
    _DbgVMPrint(VMLOG_TRACE, "DevStatusFromFW=%d", found.status.value_or(FW_DEVICE_FREE));
    if (!found.held())
        return EndUnheld(dev, found);

    std::puts("call Core_VM_SendUnMountIMAPkt");
    if (!Core_VM_SendUnMountIMAPkt(dev))
        return GiveUpPlugOut(dev, MSGID_BMC_UNREACHABLE);
    ReadUploadAndPlugOutImgRes(Outcome::UploadPluggedOut, dev);
    GUIAtbQueueAPI(dev, GUIKIND_FILE);
}

void MtMethod_WebISO(int dev)
{
    const WebIsoSession session = SessionOf(CurrentLogin());
    if (!session.isSafe())
        return GiveUp(dev, MSGID_USER_NAME_TOO_LONG);
    if (!SendWebIsoPlugIn(dev, session))
        return GiveUp(dev, MSGID_BMC_UNREACHABLE);
    ReadUploadAndPlugOutImgRes(Outcome::WebIsoPluggedIn, dev);
    _DbgVMPrint(VMLOG_TRACE, "MtMethod_WebISO-5");
    VM_TCPSocket_Terminate(dev);
}

void UnMtMethod_WebISO(int dev)
{
    const UnmountQuery found = CoreUnMt_QueryDevStatus(dev);
    _DbgVMPrint(VMLOG_TRACE, "WebIso : DevStatusFromFW=%d", found.status.value_or(FW_DEVICE_FREE));
    if (!found.held())
        return EndUnheld(dev, found);

    const VMLogin login = CurrentLogin();
    const WebIsoSession session = SessionOf(login);
    if (!session.isSafe()) {
        MsgIDQueueAPI(dev, MSGID_USER_NAME_TOO_LONG);
        return KeepHeld(dev);
    }

    SetSocketVarEnableorDisable(dev, false);
    if (!VM_TCP_Connect(dev, login.ServerIP, DeviceOf(dev).LanPort)) {
        GiveUpPlugOut(dev, MSGID_WEB_ISO_CONNECT_FAILED);
        return _DbgVMPrint(VMLOG_TRACE, "Erreo: unmount webiso : connect to usb server failed.\n");
    }
    _DbgVMPrint(VMLOG_TRACE, "Unmount webiso : connect to usb server.\n");
    if (!VM_TCP_Send(dev, BytesOf(MakePlugOutRequest(session))))
        return GiveUpPlugOut(dev, MSGID_BMC_UNREACHABLE);
    _DbgVMPrint(VMLOG_TRACE, "Unmount webiso : send plug-out command to usb server.\n");

    ReadUploadAndPlugOutImgRes(Outcome::WebIsoPluggedOut, dev);
    VM_TCPSocket_Terminate(dev);
    GUIAtbQueueAPI(dev, GUIKIND_FREE);
    _DbgVMPrint(VMLOG_TRACE, "Disconnect connection between JavaAp and usb server.\n");
}
