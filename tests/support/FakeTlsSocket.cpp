// The four methods of the fake TLS socket. They share the connection, so it lives as long as a library holds
// the Java object.
#include "tests/support/FakeTlsSocket.h"

namespace {

using Connection = FakeTlsSocket::Connection;
using Transfer = std::size_t (*)(const Connection&, Peer&, std::span<std::uint8_t>);

JavaMethod TransferMethod(std::shared_ptr<Connection> connection, JavaRef buffer, Transfer transfer)
{
    return [=](const JavaCall& call) -> jlong {
        const auto asked = static_cast<std::size_t>(call.arguments[0].number);
        if (asked > buffer->bytes.size())
            throw JavaException("java/lang/IndexOutOfBoundsException");
        const std::span bytes(buffer->bytes.data(), std::min<std::size_t>(asked, connection->mostPerCall));
        try {
            const std::shared_ptr<Peer> peer = connection->current();
            const std::size_t count = peer ? transfer(*connection, *peer, bytes) : 0;
            return count > 0 ? static_cast<jlong>(count) : -1;
        } catch (const PeerClosed&) {
            return -1;
        }
    };
}

std::size_t Write(const Connection&, Peer& peer, std::span<std::uint8_t> bytes)
{
    peer.send(bytes);
    return bytes.size();
}

std::size_t Read(const Connection& connection, Peer& peer, std::span<std::uint8_t> bytes)
{
    return peer.receiveSome(bytes, connection.readTimeOut.load());
}

} // namespace

std::shared_ptr<Peer> Connection::current() const
{
    const std::lock_guard lock(mMutex);
    return mOpen.empty() ? nullptr : mOpen.back();
}

std::size_t Connection::openCount() const
{
    const std::lock_guard lock(mMutex);
    return mOpen.size();
}

std::shared_ptr<Peer> Connection::open(const std::string& address, int port)
{
    std::shared_ptr<Peer> peer = Peer::Connect(address, port);
    const std::lock_guard lock(mMutex);
    ++connects;
    connectsOverOpen += !mOpen.empty();
    if (peer)
        mOpen.push_back(peer);
    return peer;
}

void Connection::closeNewest()
{
    const std::lock_guard lock(mMutex);
    ++disconnects;
    if (!mOpen.empty()) {
        mOpen.back()->close();
        mOpen.pop_back();
    }
}

FakeTlsSocket::FakeTlsSocket(const std::string& address, int port, std::size_t bufferSize)
    : readBuffer(MakeDirectBuffer(bufferSize)), writeBuffer(MakeDirectBuffer(bufferSize))
{
    type->method("connect", "()Z", [=, state = connection](const JavaCall&) -> jlong {
        return state->open(address, port) != nullptr;
    });
    type->method("disconnect", "()Z", [state = connection](const JavaCall&) -> jlong {
        state->closeNewest();
        return true;
    });
    type->method("sslWrite", "(I)I", TransferMethod(connection, writeBuffer, Write));
    type->method("sslRead", "(I)I", TransferMethod(connection, readBuffer, Read));
}
