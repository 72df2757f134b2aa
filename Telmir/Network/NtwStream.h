// The byte stream of the console protocol: big-endian integers, a buffer that lets each client message leave
// in one write, and a lock that keeps the messages of different threads whole. Socket failures throw ErrMsg.
#pragma once

#include "Telmir/Common/CriticalSection.h"
#include "Telmir/Network/StreamSocket.h"

#include <array>
#include <memory>

class NtwStream {
public:
    // Over the Java TLS bridge when the security type is not 0, else over plain TCP.
    NtwStream(const char* host, int port, int securityType);
    explicit NtwStream(std::unique_ptr<StreamSocket> socket);
    ~NtwStream();

    bool Connect() { return mSocket->Connect(); }
    StreamSocket& socket() { return *mSocket; }

    // One thread reads at a time. Nothing is read ahead, so a recording gets exactly the bytes of its
    // messages.
    size_t StreamRead(std::span<uint8_t> bytes);
    uint8_t StreamRead8();
    uint16_t StreamRead16();
    uint32_t StreamRead32();
    uint64_t StreamReadSkip(uint64_t count);

    // Waits for the first byte only, and returns how many came with it.
    size_t StreamRecv(std::span<uint8_t> bytes);

    // The start takes the write lock. The flush releases it, and so does a write that fails.
    void StreamWriteStart();
    size_t StreamWrite(std::span<const uint8_t> bytes);
    uint8_t StreamWrite8(uint8_t value);
    uint16_t StreamWrite16(uint16_t value);
    uint32_t StreamWrite32(uint32_t value);
    size_t StreamWriteSkip(size_t count);
    size_t StreamWriteFlush();

    // The value with its bytes in network order.
    static uint16_t PseudoStreamSwap16(uint16_t value);
    static uint32_t PseudoStreamSwap32(uint32_t value);

private:
    static constexpr size_t kWriteBufferSize = 1518;

    size_t SendBuffered();
    void Send(std::span<const uint8_t> bytes);

    const std::unique_ptr<StreamSocket> mSocket;

    CriticalSection mWriteLock; // Guards the message that is being put together.
    std::array<uint8_t, kWriteBufferSize> mWriteBuffer = {};
    size_t mBuffered = 0;
};
