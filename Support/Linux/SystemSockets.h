// BSD sockets, and the calls in which they differ from Winsock.
#pragma once

#include <cerrno>
#include <climits>
#include <string>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

constexpr int kSendFlags = MSG_NOSIGNAL;

// A send that runs out of its time-out gives the count that went out, so it can be given any length.
constexpr int kLargestSend = INT_MAX;
constexpr int kBothDirections = SHUT_RDWR;

inline int SystemOpen(int family, int type, int protocol)
{
    return socket(family, type | SOCK_CLOEXEC, protocol);
}

inline void SystemClose(int socket)
{
    close(socket);
}

inline bool SystemSetBlocking(int socket, bool blocking)
{
    const int flags = fcntl(socket, F_GETFL);
    return flags >= 0 && fcntl(socket, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) == 0;
}

inline bool SystemLimitSendWait(int socket, int milliseconds)
{
    const timeval limit{milliseconds / 1000, milliseconds % 1000 * 1000};
    return setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) == 0;
}

// Positive when ready, 0 after the time-out, negative on failure.
inline int SystemPoll(int socket, bool forWriting, int milliseconds)
{
    pollfd entry{socket, static_cast<short>(forWriting ? POLLOUT : POLLIN), 0};
    const int ready = poll(&entry, 1, milliseconds);
    if (ready <= 0 || !(entry.revents & POLLNVAL))
        return ready;
    errno = EBADF;
    return -1;
}

inline bool WasInterrupted()
{
    return errno == EINTR;
}

inline bool IsConnecting()
{
    return errno == EINPROGRESS || errno == EINTR;
}

inline std::string ResolverText(int error)
{
    return gai_strerror(error);
}
