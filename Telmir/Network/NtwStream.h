// The byte stream of the console protocol: big-endian integers, a buffer that lets each client message leave
// in one write, and a lock that keeps the messages of different threads whole. The stream lives as long as
// the protocol, and each connection brings a new socket into it. Socket failures throw ErrMsg.
#pragma once

#include "Telmir/Common/CriticalSection.h"
#include "Telmir/Network/StreamSocket.h"

#include <array>
#include <memory>

class NtwStream {
public:
    // Without a connection until the first Reconnect.
    NtwStream();
    // Over a socket that is connected, and whose opening is done.
    explicit NtwStream(std::unique_ptr<StreamSocket> socket);
    ~NtwStream();

    // Ends the connection that there is, once the message that another thread may be writing has failed or
    // gone, and makes the socket of the next one: over the Java TLS bridge when the security type is not 0,
    // else over plain TCP. Until EndOpening, only the steps of the opening are written.
    void Reconnect(const char* host, int port, int securityType);
    bool Connect() { return socket().Connect(); }

    // After a success the messages of every thread go, in a new session; after a failure nothing more does.
    void EndOpening(bool succeeded);
    bool OpeningUnderWay();
    bool LoggedIn(); // The opening is done, and has not failed since.

    // Which session the messages go to, as the writer of one that holds the write lock sees it: it changes
    // with each opening that succeeds.
    uint32_t Session() const { return mSession; }

    // Throws ErrMsg while there is no socket.
    StreamSocket& socket();

    // One thread reads at a time. Nothing is read ahead, so a recording gets exactly the bytes of its
    // messages.
    size_t StreamRead(std::span<uint8_t> bytes);
    uint8_t StreamRead8();
    uint16_t StreamRead16();
    uint32_t StreamRead32();
    uint64_t StreamReadSkip(uint64_t count);

    // Waits for the first byte only, and returns how many came with it.
    size_t StreamRecv(std::span<uint8_t> bytes);

    // The start takes the write lock. The flush releases it, and so does a write that fails, which ends the
    // connection: no later message goes out on it, and its reader fails. A message that comes while the
    // connection opens is refused with MessageRefused, as it would corrupt the opening; one that comes after
    // the opening or a write failed, with ErrMsg, as it would go to a peer that is not the BMC or is out of
    // step with it.
    void StreamWriteStart();
    void OpeningStepStart();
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

    enum class Phase { Closed, Opening, Open };

    void StartIn(Phase phase);
    size_t SendBuffered();
    void Send(std::span<const uint8_t> bytes);

    // Guards the message that is being put together, the phase, and the change of socket. The reader uses
    // the socket without it: it is the thread that changes the socket.
    CriticalSection mWriteLock;
    std::unique_ptr<StreamSocket> mSocket;
    Phase mPhase;
    uint32_t mSession;
    std::array<uint8_t, kWriteBufferSize> mWriteBuffer = {};
    size_t mBuffered = 0;
};
