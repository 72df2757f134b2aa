// A TLS connection that Java owns. Java also decides where it leads: the host and the port are only kept.
#pragma once

#include "Telmir/Common/TlsBridge.h"
#include "Telmir/Network/StreamSocket.h"

class SecureSocket final : public StreamSocket {
public:
    SecureSocket(const char* host, int port);
    ~SecureSocket() override;

    bool Connect() override { return EstablishConnection(); }
    size_t Read(MutableByteSpan buffer, ReadWait wait) override;
    size_t Write(ByteSpan bytes) override;

private:
    bool EstablishConnection();

    TlsRegistration mRegistration = ClaimTlsRegistration();
};
