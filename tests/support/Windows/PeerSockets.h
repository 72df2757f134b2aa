// Winsock for the stand-ins, and the calls in which it differs from BSD sockets.
#pragma once

#include <cstdint>

#include <winsock2.h>
#include <ws2tcpip.h>

constexpr int kNoSignal = 0;
constexpr int kNotInherited = 0;
constexpr int SHUT_RDWR = SD_BOTH;

inline void StartSockets()
{
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
}

inline int Poll(pollfd& entry, int limit)
{
    return WSAPoll(&entry, 1, limit);
}

inline std::intptr_t Accept(std::intptr_t listener)
{
    return accept(listener, nullptr, nullptr);
}

inline bool Interrupted()
{
    return false;
}

inline void Acknowledge(std::intptr_t) {} // Winsock cannot be asked to.
