// A plain TCP connection that the library opens itself.
#pragma once

#include "Support/Socket.h"
#include "Telmir/Network/StreamSocket.h"

class TcpSocket final : public StreamSocket {
public:
    TcpSocket(const char* host, int port);
    ~TcpSocket() override;

    bool Connect() override;
    size_t Read(MutableByteSpan buffer, ReadWait wait) override;
    size_t Write(ByteSpan bytes) override;
    void EndConnection() override;

private:
    // Each platform has its own form of these three.
    int SockInit(int listening);
    static int EnableNagles(SocketHandle socket, bool enable);
    static SocketHandle CreateSock(const char* host, int port);

    static SocketHandle EstablishConnection(const char* host, int port);
    void EndSock();

    SocketHandle mSockFD = kNoSocket;
    int mListening = 0; // 1 when made without a host. The library only ever connects.
};
