// The part of the transport rows that is the same on both platforms.
#include "Core/lib_VirtualStorage/TransportRows.h"

#include "Core/lib_VirtualStorage/Log.h"
#include "Core/lib_VirtualStorage/TlsBridge.h"

#include <utility>

namespace {

// Winsock does not end a wait when its socket is shut down, so a wait looks up this often.
constexpr std::chrono::milliseconds kWaitSlice{100};

// A socket that has just been found writable takes this much without blocking.
constexpr size_t kSafeSendSize = 2048;

std::shared_ptr<SlotSocket> SocketOf(VM_Info& device)
{
    const std::lock_guard lock(device.SocketLock);
    return device.SocketFD;
}

std::shared_ptr<SlotSocket> ExchangeSocket(VM_Info& device, std::shared_ptr<SlotSocket> socket)
{
    const std::lock_guard lock(device.SocketLock);
    return std::exchange(device.SocketFD, std::move(socket));
}

// A slot that has lost its row meanwhile was closed while the socket was made: it must not be connected then.
// Under the lock that the close takes, so that a close either finds the socket or its row is found gone.
bool AdoptSocket(VM_Info& device, std::shared_ptr<SlotSocket> socket)
{
    const std::lock_guard lock(device.SocketLock);
    if (!device.ConnectionRow)
        return false;
    device.SocketFD = std::move(socket);
    return true;
}

} // namespace

// A patient transfer is a blocking call of the system, with no wait before it, which is what keeps the device
// thread fast. Even so a send gives up once the BMC has taken nothing for kStallLimit, since the socket is
// made so: a BMC that stops reading would otherwise hold the device thread for good, which would never read
// that the lend ended.
int SlotSocket::Send(ByteSpan bytes, bool patient)
{
    if (patient)
        return SendSome(mHandle, bytes);
    return Await(WaitWritable) ? SendSome(mHandle, bytes.first(std::min(bytes.size(), kSafeSendSize))) : -1;
}

int SlotSocket::Receive(MutableByteSpan buffer, bool patient)
{
    return patient || Await(WaitReadable) ? ReceiveSome(mHandle, buffer) : -1;
}

void SlotSocket::Interrupt()
{
    mInterrupted = true;
    WakeSocket(mHandle);
}

bool SlotSocket::Await(SocketWait (*wait)(SocketHandle, std::chrono::milliseconds)) const
{
    const auto deadline = std::chrono::steady_clock::now() + kStallLimit;
    SocketWait result = SocketWait::TimedOut;
    while (result == SocketWait::TimedOut && !mInterrupted && std::chrono::steady_clock::now() < deadline)
        result = wait(mHandle, kWaitSlice);
    return result == SocketWait::Ready;
}

bool Core_ConnectSlotSocket(int slot, std::shared_ptr<SlotSocket> socket, const SocketAddress& address)
{
    if (!AdoptSocket(DeviceOf(slot), socket))
        return false;
    if (ConnectSocket(socket->handle(), address, kStallLimit) && LimitSendWait(socket->handle(), kStallLimit))
        return true;
    Core_VMTCPClose(slot);
    return false;
}

void JSSE_VMTCPClose_IPv4_Default(int slot)
{
    javaSSLSocketVirtualStorageClientDisconnect(slot);
}

// Java registers the slot's socket while it makes it, before its connect. A close that comes while Java makes
// it finds nothing to disconnect, but has left the slot without its row; one that comes later disconnects the
// socket, which ends its connect, or fails the connect that follows.
int JSSE_VMTCPConnect_IPv4_Default(int slot, const char* host, int port)
{
    VM_Info& device = DeviceOf(slot);
    device.Secure_flg = true;
    if (javaSSLSocketVirtualStorageClientCreateSocket(slot, host, port, st_VMMainInfo.sec_type) != 0)
        return false;
    std::string reason = "the connection was closed while it was made";
    if (device.ConnectionRow && javaSSLSocketVirtualStorageClientConnect(slot, reason) == 1)
        return true;
    _DbgVMPrint(VMLOG_ERROR, "The secure connection to %s port %d failed: %s", host, port, reason.c_str());
    JSSE_VMTCPClose_IPv4_Default(slot);
    return false;
}

int JSSE_VMTCPTx_IPv4_Default(int slot, const uint8_t* buffer, int length)
{
    return javaSSLSocketVirtualStorageClientWrite({buffer, static_cast<size_t>(length)}, slot);
}

int JSSE_VMTCPRx_IPv4_Default(int slot, uint8_t* buffer, int offset, int length)
{
    return javaSSLSocketVirtualStorageClientRead({buffer + offset, static_cast<size_t>(length)}, slot,
                                                 DeviceOf(slot).SocketEnable_flg);
}

// Whatever the connection: a Java socket may be registered for the slot before Secure_flg says so.
void Core_VMTCPClose(int slot)
{
    JSSE_VMTCPClose_IPv4_Default(slot);
    if (const auto socket = ExchangeSocket(DeviceOf(slot), nullptr))
        socket->Interrupt();
}

int Core_VMTCPTx(int slot, const uint8_t* buffer, int length)
{
    VM_Info& device = DeviceOf(slot);
    if (device.Secure_flg)
        return JSSE_VMTCPTx_IPv4_Default(slot, buffer, length);
    const auto socket = SocketOf(device);
    return socket ? socket->Send({buffer, static_cast<size_t>(length)}, device.PatientSend_flg) : -1;
}

int Core_VMTCPRx(int slot, uint8_t* buffer, int offset, int length)
{
    VM_Info& device = DeviceOf(slot);
    if (device.Secure_flg)
        return JSSE_VMTCPRx_IPv4_Default(slot, buffer, offset, length);
    const auto socket = SocketOf(device);
    return socket ? socket->Receive({buffer + offset, static_cast<size_t>(length)}, device.SocketEnable_flg)
                  : -1;
}
