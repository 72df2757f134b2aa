// The device thread and its USB bulk-only state machine. Each pass receives what the state needs, runs the
// state and sends what it left in the transmit buffer.
#include "Core/lib_VirtualStorage/DeviceThread.h"

#include "Core/Storage/Scsi.h"
#include "Core/Storage/Tables.h"
#include "Core/lib_VirtualStorage/Command.h"
#include "Core/lib_VirtualStorage/Lifetime.h"
#include "Core/lib_VirtualStorage/Log.h"
#include "Core/lib_VirtualStorage/Packets.h"
#include "Core/lib_VirtualStorage/Queues.h"
#include "Core/lib_VirtualStorage/Transport.h"
#include "Support/Bytes.h"

#include <exception>
#include <utility>

namespace {

enum : uint8_t {
    STATE_RX_PDU_TAG = 0x01,
    STATE_RX_CBW = 0x82,
    STATE_TX_KEEP_ALIVE_NOTIFICATION = 0x85,
    STATE_RX_MOUNT_DEV_STATUS = 0x86,
    STATE_RX_BULK_OUT_DATA = 0x87,
    STATE_EXECUTE_CBW = 0x88,
};

constexpr int kIdlePauseMs = 100;
constexpr int kThreadLookMs = 20;

// A bulk PDU's header holds a tag, 0, the endpoint, the kind of PDU and the length of its body.
constexpr uint8_t kPDUTag = 0x22;
constexpr size_t kEndPointOffset = 2;
constexpr uint8_t kDataPDU = 0x00;
constexpr uint8_t kStatusPDU = 0xFF;

constexpr uint32_t kCBWSize = 31;
constexpr uint8_t kCBWDataIn = 0x80;
constexpr std::array<uint8_t, 4> kCSWSignature{'U', 'S', 'B', 'S'};

std::span<uint8_t> TxBuffer(VMThrdInfoStructure& thread)
{
    return {thread.p_TxBuf.get(), kTransferBufferSize};
}

void ReceiveNext(VMThrdInfoStructure& thread, uint8_t state, size_t offset, uint64_t length)
{
    thread.b_State = state;
    thread.b_RxEnable = true;
    thread.RxOffset = static_cast<uint32_t>(offset);
    thread.RxLength = static_cast<uint32_t>(std::min<uint64_t>(length, kTransferBufferSize - offset));
}

void RunNext(VMThrdInfoStructure& thread, uint8_t state)
{
    thread.b_State = state;
    thread.b_RxEnable = false;
}

void SetState_ReadPDU(VMThrdInfoStructure& thread)
{
    ReceiveNext(thread, STATE_RX_PDU_TAG, 0, kPacketHeaderSize);
}

void SendAndReadPDU(VMThrdInfoStructure& thread, size_t length)
{
    thread.TxLength = static_cast<int32_t>(length);
    thread.b_TxEnable = true;
    SetState_ReadPDU(thread);
}

void VM_Thread_VarInit(VMThrdInfoStructure& thread, ConnectionId connection)
{
    thread.Connection = connection;
    thread.b_TxEnable = false;
    thread.b_PDUTag = kPDUTag;
    thread.RxDataRemain = 0;
    thread.TxLength = 0;
    SetState_ReadPDU(thread);
}

// Closes the served connection, and the source too unless an unmount has already done so.
void EndMount(int dev)
{
    const VM_Info& device = DeviceOf(dev);
    VM_TCPSocket_Terminate(dev);
    if (device.SourceConnection == device.Thread.Connection)
        ReSetVMInfo_Main(dev);
}

enum class LinkEnd { Unplugged, Lost };

// The BMC has unplugged the device, or the connection has ended without a word from it. The operator is told
// last, when a new mount can follow.
void UnMountStatusInit(int dev, LinkEnd end)
{
    VM_Info& device = DeviceOf(dev);
    const std::lock_guard pipeline(device.PipelineLock);
    if (!VM_TCP_IsServed(dev, device.Thread.Connection))
        return;
    const uint8_t code = CurrentMediaType(device);
    EndMount(dev);
    if (end == LinkEnd::Lost)
        MsgIDQueueAPI(dev, MSGID_BMC_UNREACHABLE);
    Core_ReportUnplugged(dev, code);
}

void CallExecutor(int dev)
{
    VM_Info& device = DeviceOf(dev);
    const uint8_t code = CurrentMediaType(device);
    const PhyStorDevRelativeFP* drive = PhyStorRow(device, code);
    const FileStorDevRelativeFP* file = FileStorRow(code);
    if (drive)
        return drive->CMDExecute(dev);
    if (file && file->CMDExecute)
        return file->CMDExecute(dev);
    MsgIDQueueAPI(dev, MSGID_UNKNOWN_MEDIA_TYPE);
    GUIAtbQueueAPI(dev, GUIKIND_FREE);
    Fail(device, Sense::NoMedium);
}

void AnswerWithoutSource(VM_Info& device)
{
    Fail(device, Sense::NoMedium);
    if (device.CBWCB[0] == SCSI_REQUEST_SENSE)
        AnswerRequestSense(device);
}

void Execute_VM_CMD(int dev)
{
    VM_Info& device = DeviceOf(dev);
    if (device.dCBWDataTransferLength > static_cast<int64_t>(device.b_DataIn ? kMaxInData : kMaxOutData))
        return Fail(device, Sense::InvalidField);

    Accept(device, OutData(device).size());
    if (device.CBWCB[0] != SCSI_REQUEST_SENSE && device.CBWCB[0] != SCSI_INQUIRY)
        StoreSense(device, Sense::Good);

    const std::lock_guard source(device.SourceLock);
    if (device.SourceConnection != device.Thread.Connection)
        return AnswerWithoutSource(device);
    if (RefusedAsWriteProtected(device))
        return;
    try {
        CallExecutor(dev);
        ShowWriteProtection(device);
    } catch (const std::exception& error) {
        _DbgVMPrint(VMLOG_ERROR, "Command %x of device %d broke off: %s", device.CBWCB[0], dev, error.what());
        Fail(device, Sense::InternalFailure);
    }
}

void FillPDUHeader(const VM_Info& device, std::span<uint8_t> out, uint8_t kind, size_t length)
{
    out[0] = device.Thread.b_PDUTag;
    out[1] = 0;
    out[kEndPointOffset] = device.PDUEndPoint;
    out[kPacketTypeOffset] = kind;
    StoreLE32(&out[kPacketLengthOffset], static_cast<uint32_t>(length));
}

// Puts the header before the IN data, and gives the length of the two. An IN wrapper gets one even for no
// data.
size_t FillDataPDUTag(VM_Info& device)
{
    if (!device.b_DataIn)
        return 0;
    device.DataInLen = static_cast<int32_t>(InDataSent(device));
    const auto length = static_cast<size_t>(device.DataInLen);
    FillPDUHeader(device, TxBuffer(device.Thread), kDataPDU, length);
    return kPacketHeaderSize + length;
}

void FillErrorData(VM_Info& device)
{
    if (!Passes(device))
        device.bCSWStatus = CSW_FAILED;
}

void FillCSW(const VM_Info& device, std::span<uint8_t> out)
{
    const int64_t residue =
        device.dCBWDataTransferLength - (device.b_DataIn ? device.DataInLen : device.DataOutLen);
    FillPDUHeader(device, out, kStatusPDU, kStatusPDUSize - kPacketHeaderSize);
    uint8_t* field = std::ranges::copy(kCSWSignature, &out[kPacketHeaderSize]).out;
    field = std::ranges::copy(device.dCBWTag, field).out;
    StoreLE32(field, static_cast<uint32_t>(residue));
    out[kStatusPDUSize - 1] = device.bCSWStatus;
}

void State_Fn_RX_PDU_TAG(int dev)
{
    VM_Info& device = DeviceOf(dev);
    VMThrdInfoStructure& thread = device.Thread;
    const uint8_t* header = thread.p_RxBuf.get();
    switch (PacketTypeOf(header)) {
    case PKT_KEEP_ALIVE_REQUEST:
        return RunNext(thread, STATE_TX_KEEP_ALIVE_NOTIFICATION);
    case PKT_UNPLUG:
        return UnMountStatusInit(dev, LinkEnd::Unplugged);
    case PKT_MOUNT_STATUS:
        return ReceiveNext(thread, STATE_RX_MOUNT_DEV_STATUS, kPacketHeaderSize,
                           kMountStatusSize - kPacketHeaderSize);
    default:
        if (PacketLengthOf(header) != kCBWSize)
            return SetState_ReadPDU(thread);
        device.PDUEndPoint = header[kEndPointOffset];
        return ReceiveNext(thread, STATE_RX_CBW, kPacketHeaderSize, kCBWSize);
    }
}

void State_Fn_RX_MOUNT_DEV_STATUS(int dev)
{
    VM_Info& device = DeviceOf(dev);
    VMThrdInfoStructure& thread = device.Thread;
    thread.RxDataRemain = thread.RxLength - thread.RxDataCnt;
    const std::optional<MsgID> refusal = MountStatusRefusal(thread.p_RxBuf[kPacketHeaderSize]);

    const std::lock_guard pipeline(device.PipelineLock);
    if (!VM_TCP_IsServed(dev, thread.Connection))
        return;
    if (refusal) {
        EndMount(dev);
        MsgIDQueueAPI(dev, *refusal);
        return GUIAtbQueueAPI(dev, GUIKIND_FREE);
    }
    device.Mounted_flg = true;
    MsgIDQueueAPI(dev, MSGID_MOUNTED);
    GUIAtbQueueAPI(dev, GUIKIND_IN_USE);
    SendAndReadPDU(thread, FillSetEPCMDPkt(dev, TxBuffer(thread)));
}

void State_Fn_TX_KEEP_ALIVE_NOTIFICATION(int dev)
{
    VMThrdInfoStructure& thread = DeviceOf(dev).Thread;
    SendAndReadPDU(thread, FillKeepAlivePkt(TxBuffer(thread)));
}

void State_Fn_RX_CBW(int dev)
{
    VM_Info& device = DeviceOf(dev);
    VMThrdInfoStructure& thread = device.Thread;
    ByteReader wrapper({thread.p_RxBuf.get() + kPacketHeaderSize, kCBWSize});
    wrapper.skip(kCSWSignature.size()); // The wrapper's own signature is not checked.
    std::ranges::copy(wrapper.take(device.dCBWTag.size()), device.dCBWTag.begin());
    device.dCBWDataTransferLength = wrapper.u32le();
    device.bmCBWFlags = wrapper.u8();
    wrapper.skip(1); // The logical unit, of which there is one.
    device.bCBWCBLength = std::min(wrapper.u8(), static_cast<uint8_t>(device.CBWCB.size()));
    device.CBWCB = {};
    std::ranges::copy(wrapper.take(device.bCBWCBLength), device.CBWCB.begin());
    device.b_DataIn = (device.bmCBWFlags & kCBWDataIn) != 0;

    if (device.b_DataIn || device.dCBWDataTransferLength == 0)
        return RunNext(thread, STATE_EXECUTE_CBW);
    thread.WaitCutBefore = device.BulkOutDataWaitCut.exchange(0);
    thread.RxDataRemain = static_cast<uint64_t>(device.dCBWDataTransferLength) + kPacketHeaderSize;
    ReceiveNext(thread, STATE_RX_BULK_OUT_DATA, 0, thread.RxDataRemain);
}

// Data that fits the buffer arrives in one pass. More is drained through it, for a command that will fail.
void State_Fn_RX_BULK_OUT_DATA(int dev)
{
    VM_Info& device = DeviceOf(dev);
    VMThrdInfoStructure& thread = device.Thread;
    device.BulkOutDataWaitCut = 0;
    thread.RxDataRemain -= thread.RxLength;
    if (thread.RxDataRemain > 0)
        ReceiveNext(thread, STATE_RX_BULK_OUT_DATA, 0, thread.RxDataRemain);
    else
        RunNext(thread, STATE_EXECUTE_CBW);
}

// OUT data holds off an unplug from its wrapper on, as a write under way. A command that then fails has
// written nothing, and the count goes back to where it stood.
void CountPassedWrite(VM_Info& device)
{
    if (!device.b_DataIn && device.dCBWDataTransferLength != 0 && !Passes(device))
        device.BulkOutDataWaitCut = device.Thread.WaitCutBefore;
}

void State_Fn_EXECUTE_CBW(int dev)
{
    VM_Info& device = DeviceOf(dev);
    Execute_VM_CMD(dev);
    CountPassedWrite(device);
    const size_t dataLength = FillDataPDUTag(device);
    FillErrorData(device);
    FillCSW(device, TxBuffer(device.Thread).subspan(dataLength));
    SendAndReadPDU(device.Thread, dataLength + kStatusPDUSize);
}

void VMSM_USB_BulkOnly(int dev)
{
    switch (DeviceOf(dev).Thread.b_State) {
    case STATE_RX_PDU_TAG:
        return State_Fn_RX_PDU_TAG(dev);
    case STATE_RX_CBW:
        return State_Fn_RX_CBW(dev);
    case STATE_TX_KEEP_ALIVE_NOTIFICATION:
        return State_Fn_TX_KEEP_ALIVE_NOTIFICATION(dev);
    case STATE_RX_MOUNT_DEV_STATUS:
        return State_Fn_RX_MOUNT_DEV_STATUS(dev);
    case STATE_RX_BULK_OUT_DATA:
        return State_Fn_RX_BULK_OUT_DATA(dev);
    case STATE_EXECUTE_CBW:
        return State_Fn_EXECUTE_CBW(dev);
    }
}

// Receives at least `needed` and at most `wanted` bytes, counting them in RxDataCnt. Fails when the
// connection ends.
bool ReceiveInto(int dev, uint32_t offset, uint32_t needed, uint32_t wanted)
{
    VMThrdInfoStructure& thread = DeviceOf(dev).Thread;
    for (thread.RxDataCnt = 0; thread.RxDataCnt < needed;) {
        thread.RxResult = VM_TCP_ServeReceive(dev, thread.Connection, thread.p_RxBuf.get(),
                                              static_cast<int>(offset + thread.RxDataCnt),
                                              static_cast<int>(wanted - thread.RxDataCnt));
        if (thread.RxResult <= 0)
            return false;
        thread.RxDataCnt += static_cast<uint32_t>(thread.RxResult);
    }
    return true;
}

// A mount status is acted on at its first byte, so the rest of it may still stand before the next header.
bool Receive(int dev)
{
    VMThrdInfoStructure& thread = DeviceOf(dev).Thread;
    if (thread.b_State == STATE_RX_PDU_TAG && thread.RxDataRemain > 0) {
        const auto rest = static_cast<uint32_t>(std::exchange(thread.RxDataRemain, 0));
        if (!ReceiveInto(dev, 0, rest, rest))
            return false;
    }
    const uint32_t needed = thread.b_State == STATE_RX_MOUNT_DEV_STATUS ? 1 : thread.RxLength;
    return ReceiveInto(dev, thread.RxOffset, needed, thread.RxLength);
}

bool Transmit(int dev)
{
    VMThrdInfoStructure& thread = DeviceOf(dev).Thread;
    thread.b_TxEnable = false;
    return VM_TCP_ServeSend(dev, thread.Connection,
                            TxBuffer(thread).first(static_cast<size_t>(thread.TxLength)));
}

void Serve(int dev, ConnectionId connection)
{
    VM_Info& device = DeviceOf(dev);
    VMThrdInfoStructure& thread = device.Thread;
    VM_Thread_VarInit(thread, connection);
    StoreSense(device, Sense::Good);
    while (VM_TCP_IsServed(dev, connection)) {
        if (thread.b_RxEnable && !Receive(dev))
            return UnMountStatusInit(dev, LinkEnd::Lost);
        VMSM_USB_BulkOnly(dev);
        if (thread.b_TxEnable && !Transmit(dev))
            return UnMountStatusInit(dev, LinkEnd::Lost);
    }
}

void VM_Thread(int dev)
{
    VM_Info& device = DeviceOf(dev);
    while (!device.VMThreadStop_flg) {
        if (device.SocketEnable_flg)
            Serve(dev, device.Connection);
        else
            Core_PauseLoop(kIdlePauseMs, [&] { return device.SocketEnable_flg || device.VMThreadStop_flg; });
    }
}

// Says for as long as it lives that the device has its thread, which a mount waits for.
class ThreadMark {
public:
    explicit ThreadMark(VM_Info& device) : mDevice(device) { mDevice.HasThread_flg = true; }
    ThreadMark(const ThreadMark&) = delete;
    ~ThreadMark() { mDevice.HasThread_flg = false; }

private:
    VM_Info& mDevice;
};

} // namespace

void Core_ReportUnplugged(int dev, uint8_t code)
{
    VM_Info& device = DeviceOf(dev);
    Core_InitDevStateInfo(dev);
    device.UnplugWait_flg = false;
    // What a query found on the device was this client's medium, which is gone with its link: the unmount
    // of the next medium must not take it for one that the BMC holds by itself.
    GUIAtbQueueAPI(dev,
                   IsFileStor(code) && code != REC_FILE_STOR_DEV_NUM_WEB_ISO ? GUIKIND_FILE : GUIKIND_FREE,
                   {.DevExist_flg = false, .DevInUse_flg = IsFileStor(code)});
    MsgIDQueueAPI(dev, MSGID_UNPLUGGED);
}

bool UI_VM_Thread(int dev)
{
    VM_Info& device = DeviceOf(dev);
    const std::unique_lock claim(device.ThreadLock, std::try_to_lock);
    if (!claim)
        return false;
    AllocateDevThreadMem(dev);
    const ThreadMark mark(device);
    VM_Thread(dev);
    return true;
}

bool Core_AwaitDeviceThread(int dev, int milliseconds)
{
    const VM_Info& device = DeviceOf(dev);
    for (int waited = 0; !device.HasThread_flg && waited < milliseconds; waited += kThreadLookMs)
        SleepTimer(kThreadLookMs);
    return device.HasThread_flg;
}
