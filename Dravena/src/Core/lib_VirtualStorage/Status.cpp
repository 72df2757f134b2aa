// The device-status query and what each of its four callers makes of the reply.
#include "Core/lib_VirtualStorage/Status.h"

#include "Core/lib_VirtualStorage/Lifetime.h"
#include "Core/lib_VirtualStorage/Log.h"
#include "Core/lib_VirtualStorage/Packets.h"
#include "Core/lib_VirtualStorage/Policy.h"
#include "Core/lib_VirtualStorage/Queues.h"
#include "Core/lib_VirtualStorage/Transport.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

constexpr int kPollPeriodMs = 1000;
constexpr size_t kMaxBodySize = 20;

enum : int { POLL_DONE, POLL_NO_CONNECTION, POLL_NO_REPLY };

struct StatusReply {
    bool connected = false;
    bool answered = false; // A header came back.
    bool wrongType = false;
    size_t length = 0; // Of the body; 0 unless it was read whole.
    std::array<uint8_t, kMaxBodySize> body{};

    int deviceCount() const { return length > 0 ? body[0] : 0; }

    std::optional<uint8_t> statusOf(int dev) const
    {
        const auto index = static_cast<size_t>(dev) + 1;
        if (dev >= deviceCount() || index >= length)
            return std::nullopt;
        return body[index];
    }
};

enum class ReplyType { Checked, Any };

void ExchangeStatus(int slot, ReplyType type, StatusReply& reply)
{
    PacketHeader header;
    ReplyDeadline whole; // The body is the rest of the reply that the header begins.
    if (!VM_TCP_Send(slot, MakePacketHeader(PKT_STATUS_QUERY)) || !VM_TCP_Receive(slot, header, whole))
        return;
    reply.answered = true;
    reply.wrongType = type == ReplyType::Checked && header[kPacketTypeOffset] != PKT_STATUS_REPLY;
    const size_t length = std::min<size_t>(PacketLengthOf(header.data()), kMaxBodySize);
    if (!reply.wrongType && VM_TCP_Receive(slot, std::span(reply.body).first(length), whole))
        reply.length = length;
}

StatusReply QueryStatus(const char* address, int port, int slot, ReplyType type = ReplyType::Checked)
{
    const std::lock_guard lock(DeviceOf(slot).QueryLock);
    StatusReply reply;
    reply.connected = VM_TCP_Connect(slot, address, port);
    if (reply.connected) {
        ExchangeStatus(slot, type, reply);
        VM_TCPSocket_Terminate(slot);
    }
    return reply;
}

BmcFinding Holding(uint8_t status)
{
    return {.DevExist_flg = true, .DevExistType = status, .DevInUse_flg = true};
}

void ReportInUse(int dev, uint8_t status, BmcFinding finding)
{
    GUIAtbQueueAPI(dev, GUIKIND_IN_USE, finding);
    MsgIDQueueAPI(dev, status == FW_EXIST_MEDIA_UPLOADIMA ? MSGID_BMC_HOLDS_UPLOAD : MSGID_DEVICE_IN_USE);
}

void ReportFirstStatus(int dev, std::optional<uint8_t> status)
{
    if (!status) {
        MsgIDQueueAPI(dev, MSGID_BMC_UNREACHABLE);
        GUIAtbQueueAPI(dev, GUIKIND_FREE, {.DevInUse_flg = false});
    } else if (*status == FW_DEVICE_FREE) {
        _DbgVMPrint(VMLOG_TRACE, "UI_GetDevStatusFromFW - 5");
        GUIAtbQueueAPI(dev, GUIKIND_FREE, BmcFinding::Free());
        UI_Check_GUI_Obj_Atb(dev, 0);
    } else {
        _DbgVMPrint(VMLOG_TRACE, *status == FW_EXIST_MEDIA_UPLOADIMA ? "UI_GetDevStatusFromFW - 3"
                                                                     : "UI_GetDevStatusFromFW - 4");
        BmcFinding finding = Holding(*status);
        finding.UnCheckGUIObjAtb_flg = true;
        ReportInUse(dev, *status, finding);
    }
}

void ReportPolledStatus(int dev, uint8_t status, uint32_t toldBefore)
{
    if (status == FW_DEVICE_FREE)
        return GUIAtbQueueAPI_StatusPoll(dev, GUIKIND_FILE, toldBefore, BmcFinding::Free());
    // Like any query's, so that an unmount takes a medium that this client does not serve for one that the
    // BMC holds.
    GUIAtbQueueAPI_StatusPoll(dev, GUIKIND_IN_USE, toldBefore,
                              {.DevExist_flg = true, .DevExistType = status});
}

// Tells every device once when the polls stop reaching the BMC; a poll that reaches it again ends that. A
// poll that the library cut short itself, to end or begin again, says nothing of the BMC.
void NoteReach(const StatusReply& reply)
{
    if (reply.answered)
        st_VMMainInfo.BmcReached_flg = true;
    else if (!Core_RecordsRetired() && st_VMMainInfo.BmcReached_flg.exchange(false))
        for (int dev = 0; dev < DeviceCount(); ++dev)
            MsgIDQueueAPI(dev, MSGID_BMC_UNREACHABLE);
}

int Core_GetAllDevStatusFromFW(const char* address, int port, int slot)
{
    std::vector<uint32_t> toldBefore(static_cast<size_t>(DeviceCount()));
    for (int dev = 0; dev < DeviceCount(); ++dev)
        toldBefore[static_cast<size_t>(dev)] = GUIAtbQueue_ToldChanges(dev);
    const StatusReply reply = QueryStatus(address, port, slot);
    NoteReach(reply);
    if (!reply.connected) {
        _DbgVMPrint(VMLOG_ERROR, "TCP_connect failed\n");
        return POLL_NO_CONNECTION;
    }
    // A body that fills the buffer may have been cut short.
    const int count = DeviceCount();
    if (reply.length == kMaxBodySize || reply.length <= static_cast<size_t>(count) ||
        reply.deviceCount() != count) {
        _DbgVMPrint(VMLOG_ERROR, "Server no response for Get USB INFO\n");
        return POLL_NO_REPLY;
    }
    for (int dev = 0; dev < count; ++dev)
        ReportPolledStatus(dev, *reply.statusOf(dev), toldBefore[static_cast<size_t>(dev)]);
    return POLL_DONE;
}

} // namespace

int UI_GetDevStatusFromFW(std::string& address, int port, int count, int secType)
{
    DetermineTCPType(address);
    Core_StoreServerIP(address);
    st_VMMainInfo.sec_type = secType;
    st_VMMainInfo.ServerPort = port;
    std::printf("UI_GetDevStatusFromFW - 1 and st_VMMainInfo.sec_type =%d sec_type=%d\n",
                st_VMMainInfo.sec_type.load(), secType);

    const StatusReply reply = QueryStatus(CurrentLogin().ServerIP, port, count);
    // Each device has been told here whether the BMC answered.
    st_VMMainInfo.BmcReached_flg = reply.answered;
    for (int dev = 0; dev < count; ++dev)
        ReportFirstStatus(dev, reply.statusOf(dev));
    return reply.connected;
}

int Core_GetDevStatusFromFW(const char* address, int port, int slot, int dev)
{
    const StatusReply reply = QueryStatus(address, port, slot);
    if (!reply.connected)
        return FW_DEVICE_FREE;
    _DbgVMPrint(VMLOG_TRACE, "Core_GetDevStatusFromFW -- VM_TCP_connect OK");
    _DbgVMPrint(VMLOG_TRACE, "Core_GetDevStatusFromFW - 1");

    const std::optional<uint8_t> status = reply.statusOf(dev);
    if (reply.wrongType) {
        MsgIDQueueAPI(dev, MSGID_MALFORMED_STATUS_REPLY);
        GUIAtbQueueAPI(dev, GUIKIND_FREE, {.DevExist_flg = false, .DevInUse_flg = true});
    } else if (status == FW_DEVICE_FREE) {
        GUIAtbQueueAPI(dev, GUIKIND_FREE, BmcFinding::Free());
    } else if (status) {
        ReportInUse(dev, *status, Holding(*status));
    }
    return status.value_or(FW_DEVICE_FREE);
}

int RefreshDevStatusOnHost(int dev)
{
    return Core_GetDevStatusFromFW(CurrentLogin().ServerIP, DeviceOf(dev).LanPort, DeviceCount(), dev);
}

UnmountQuery CoreUnMt_GetDevStatusFromFW(const char* address, int port, int slot, int dev)
{
    const StatusReply reply = QueryStatus(address, port, slot, ReplyType::Any);
    const UnmountQuery found{reply.answered, reply.statusOf(dev)};
    if (!found.reached) {
        MsgIDQueueAPI(dev, MSGID_BMC_UNREACHABLE);
        return found;
    }
    if (!found.status) {
        MsgIDQueueAPI(dev, MSGID_MALFORMED_STATUS_REPLY);
        return found;
    }
    std::puts("Core_UnGetDevStatusFromFW - 1");

    if (found.free()) {
        // Nothing is held at the BMC any longer, whatever an earlier query found.
        MsgIDQueueAPI(dev, MSGID_DEVICE_FREE);
        GUIAtbQueueAPI(dev, GUIKIND_FREE, BmcFinding::Free());
    } else {
        GUIAtbQueueAPI(dev, GUIKIND_IN_USE, {.DevExistType = *found.status, .UnCheckGUIObjAtb_flg = false});
    }
    return found;
}

UnmountQuery CoreUnMt_QueryDevStatus(int dev)
{
    return CoreUnMt_GetDevStatusFromFW(CurrentLogin().ServerIP, DeviceOf(dev).LanPort, DeviceCount(), dev);
}

void UI_VM_DEV_STATUS_CHECK_Thread()
{
    const auto stopped = [] { return st_VMMainInfo.DevStatusThreadStop_flg.load(); };
    while (!stopped()) {
        Core_GetAllDevStatusFromFW(CurrentLogin().ServerIP, DeviceOf(0).LanPort, DeviceCount() + 1);
        Core_PauseLoop(kPollPeriodMs, stopped);
    }
}
