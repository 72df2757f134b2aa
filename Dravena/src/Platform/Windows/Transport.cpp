// The transport rows on Windows. Winsock is started for each socket and stopped when that socket is closed.
#include "Core/lib_VirtualStorage/Transport.h"

#include "Core/lib_VirtualStorage/Log.h"
#include "Core/lib_VirtualStorage/TransportRows.h"
#include "SystemSockets.h"

#include <cstdio>

namespace {

constexpr WORD kWinsockVersion = MAKEWORD(2, 2);
constexpr int kSocketBufferSize = 560000;

void CloseAndStop(SocketHandle socket)
{
    CloseSocket(socket);
    StopSockets();
}

// Takes over a start of Winsock, which the socket stops when it is closed. Null on failure, with Winsock
// stopped again and its error kept.
std::shared_ptr<SlotSocket> OpenStartedSocket(const SocketAddress& address)
{
    const SocketHandle handle = OpenSocket(address);
    if (handle != kNoSocket)
        return std::make_shared<SlotSocket>(handle, CloseAndStop);
    const int error = WSAGetLastError();
    StopSockets();
    WSASetLastError(error);
    return nullptr;
}

std::shared_ptr<SlotSocket> OpenSlotSocket(const SocketAddress& address)
{
    return StartSockets() ? OpenStartedSocket(address) : nullptr;
}

void SetOption(const SlotSocket& socket, int level, int name, int value)
{
    setsockopt(socket.handle(), level, name, reinterpret_cast<const char*>(&value), sizeof value);
}

int Win32_VMTCPConnect_Default(int slot, const char* host, int port)
{
    if (st_VMMainInfo.sec_type > 0)
        return JSSE_VMTCPConnect_IPv4_Default(slot, host, port);

    if (!StartSockets())
        return 0;
    const auto socket = OpenStartedSocket({AF_INET, SOCK_STREAM, IPPROTO_TCP, {}});
    _DbgVMPrint(VMLOG_TRACE, "Win32_VMTCPConnect_Default-1");
    if (!socket) {
        _DbgVMPrint(VMLOG_TRACE, "Win32_VMTCPConnect_Default-2");
        return 0;
    }
    _DbgVMPrint(VMLOG_TRACE, "Win32_VMTCPConnect_Default-3");
    SetOption(*socket, IPPROTO_TCP, TCP_NODELAY, 1);
    SetOption(*socket, SOL_SOCKET, SO_SNDBUF, kSocketBufferSize);
    SetOption(*socket, SOL_SOCKET, SO_RCVBUF, kSocketBufferSize);

    if (const auto address = ParseIPv4(host, port); address && Core_ConnectSlotSocket(slot, socket, *address))
        return 1;
    _DbgVMPrint(VMLOG_TRACE, "Win32_VMTCPConnect_Default-4");
    return 0;
}

bool ConnectToAny(int slot, const std::vector<SocketAddress>& addresses)
{
    for (const SocketAddress& address : addresses) {
        const auto socket = OpenSlotSocket(address);
        if (!socket)
            std::printf("socket call failed with %d\n", WSAGetLastError());
        else if (Core_ConnectSlotSocket(slot, socket, address))
            return true;
    }
    if (!addresses.empty())
        std::fputs("Fatal error: unable to connect to the server.\n", stderr);
    return false;
}

int Win32_VMTCPConnect_IPv6_Default(int slot, const char* host, int port)
{
    if (st_VMMainInfo.sec_type > 0)
        return JSSE_VMTCPConnect_IPv6_Default(slot, host, port);

    if (!StartSockets())
        return 0;
    const Resolution found = ResolveAddress(host, std::to_string(port).c_str(), IpFamily::V6);
    StopSockets();
    return ConnectToAny(slot, found.addresses);
}

// Once it is made, a connection is the same to both rows.
constexpr auto Win32_VMTCPClose_Default = Core_VMTCPClose, Win32_VMTCPClose_IPv6_Default = Core_VMTCPClose;
constexpr auto Win32_VMTCPTx_Default = Core_VMTCPTx, Win32_VMTCPTx_IPv6_Default = Core_VMTCPTx;
constexpr auto Win32_VMTCPRx_Default = Core_VMTCPRx, Win32_VMTCPRx_IPv6_Default = Core_VMTCPRx;

constinit std::array<TCP_FP, TCPTYPE_COUNT> Win32_TCP_FP_Default{{
    {Win32_VMTCPClose_Default, Win32_VMTCPConnect_Default, Win32_VMTCPTx_Default, Win32_VMTCPRx_Default},
    {Win32_VMTCPClose_IPv6_Default, Win32_VMTCPConnect_IPv6_Default, Win32_VMTCPTx_IPv6_Default,
     Win32_VMTCPRx_IPv6_Default},
}};

} // namespace

std::array<TCP_FP, TCPTYPE_COUNT>& PlatformTransportTable()
{
    return Win32_TCP_FP_Default;
}

std::string VM_TCP_PeerName(const char* address)
{
    return address;
}

bool StartSockets()
{
    WSADATA winsock;
    if (WSAStartup(kWinsockVersion, &winsock) != 0)
        return false;
    if (winsock.wVersion == kWinsockVersion)
        return true;
    StopSockets();
    return false;
}

void StopSockets()
{
    WSACleanup();
}

// The shutdown fails the calls still to come, but not a receive that is already waiting.
void WakeSocket(SocketHandle socket)
{
    ShutdownSocket(socket);
    CancelIoEx(reinterpret_cast<HANDLE>(static_cast<SOCKET>(socket)), nullptr);
}
