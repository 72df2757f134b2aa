// What the platforms build their IPv4 and IPv6 transport rows from. The rows differ only in how they connect;
// a connection is plain or goes through the Java TLS bridge, as the security type stood when it was made.
#pragma once

#include "Core/lib_VirtualStorage/State.h"
#include "Support/Socket.h"

// How long a connect, a send, and any receive but the device thread's, may go without progress.
constexpr std::chrono::seconds kStallLimit{10};

// A plain socket. It is shared with the calls under way on it, so its number is not reused beneath them.
class SlotSocket {
public:
    using Release = void (*)(SocketHandle);

    SlotSocket(SocketHandle handle, Release release) : mHandle(handle), mRelease(release) {}
    SlotSocket(const SlotSocket&) = delete;
    ~SlotSocket() { mRelease(mHandle); }

    SocketHandle handle() const { return mHandle; }
    int Send(ByteSpan bytes, bool patient);
    int Receive(MutableByteSpan buffer, bool patient);

    // Fails the calls under way and all that follow.
    void Interrupt();

private:
    bool Await(SocketWait (*wait)(SocketHandle, std::chrono::milliseconds)) const;

    SocketHandle mHandle;
    Release mRelease;
    std::atomic<bool> mInterrupted = false;
};

// Makes the socket the slot's and connects it. On failure the slot is closed again.
bool Core_ConnectSlotSocket(int slot, std::shared_ptr<SlotSocket> socket, const SocketAddress& address);

// A row's four operations through the bridge, which leaves the address family to Java.
void JSSE_VMTCPClose_IPv4_Default(int slot);
int JSSE_VMTCPConnect_IPv4_Default(int slot, const char* host, int port);
int JSSE_VMTCPTx_IPv4_Default(int slot, const uint8_t* buffer, int length);
int JSSE_VMTCPRx_IPv4_Default(int slot, uint8_t* buffer, int offset, int length);
constexpr auto JSSE_VMTCPClose_IPv6_Default = JSSE_VMTCPClose_IPv4_Default;
constexpr auto JSSE_VMTCPConnect_IPv6_Default = JSSE_VMTCPConnect_IPv4_Default;
constexpr auto JSSE_VMTCPTx_IPv6_Default = JSSE_VMTCPTx_IPv4_Default;
constexpr auto JSSE_VMTCPRx_IPv6_Default = JSSE_VMTCPRx_IPv4_Default;

// Close, Tx and Rx of both rows.
void Core_VMTCPClose(int slot);
int Core_VMTCPTx(int slot, const uint8_t* buffer, int length);
int Core_VMTCPRx(int slot, uint8_t* buffer, int offset, int length);

// A dotted IPv4 address, which may be followed by a blank and anything else.
std::optional<SocketAddress> ParseIPv4(const std::string& text, int port);

// The first IPv4 address of a host name, in dotted form.
std::optional<std::string> LookUpIPv4(const std::string& name);

// Each platform defines the rest, and VM_TCP_PeerName.

std::array<TCP_FP, TCPTYPE_COUNT>& PlatformTransportTable();

// Each start that succeeds needs one stop.
bool StartSockets();
void StopSockets();

// Ends the connection and wakes the threads that are blocked on it, leaving the handle open.
void WakeSocket(SocketHandle socket);
