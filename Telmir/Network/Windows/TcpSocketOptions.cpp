// The plain socket on Windows: Winsock is started for each socket and never stopped, Nagle's algorithm is
// switched off, and every other option keeps its default.
#include "Telmir/Network/TcpSocket.h"

#include <winsock2.h>

int TcpSocket::SockInit(int listening)
{
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 0), &data) != 0)
        return 0;
    mListening = listening;
    return 1;
}

int TcpSocket::EnableNagles(SocketHandle socket, bool enable)
{
    const int noDelay = !enable;
    return setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay),
                      sizeof noDelay) == 0;
}

SocketHandle TcpSocket::CreateSock(const char* host, int port)
{
    return EstablishConnection(host, port);
}
