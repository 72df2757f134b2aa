// The secure socket turns the bridge's results into ErrMsg.
#include "Telmir/Network/SecureSocket.h"

#include "Telmir/Common/DbgPrint.h"

SecureSocket::SecureSocket(const char* host, int port) : StreamSocket(host, port)
{
    _DbgPrint(6, "Create SecureSocket");
}

SecureSocket::~SecureSocket()
{
    _DbgPrint(6, "Destruct SecureSocket, then EndSock(), UnInitSslCtx().");
    EndConnection();
}

void SecureSocket::EndConnection()
{
    if (!mEnded.exchange(true))
        javaSSLSocketClientDisconnect(mRegistration);
}

bool SecureSocket::EstablishConnection()
{
    if (!mRegistration)
        _DbgPrint(3, "RMConnection.keepActive: kvm_sec asks for TLS, but no SSLSocketClient has registered "
                     "for this connection");
    return javaSSLSocketClientConnect(mRegistration);
}

size_t SecureSocket::Read(MutableByteSpan buffer, ReadWait wait)
{
    const int count = wait == ReadWait::ForMore ? javaSSLSocketClientRead(mRegistration, buffer)
                                                : javaSSLSocketClientReadOnce(mRegistration, buffer);
    if (count <= 0) {
        _DbgPrint(3, "Read secure socket error (ret:%d)", count);
        throw ErrMsg(ErrMsg::kSocketFailed, "Read: Sec Socket closed.");
    }
    return static_cast<size_t>(count);
}

size_t SecureSocket::Write(ByteSpan bytes)
{
    const int count = javaSSLSocketClientWrite(mRegistration, bytes);
    if (count <= 0)
        throw ErrMsg(ErrMsg::kSocketFailed, "Write: Sec Socket closed\n");
    return static_cast<size_t>(count);
}
