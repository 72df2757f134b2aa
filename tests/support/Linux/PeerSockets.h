// BSD sockets for the stand-ins, and the calls in which they differ from Winsock.
#pragma once

#include <cerrno>
#include <cstdint>

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

constexpr int kNoSignal = MSG_NOSIGNAL;
constexpr int kNotInherited = SOCK_CLOEXEC;
inline constexpr auto closesocket = close;

inline void StartSockets() {}

inline int Poll(pollfd& entry, int limit)
{
    return poll(&entry, 1, limit);
}

inline std::intptr_t Accept(std::intptr_t listener)
{
    return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

inline bool Interrupted()
{
    return errno == EINTR;
}

inline void Acknowledge(std::intptr_t socket)
{
    const int on = 1;
    setsockopt(socket, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}
