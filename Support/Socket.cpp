// The socket logic. What differs between the platforms is in SystemSockets.h.
#include "Support/Socket.h"

#include "SystemSockets.h"

#include <algorithm>
#include <climits>
#include <memory>

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

SocketWait Wait(SocketHandle socket, bool forWriting, milliseconds limit)
{
    if (socket == kNoSocket)
        return SocketWait::Failed;
    const auto deadline = Clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
        const int ready =
            SystemPoll(socket, forWriting, static_cast<int>(std::clamp<long long>(left, 0, INT_MAX)));
        if (ready >= 0)
            return ready > 0 ? SocketWait::Ready : SocketWait::TimedOut;
        if (!WasInterrupted())
            return SocketWait::Failed;
    }
}

template <typename Transfer>
int Uninterrupted(Transfer transfer)
{
    for (;;) {
        const auto count = transfer();
        if (count >= 0 || !WasInterrupted())
            return static_cast<int>(count);
    }
}

int TransferLength(std::size_t size)
{
    return static_cast<int>(std::min<std::size_t>(size, INT_MAX));
}

bool HasNoPendingError(SocketHandle socket)
{
    int error = 0;
    socklen_t size = sizeof error;
    return getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) == 0 &&
           error == 0;
}

} // namespace

Resolution ResolveAddress(const char* host, const char* service, IpFamily family)
{
    // Winsock would take an empty name for the local machine.
    if (*host == '\0')
        return {{}, ResolverText(EAI_NONAME)};

    addrinfo hints{};
    hints.ai_flags = AI_PASSIVE;
    hints.ai_family = family == IpFamily::V4 ? AF_INET : family == IpFamily::V6 ? AF_INET6 : AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* first = nullptr;
    if (const int error = getaddrinfo(host, service, &hints, &first))
        return {{}, ResolverText(error)};

    const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(first, freeaddrinfo);
    Resolution resolution;
    for (const addrinfo* entry = first; entry; entry = entry->ai_next) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(entry->ai_addr);
        resolution.addresses.push_back(
            {entry->ai_family, entry->ai_socktype, entry->ai_protocol, {bytes, bytes + entry->ai_addrlen}});
    }
    return resolution;
}

SocketHandle OpenSocket(const SocketAddress& address)
{
    return SystemOpen(address.family, address.type, address.protocol);
}

// A blocking connect cannot be resumed after a signal, so the connect is started and then waited for.
bool ConnectSocket(SocketHandle socket, const SocketAddress& address, std::optional<milliseconds> limit)
{
    if (!SetSocketBlocking(socket, false))
        return false;
    const auto* target = reinterpret_cast<const sockaddr*>(address.bytes.data());
    if (connect(socket, target, static_cast<socklen_t>(address.bytes.size())) != 0) {
        if (!IsConnecting() ||
            WaitWritable(socket, limit.value_or(milliseconds(INT_MAX))) != SocketWait::Ready)
            return false;
    }
    return HasNoPendingError(socket) && SetSocketBlocking(socket, true);
}

bool SetSocketBlocking(SocketHandle socket, bool blocking)
{
    return SystemSetBlocking(socket, blocking);
}

SocketWait WaitReadable(SocketHandle socket, milliseconds limit)
{
    return Wait(socket, false, limit);
}

SocketWait WaitWritable(SocketHandle socket, milliseconds limit)
{
    return Wait(socket, true, limit);
}

int ReceiveSome(SocketHandle socket, MutableByteSpan buffer)
{
    auto* data = reinterpret_cast<char*>(buffer.data());
    return Uninterrupted([&] { return recv(socket, data, TransferLength(buffer.size()), 0); });
}

int SendSome(SocketHandle socket, ByteSpan bytes)
{
    const auto* data = reinterpret_cast<const char*>(bytes.data());
    const int length = std::min(TransferLength(bytes.size()), kLargestSend);
    return Uninterrupted([&] { return send(socket, data, length, kSendFlags); });
}

bool LimitSendWait(SocketHandle socket, milliseconds limit)
{
    return SystemLimitSendWait(socket, static_cast<int>(std::clamp<long long>(limit.count(), 1, INT_MAX)));
}

void ShutdownSocket(SocketHandle socket)
{
    shutdown(socket, kBothDirections);
}

void CloseSocket(SocketHandle socket)
{
    SystemClose(socket);
}
