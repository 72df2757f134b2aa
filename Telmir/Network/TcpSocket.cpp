// Connecting, reading and writing over plain TCP. The socket options are in the platforms' folders.
#include "Telmir/Network/TcpSocket.h"

#include "Support/SafeC.h"
#include "Telmir/Common/DbgPrint.h"

namespace {

constexpr std::chrono::seconds kWaitLimit{30};

// Only the first address for which a socket opens is tried.
SocketHandle ConnectToFirstUsable(const std::vector<SocketAddress>& addresses)
{
    for (const SocketAddress& address : addresses) {
        const SocketHandle socket = OpenSocket(address);
        if (socket == kNoSocket) {
            _DbgPrint(3, "socket() failed: %d", socket);
            continue;
        }
        _DbgPrint(6, "Created Socket sd: %d - Family: %d, Type: %d, Protocol: %d", socket, address.family,
                  address.type, address.protocol);
        if (ConnectSocket(socket, address)) {
            _DbgPrint(6, "Connection successful");
            return socket;
        }
        _DbgPrint(3, "connect failed sd: %d", socket);
        CloseSocket(socket);
        break;
    }
    return kNoSocket;
}

void RequireReady(SocketWait outcome, const char* whenFailed, const char* whenTimedOut)
{
    if (outcome == SocketWait::Failed)
        throw ErrMsg(ErrMsg::kSocketFailed, whenFailed);
    if (outcome == SocketWait::TimedOut)
        throw ErrMsg(ErrMsg::kSocketTimeout, whenTimedOut);
}

} // namespace

TcpSocket::TcpSocket(const char* host, int port) : StreamSocket(host, port)
{
    _DbgPrint(6, "Create TcpSocket");
    SockInit(host == nullptr); // If this fails, so does the attempt to connect.
}

TcpSocket::~TcpSocket()
{
    _DbgPrint(6, "Destruct TcpSocket, call EndSock()");
    EndSock();
}

bool TcpSocket::Connect()
{
    mSockFD = CreateSock(mHost, mPort);
    return mSockFD != kNoSocket;
}

size_t TcpSocket::Read(MutableByteSpan buffer, ReadWait)
{
    RequireReady(WaitReadable(mSockFD, kWaitLimit), "Socket Read Failed\n", "Socket Read Timeout\n");
    const int count = ReceiveSome(mSockFD, buffer);
    if (count <= 0)
        throw ErrMsg(ErrMsg::kSocketFailed, "Read: Socket closed\n");
    return static_cast<size_t>(count);
}

size_t TcpSocket::Write(ByteSpan bytes)
{
    RequireReady(WaitWritable(mSockFD, kWaitLimit), "Socket Write Failed\n", "Socket Write Timeout\n");
    const int count = SendSome(mSockFD, bytes);
    if (count <= 0)
        throw ErrMsg(ErrMsg::kSocketFailed, "Write: Socket closed\n");
    return static_cast<size_t>(count);
}

void TcpSocket::EndConnection()
{
    if (mSockFD != kNoSocket)
        ShutdownSocket(mSockFD); // The descriptor stays until the destructor, so no other file can take it.
}

SocketHandle TcpSocket::EstablishConnection(const char* host, int port)
{
    char service[sizeof "-2147483648"];
    snprintf_s_i(service, sizeof service, "%d", port);
    const Resolution resolution = ResolveAddress(host, service, IpFamily::Any);
    if (resolution.addresses.empty()) {
        _DbgPrint(3, "getaddrinfo: %s", resolution.error.c_str());
        return kNoSocket;
    }
    const SocketHandle socket = ConnectToFirstUsable(resolution.addresses);
    if (socket != kNoSocket)
        EnableNagles(socket, false);
    return socket;
}

void TcpSocket::EndSock()
{
    _DbgPrint(7, "Shutdown and close mSockFD = %d", mSockFD);
    if (mSockFD == kNoSocket)
        return;
    ShutdownSocket(mSockFD);
    CloseSocket(mSockFD);
}
