// A TLS connection that Java owns. Java also decides where it leads: the host and the port are only kept.
#pragma once

#include "Telmir/Common/TlsBridge.h"
#include "Telmir/Network/StreamSocket.h"

#include <atomic>

class SecureSocket final : public StreamSocket {
public:
    SecureSocket(const char* host, int port);
    ~SecureSocket() override;

    bool Connect() override { return EstablishConnection(); }
    size_t Read(MutableByteSpan buffer, ReadWait wait) override;
    size_t Write(ByteSpan bytes) override;

    // Disconnects the Java object, once.
    void EndConnection() override;

private:
    bool EstablishConnection();

    const TlsRegistration mRegistration = ClaimTlsRegistration();
    std::atomic<bool> mEnded = false;
};
