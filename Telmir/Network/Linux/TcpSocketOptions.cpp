// The plain socket on Linux: nothing to start, time-outs of five seconds, and buffers large enough for video.
#include "Telmir/Network/TcpSocket.h"

#include <sys/socket.h>
#include <sys/time.h>

namespace {

constexpr timeval kTransferLimit = {.tv_sec = 5, .tv_usec = 0};
constexpr int kKernelBufferSize = 256 * 1024;

} // namespace

int TcpSocket::SockInit(int listening)
{
    mListening = listening;
    return 1;
}

int TcpSocket::EnableNagles(SocketHandle, bool)
{
    return 1;
}

SocketHandle TcpSocket::CreateSock(const char* host, int port)
{
    const SocketHandle socket = EstablishConnection(host, port);
    if (socket == kNoSocket)
        return kNoSocket;

    // The connection works without these, so their failures are ignored.
    for (const int option : {SO_RCVTIMEO, SO_SNDTIMEO})
        setsockopt(socket, SOL_SOCKET, option, &kTransferLimit, sizeof kTransferLimit);
    for (const int option : {SO_SNDBUF, SO_RCVBUF})
        setsockopt(socket, SOL_SOCKET, option, &kKernelBufferSize, sizeof kKernelBufferSize);
    return socket;
}
