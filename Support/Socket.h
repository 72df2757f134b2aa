// TCP sockets, the same on both platforms. A signal never makes a call fail, no send raises SIGPIPE, and any
// descriptor number will do. On Windows the caller starts Winsock first.
#pragma once

#include "Support/Bytes.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// Winsock's handles fit 32 bits too, also in a 64-bit process.
using SocketHandle = int;
constexpr SocketHandle kNoSocket = -1;

enum class IpFamily { Any, V4, V6 };

struct SocketAddress {
    int family;
    int type;
    int protocol;
    std::vector<std::uint8_t> bytes; // the system's sockaddr
};

struct Resolution {
    std::vector<SocketAddress> addresses;
    std::string error; // the resolver's text when there is no address
};

Resolution ResolveAddress(const char* host, const char* service, IpFamily family);

// kNoSocket on failure.
SocketHandle OpenSocket(const SocketAddress& address);

// Without a limit it takes as long as the system allows. The socket is left blocking.
bool ConnectSocket(SocketHandle socket, const SocketAddress& address,
                   std::optional<std::chrono::milliseconds> limit = {});

bool SetSocketBlocking(SocketHandle socket, bool blocking);

// A connection that has ended or broken counts as ready; the transfer that follows tells which.
enum class SocketWait { Ready, TimedOut, Failed };
SocketWait WaitReadable(SocketHandle socket, std::chrono::milliseconds limit);
SocketWait WaitWritable(SocketHandle socket, std::chrono::milliseconds limit);

// One receive or send: the count moved, 0 at the end of the stream, or -1.
int ReceiveSome(SocketHandle socket, MutableByteSpan buffer);
int SendSome(SocketHandle socket, ByteSpan bytes);

// From then on a send that can move nothing for that long fails, also one that blocks.
bool LimitSendWait(SocketHandle socket, std::chrono::milliseconds limit);

// Ends both directions.
void ShutdownSocket(SocketHandle socket);
void CloseSocket(SocketHandle socket);
