// Winsock, and the calls in which it differs from BSD sockets.
#pragma once

#include <string>

#include <winsock2.h>
#include <ws2tcpip.h>

constexpr int kSendFlags = 0;

// A send that runs out of its time-out fails even when part of it went out, so a send is given this much at a
// time: the time-out then runs against the room for one piece, not against the whole of a large answer.
constexpr int kLargestSend = 16 * 1024;
constexpr int kBothDirections = SD_BOTH;

inline int SystemOpen(int family, int type, int protocol)
{
    constexpr DWORD kFlags = WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT;
    return static_cast<int>(WSASocketW(family, type, protocol, nullptr, 0, kFlags));
}

inline void SystemClose(int socket)
{
    closesocket(socket);
}

inline bool SystemSetBlocking(int socket, bool blocking)
{
    u_long nonBlocking = !blocking;
    return ioctlsocket(socket, FIONBIO, &nonBlocking) == 0;
}

// Holds for a socket made with WSA_FLAG_OVERLAPPED, as SystemOpen makes them.
inline bool SystemLimitSendWait(int socket, int milliseconds)
{
    const DWORD limit = milliseconds;
    const auto* value = reinterpret_cast<const char*>(&limit);
    return setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, value, sizeof limit) == 0;
}

// Positive when ready, 0 after the time-out, negative on failure. Winsock's sets are lists of handles, so any
// handle fits, and a refused connect shows in the exception set.
inline int SystemPoll(int socket, bool forWriting, int milliseconds)
{
    fd_set wanted{1, {static_cast<SOCKET>(socket)}};
    fd_set failed = wanted;
    timeval limit{milliseconds / 1000, milliseconds % 1000 * 1000};
    return forWriting ? select(0, nullptr, &wanted, &failed, &limit)
                      : select(0, &wanted, nullptr, nullptr, &limit);
}

// Windows has no signals; its WSAEINTR means that the socket was closed under the call.
inline bool WasInterrupted()
{
    return false;
}

inline bool IsConnecting()
{
    return WSAGetLastError() == WSAEWOULDBLOCK;
}

inline std::string ResolverText(int error)
{
    return gai_strerrorA(error);
}
