// The transport rows on Linux. The sockets keep the system's options.
#include "Core/lib_VirtualStorage/Transport.h"

#include "Core/lib_VirtualStorage/TransportRows.h"
#include "SystemSockets.h"

#include <charconv>
#include <cstdio>

#include <net/if.h>

namespace {

// The first interface after the loopback.
constexpr uint32_t kDefaultScope = 2;

// A zone is an interface's name or number. One that is neither gives 0, with which no link-local address
// connects.
uint32_t ScopeOf(std::string_view host)
{
    // "fe80::1" and "fe80::1%" both give the default of 2, "fe80::1%eth0" gives the index of eth0,
    // and "fe80::1%3" gives 3 unless an interface is itself named "3".
    const size_t mark = host.find('%');
    if (mark == host.npos || mark + 1 == host.size())
        return kDefaultScope;
    const std::string zone(host.substr(mark + 1));
    uint32_t scope = if_nametoindex(zone.c_str());
    if (scope == 0)
        std::from_chars(zone.data(), zone.data() + zone.size(), scope);
    return scope;
}

std::optional<SocketAddress> ParseIPv6(const char* host, int port)
{
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(static_cast<uint16_t>(port));
    address.sin6_scope_id = ScopeOf(host);
    // inet_pton takes no zone, so it is cut off here, after ScopeOf has read it from the full
    // host.
    if (inet_pton(AF_INET6, VM_TCP_PeerName(host).c_str(), &address.sin6_addr) != 1)
        return std::nullopt;
    const auto* bytes = reinterpret_cast<const uint8_t*>(&address);
    return SocketAddress{AF_INET6, SOCK_STREAM, IPPROTO_TCP, {bytes, bytes + sizeof address}};
}

int ConnectPlain(int slot, const std::optional<SocketAddress>& address, SlotSocket::Release release)
{
    // A missing address yields kNoSocket, so the && below stops before the empty optional is
    // dereferenced. It also reduces the result to 0 or 1.
    const SocketHandle handle = address ? OpenSocket(*address) : kNoSocket;
    return handle != kNoSocket &&
           Core_ConnectSlotSocket(slot, std::make_shared<SlotSocket>(handle, release), *address);
}

void CloseAndTrace(SocketHandle socket)
{
    std::printf("close ret=%d\n", close(socket));
}

int Linux_VMTCPConnect_IPv4_Default(int slot, const char* host, int port)
{
    if (st_VMMainInfo.sec_type > 0)
        return JSSE_VMTCPConnect_IPv4_Default(slot, host, port);
    return ConnectPlain(slot, ParseIPv4(host, port), CloseAndTrace);
}

int Linux_VMTCPConnect_IPv6_Default(int slot, const char* host, int port)
{
    // The secured path gets the host without its zone, while the plain path below needs the zone
    // for the scope.
    if (st_VMMainInfo.sec_type > 0)
        return JSSE_VMTCPConnect_IPv6_Default(slot, VM_TCP_PeerName(host).c_str(), port);
    return ConnectPlain(slot, ParseIPv6(host, port), CloseSocket);
}

// Once it is made, a connection is the same to both rows.
constexpr auto Linux_VMTCPClose_IPv4_Default = Core_VMTCPClose,
               Linux_VMTCPClose_IPv6_Default = Core_VMTCPClose;
constexpr auto Linux_VMTCPTx_IPv4_Default = Core_VMTCPTx, Linux_VMTCPTx_IPv6_Default = Core_VMTCPTx;
constexpr auto Linux_VMTCPRx_IPv4_Default = Core_VMTCPRx, Linux_VMTCPRx_IPv6_Default = Core_VMTCPRx;

// Row 0 is IPv4 and row 1 IPv6, each in the order close, connect, send, receive. The table is
// filled before any code runs, yet stays writable: PlatformTransportTable hands out a reference,
// so a change made through it is seen by every user of the table.
constinit std::array<TCP_FP, TCPTYPE_COUNT> Linux_TCP_FP_Default{{
    {Linux_VMTCPClose_IPv4_Default, Linux_VMTCPConnect_IPv4_Default, Linux_VMTCPTx_IPv4_Default,
     Linux_VMTCPRx_IPv4_Default},
    {Linux_VMTCPClose_IPv6_Default, Linux_VMTCPConnect_IPv6_Default, Linux_VMTCPTx_IPv6_Default,
     Linux_VMTCPRx_IPv6_Default},
}};

} // namespace

std::array<TCP_FP, TCPTYPE_COUNT>& PlatformTransportTable()
{
    return Linux_TCP_FP_Default;
}

std::string VM_TCP_PeerName(const char* address)
{
    // Without a '%', find gives npos and substr keeps the whole text. The address must not be
    // null.
    const std::string_view text(address);
    return std::string(text.substr(0, text.find('%')));
}

// Linux needs no set-up before the first socket, so this cannot fail and StopSockets has nothing
// to undo.
bool StartSockets()
{
    return true;
}

void StopSockets() {}

void WakeSocket(SocketHandle socket)
{
    ShutdownSocket(socket);
}
