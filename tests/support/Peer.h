// The far end of a loopback connection, on which the stand-in BMCs are built. It can be told to split, delay,
// cut or corrupt what it sends.
#pragma once

#include "tests/support/Testing.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

// The connection ended, or the bytes did not come in time.
struct PeerClosed : std::runtime_error {
    using runtime_error::runtime_error;
};

// Offsets count the bytes sent since the mischief was set.
struct Mischief {
    std::size_t pieceSize = 0;            // sends at most so many bytes at a time; 0 for no limit
    std::chrono::microseconds delay{0};   // before each piece
    std::optional<std::size_t> cutAfter;  // ends the connection once so many bytes have gone
    std::optional<std::size_t> corruptAt; // inverts this byte
};

// One thread may receive while others send or close.
class Peer {
public:
    // Null when nothing listens there.
    static std::unique_ptr<Peer> Connect(const std::string& address, int port);

    explicit Peer(std::intptr_t socket);
    Peer(const Peer&) = delete;
    ~Peer();

    void setMischief(const Mischief& mischief);

    // These throw PeerClosed.
    void send(BytesView bytes);
    Bytes receive(std::size_t size, std::chrono::milliseconds limit = kPatience);
    void receiveInto(std::span<std::uint8_t> buffer, std::chrono::milliseconds limit = kPatience);
    Bytes receiveUntilClosed(std::chrono::milliseconds limit = kPatience);

    // What one receive brings: 0 bytes when the connection has ended; PeerClosed when nothing came in time.
    std::size_t receiveSome(std::span<std::uint8_t> buffer, std::chrono::milliseconds limit = kPatience);

    // True when bytes, or the end of the connection, are waiting.
    bool readable(std::chrono::milliseconds limit) const;

    // Acknowledges what has come without the system's usual delay, during which a sender that keeps Nagle's
    // algorithm holds its next write back.
    void acknowledge();

    // Ends the connection, and wakes a thread that waits on it.
    void close();

private:
    std::intptr_t mSocket;
    std::atomic<bool> mClosed = false;
    std::mutex mSendMutex; // keeps each send whole, and guards the two below
    Mischief mMischief;
    std::size_t mSent = 0;
};

// Listens on a port that the system chooses.
class Listener {
public:
    explicit Listener(const std::string& address = "127.0.0.1"); // or "::1"
    Listener(const Listener&) = delete;
    ~Listener();

    const std::string& address() const { return mAddress; }
    int port() const { return mPort; }

    // Null when nobody has come in time.
    std::unique_ptr<Peer> accept(std::chrono::milliseconds limit = kPatience);

    // From now on the system drops every connect that comes, as it does when the queue of connections that
    // wait to be accepted is full: it is cut to none, and a connection of the listener's own fills it. A
    // connect then waits until its own time-out. Nothing may be accepted afterwards.
    void dropNewcomers();

private:
    std::string mAddress;
    std::intptr_t mSocket;
    int mPort;
    std::unique_ptr<Peer> mFiller;
};

// A port that refuses connections, and that nobody else can take meanwhile.
class ClosedPort {
public:
    explicit ClosedPort(const std::string& address = "127.0.0.1");
    ClosedPort(const ClosedPort&) = delete;
    ~ClosedPort();

    int port() const;

private:
    std::intptr_t mSocket;
};
