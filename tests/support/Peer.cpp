// Loopback sockets for the stand-ins, on both platforms.
#include "tests/support/Peer.h"

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>

#include "PeerSockets.h" // The build puts the platform's own on the include path.

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Waits in short steps, since Winsock does not wake a waiting thread when its own side shuts down.
bool WaitForInput(std::intptr_t socket, milliseconds limit, const std::atomic<bool>& closed = false)
{
    constexpr milliseconds kStep{50};
    const auto deadline = Clock::now() + limit;
    // The poll runs at least once, so a limit of zero asks for the present state. With 120 ms the
    // steps end at 50, 100 and 150, so a wait may overrun by part of a step.
    do {
        pollfd entry{static_cast<decltype(pollfd::fd)>(socket), POLLIN, 0};
        // A closed peer counts as ready, so true does not promise data; receiveSome looks at the
        // flag again.
        if (closed || Poll(entry, static_cast<int>(std::min(limit, kStep).count())) > 0)
            return true;
    } while (Clock::now() < deadline);
    return false;
}

// A socket on which `action` (bind or connect) has succeeded, or -1.
template <typename Action>
std::intptr_t SocketAt(const std::string& address, int port, Action action)
{
    StartSockets();
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
        return -1;
    // Only the first address found is tried.
    std::intptr_t handle = socket(found->ai_family, SOCK_STREAM | kNotInherited, 0);
    // The handle is closed and set to -1 in one step, and the address list is freed below on
    // either path.
    if (handle != -1 && action(handle, found->ai_addr, static_cast<socklen_t>(found->ai_addrlen)) != 0)
        closesocket(std::exchange(handle, -1));
    freeaddrinfo(found);
    return handle;
}

std::intptr_t BoundSocket(const std::string& address)
{
    // Port 0 lets the system choose a free port, which PortOf then reads back.
    const std::intptr_t handle = SocketAt(address, 0, bind);
    if (handle == -1)
        throw std::runtime_error("cannot bind to " + address);
    return handle;
}

int PortOf(std::intptr_t socket)
{
    sockaddr_in6 local{}; // the port has the same place in both families
    socklen_t size = sizeof local;
    getsockname(socket, reinterpret_cast<sockaddr*>(&local), &size);
    return ntohs(local.sin6_port);
}

void SendAll(std::intptr_t socket, BytesView bytes)
{
    while (!bytes.empty()) {
        // The system may take fewer bytes than it is offered, so the rest is offered again; an
        // interrupted call is simply repeated.
        const auto count = send(socket, reinterpret_cast<const char*>(bytes.data()), bytes.size(), kNoSignal);
        if (count >= 0)
            bytes = bytes.subspan(count);
        else if (!Interrupted())
            throw PeerClosed("the connection ended during a send");
    }
}

} // namespace

std::unique_ptr<Peer> Peer::Connect(const std::string& address, int port)
{
    const std::intptr_t handle = SocketAt(address, port, connect);
    return handle == -1 ? nullptr : std::make_unique<Peer>(handle);
}

Peer::Peer(std::intptr_t socket) : mSocket(socket)
{
    // Without this, small packets could be held back and merged, and the pieces that a mischief
    // asks for would not leave one by one.
    const int on = 1;
    setsockopt(mSocket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

Peer::~Peer()
{
    closesocket(mSocket);
}

void Peer::setMischief(const Mischief& mischief)
{
    const std::lock_guard lock(mSendMutex);
    mMischief = mischief;
    mSent = 0;
}

void Peer::send(BytesView bytes)
{
    // Held for the whole packet, delays included, so that packets from two threads cannot mix.
    const std::lock_guard lock(mSendMutex);
    const auto& [pieceSize, delay, cutAfter, corruptAt] = mMischief;

    Bytes corrupted;
    // Offsets run on across sends. With corruptAt at 10 and packets of 8 bytes, the second send
    // starts at 8 and has its byte 2 inverted. The first comparison keeps the unsigned subtraction
    // from wrapping.
    if (corruptAt && *corruptAt >= mSent && *corruptAt - mSent < bytes.size()) {
        corrupted.assign(bytes.begin(), bytes.end());
        corrupted[*corruptAt - mSent] ^= 0xFF;
        bytes = corrupted;
    }
    // With cutAfter at 10, the second packet of 8 bytes is cut to its first 2. A cut that falls
    // exactly on a packet's end also closes the connection.
    const bool cut = cutAfter && *cutAfter - mSent <= bytes.size();
    if (cut)
        bytes = bytes.first(*cutAfter - mSent);

    while (!bytes.empty()) {
        // A piece size of 0 sends everything in one piece.
        const std::size_t size = pieceSize ? std::min(pieceSize, bytes.size()) : bytes.size();
        std::this_thread::sleep_for(delay);
        SendAll(mSocket, bytes.first(size));
        mSent += size;
        bytes = bytes.subspan(size);
    }
    if (cut) {
        close();
        throw PeerClosed("the connection was cut on purpose");
    }
}

std::size_t Peer::receiveSome(std::span<std::uint8_t> buffer, milliseconds limit)
{
    // Running out of time throws, whereas the end of the connection, by either side or by an
    // error, returns 0.
    if (!readable(limit))
        throw PeerClosed("nothing came in time");
    while (!mClosed) {
        const auto count = recv(mSocket, reinterpret_cast<char*>(buffer.data()), buffer.size(), 0);
        if (count >= 0 || !Interrupted())
            return count > 0 ? count : 0;
    }
    return 0;
}

void Peer::receiveInto(std::span<std::uint8_t> buffer, milliseconds limit)
{
    // The limit starts afresh for every part that arrives. An empty buffer returns without
    // touching the socket, as for a packet without a body.
    while (!buffer.empty()) {
        const std::size_t count = receiveSome(buffer, limit);
        if (count == 0)
            throw PeerClosed("the connection ended during a receive");
        buffer = buffer.subspan(count);
    }
}

Bytes Peer::receive(std::size_t size, milliseconds limit)
{
    Bytes bytes(size);
    receiveInto(bytes, limit);
    return bytes;
}

Bytes Peer::receiveUntilClosed(milliseconds limit)
{
    Bytes bytes;
    std::uint8_t piece[4096];
    while (const std::size_t count = receiveSome(piece, limit))
        bytes.insert(bytes.end(), piece, piece + count);
    return bytes;
}

bool Peer::readable(milliseconds limit) const
{
    return WaitForInput(mSocket, limit, mClosed);
}

void Peer::acknowledge()
{
    Acknowledge(mSocket);
}

void Peer::close()
{
    // The flag is set first, so a thread that the shutdown wakes already sees it. The handle stays
    // open until the destructor, so its number cannot pass to another socket while a thread still
    // reads from it.
    mClosed = true;
    shutdown(mSocket, SHUT_RDWR);
}

Listener::Listener(const std::string& address)
    : mAddress(address), mSocket(BoundSocket(address)), mPort(PortOf(mSocket))
{
    listen(mSocket, SOMAXCONN);
}

Listener::~Listener()
{
    closesocket(mSocket);
}

std::unique_ptr<Peer> Listener::accept(milliseconds limit)
{
    const std::intptr_t handle = WaitForInput(mSocket, limit) ? Accept(mSocket) : -1;
    return handle == -1 ? nullptr : std::make_unique<Peer>(handle);
}

void Listener::dropNewcomers()
{
    // A second listen shrinks the queue. As nobody accepts from it any more, one waiting
    // connection keeps it full and later connects get no answer; mFiller is kept to hold that
    // place.
    listen(mSocket, 0);
    // One that came meanwhile fills the queue as well.
    if (!WaitForInput(mSocket, milliseconds(0)))
        mFiller = Peer::Connect(mAddress, mPort);
}

// The socket is bound but does not listen, so connects are refused while no one else can be given
// the port.
ClosedPort::ClosedPort(const std::string& address) : mSocket(BoundSocket(address)) {}

ClosedPort::~ClosedPort()
{
    closesocket(mSocket);
}

int ClosedPort::port() const
{
    return PortOf(mSocket);
}
