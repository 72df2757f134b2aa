// The life of a slot's connection, whichever row carries it.
#include "Core/lib_VirtualStorage/Transport.h"

#include "Core/lib_VirtualStorage/Lifetime.h"
#include "Core/lib_VirtualStorage/Log.h"
#include "Core/lib_VirtualStorage/TransportRows.h"

namespace {

std::atomic<ConnectionId> lastConnection = kNoConnection;

// A call that fails only after this long has waited for a BMC that does not answer, where one that is turned
// away fails at once. Java's TLS socket has time-outs of its own, which may be shorter than the plain ones.
constexpr std::chrono::seconds kTimedOut{1};

// One call that may wait for the BMC.
template <typename Call>
bool Timed(const Call& call)
{
    const auto began = std::chrono::steady_clock::now();
    if (call())
        return true;
    if (std::chrono::steady_clock::now() - began >= kTimedOut)
        Core_NoteTimeOut();
    return false;
}

// An integrator's row is selected only once it has been filled.
int RowForIPv4(const std::string& address)
{
    const std::lock_guard lock(*st_VMMainInfo.SettingsLock);
    for (const auto& [row, mark] : {std::pair{TCPTYPE_OEM1, "OEM1"}, std::pair{TCPTYPE_OEM2, "OEM2"}}) {
        const TCP_FP& calls = st_VMMainInfo.p_TCP_FP[row];
        if (address.find(mark) != address.npos)
            return calls.Close && calls.Connect && calls.Tx && calls.Rx ? row : TCPTYPE_IPV4;
    }
    return TCPTYPE_IPV4;
}

void ResetVariableBeforeCloseTCP(VM_Info& device)
{
    device.SocketEnable_flg = false;
    device.Mounted_flg = false;
    device.Connection = kNoConnection;
}

// Null for a slot without a connection.
const TCP_FP* ConnectedRow(const VM_Info& device)
{
    return device.Connection != kNoConnection ? device.ConnectionRow.load() : nullptr;
}

// The caller holds the slot's SendLock.
bool SendAll(int slot, ByteSpan bytes, bool patient)
{
    VM_Info& device = DeviceOf(slot);
    device.PatientSend_flg = patient;
    while (!bytes.empty()) {
        const TCP_FP* row = ConnectedRow(device);
        const int sent = row ? row->Tx(slot, bytes.data(), static_cast<int>(bytes.size())) : 0;
        if (sent <= 0 || static_cast<size_t>(sent) > bytes.size())
            return false;
        bytes = bytes.subspan(static_cast<size_t>(sent));
    }
    return true;
}

// The caller holds the slot's ReceiveLock. Gives 0 when nothing more will come.
int ReceiveOnce(int slot, uint8_t* buffer, int offset, int length)
{
    const TCP_FP* row = ConnectedRow(DeviceOf(slot));
    const int got = row ? row->Rx(slot, buffer, offset, length) : 0;
    return got > 0 && got <= length ? got : 0;
}

} // namespace

int UI_SetOEMLANInterface(int row, TCP_FP::TxFn Tx, TCP_FP::RxFn Rx, TCP_FP::CloseFn Close,
                          TCP_FP::ConnectFn Connect)
{
    if (row != TCPTYPE_OEM1 && row != TCPTYPE_OEM2)
        return -1;
    const std::lock_guard lock(*st_VMMainInfo.SettingsLock);
    PlatformTransportTable()[static_cast<size_t>(row)] = {Close, Connect, Tx, Rx};
    return 0;
}

void DetermineTCPType(std::string& address)
{
    if (address.find(':') != address.npos) {
        st_VMMainInfo.TCPType = TCPTYPE_IPV6;
        return;
    }
    if (!ParseIPv4(address, 0)) {
        const std::optional<std::string> dotted = LookUpIPv4(address);
        if (!dotted)
            return _DbgVMPrint(VMLOG_ERROR, "pHE==0");
        _DbgVMPrint(VMLOG_TRACE, "IP Address : %s", dotted->c_str());
        address = *dotted;
    }
    st_VMMainInfo.TCPType = RowForIPv4(address);
}

bool VM_TCP_Connect(int slot, const char* address, int port)
{
    VM_Info& device = DeviceOf(slot);
    VM_TCPSocket_Terminate(slot);
    {
        // A row knows a connection only by its slot, so the calls on the old one must be over before there is
        // a new one.
        const std::scoped_lock drained(device.SendLock, device.ReceiveLock);
    }

    // Stored first, so that another thread can break the connect off. An ending of the records closes the
    // connects that it finds under way; one that it has not found yet sees here that they are retired.
    const TCP_FP* row = &st_VMMainInfo.p_TCP_FP[st_VMMainInfo.TCPType];
    device.Secure_flg = false;
    device.ConnectionRow = row;
    if (!Core_MayConnect() || !row->Connect ||
        !Timed([&] { return row->Connect(slot, address, port) == 1; })) {
        device.ConnectionRow = nullptr; // A row closes what it has opened.
        return false;
    }
    // A close that came while the row connected has closed what the row made.
    if (device.ConnectionRow != row)
        return false;
    device.Connection = ++lastConnection;
    return true;
}

bool VM_TCP_Send(int slot, std::span<const uint8_t> bytes)
{
    // The device thread may be stuck in a send of its own. The thread sanitizer only knows the lock by this
    // clock.
    return Timed([&] {
        const std::unique_lock lock(DeviceOf(slot).SendLock, std::chrono::system_clock::now() + kStallLimit);
        return lock && SendAll(slot, bytes, false);
    });
}

// Every reply that is received so is a few bytes, which a BMC sends at once. One that has begun and is not
// whole within the limit comes from a BMC that would hold its caller by sending a byte within each wait.
bool VM_TCP_Receive(int slot, std::span<uint8_t> buffer, ReplyDeadline& deadline)
{
    const std::lock_guard lock(DeviceOf(slot).ReceiveLock);
    const auto length = static_cast<int>(buffer.size());
    return Timed([&] {
        for (int done = 0; done < length;) {
            if (deadline && std::chrono::steady_clock::now() >= *deadline)
                return false;
            const int got = ReceiveOnce(slot, buffer.data(), done, length - done);
            if (got == 0)
                return false;
            if (!deadline)
                deadline = std::chrono::steady_clock::now() + kStallLimit;
            done += got;
        }
        return true;
    });
}

bool VM_TCP_Receive(int slot, std::span<uint8_t> buffer)
{
    ReplyDeadline deadline;
    return VM_TCP_Receive(slot, buffer, deadline);
}

void VM_TCPSocket_Terminate(int slot)
{
    VM_Info& device = DeviceOf(slot);
    ResetVariableBeforeCloseTCP(device);
    if (const TCP_FP* row = device.ConnectionRow.exchange(nullptr))
        row->Close(slot);
}

void VM_TCP_BreakOffConnects()
{
    for (int slot = 0; slot < DeviceCount() + kQuerySlots; ++slot)
        if (const VM_Info& device = DeviceOf(slot);
            device.ConnectionRow && device.Connection == kNoConnection)
            VM_TCPSocket_Terminate(slot);
}

void SetSocketVarEnableorDisable(int dev, bool enable)
{
    DeviceOf(dev).SocketEnable_flg = enable;
    Core_WakeLoops();
}

bool VM_TCP_ServeSend(int dev, ConnectionId connection, std::span<const uint8_t> bytes)
{
    const std::lock_guard lock(DeviceOf(dev).SendLock);
    return VM_TCP_IsServed(dev, connection) && SendAll(dev, bytes, true);
}

int VM_TCP_ServeReceive(int dev, ConnectionId connection, uint8_t* buffer, int offset, int length)
{
    const std::lock_guard lock(DeviceOf(dev).ReceiveLock);
    return VM_TCP_IsServed(dev, connection) ? ReceiveOnce(dev, buffer, offset, length) : 0;
}
