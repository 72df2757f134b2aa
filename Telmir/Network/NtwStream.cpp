// The protocol stream over either kind of socket.
#include "Telmir/Network/NtwStream.h"

#include "Support/Bytes.h"
#include "Telmir/Common/DbgPrint.h"
#include "Telmir/Network/SecureSocket.h"
#include "Telmir/Network/TcpSocket.h"

#include <algorithm>
#include <bit>
#include <utility>

namespace {

constexpr size_t kSkipBufferSize = 8192;

std::unique_ptr<StreamSocket> MakeSocket(const char* host, int port, int securityType)
{
    if (securityType != 0)
        return std::make_unique<SecureSocket>(host, port);
    return std::make_unique<TcpSocket>(host, port);
}

template <typename Integer>
using WireForm = std::array<uint8_t, sizeof(Integer)>;

template <typename Integer>
WireForm<Integer> ReadWireFormOf(NtwStream& stream)
{
    WireForm<Integer> bytes;
    stream.StreamRead(bytes);
    return bytes;
}

} // namespace

NtwStream::NtwStream() : mPhase(Phase::Closed), mSession(0) {}

NtwStream::NtwStream(std::unique_ptr<StreamSocket> socket)
    : mSocket(std::move(socket)), mPhase(Phase::Open), mSession(1)
{
}

NtwStream::~NtwStream()
{
    _DbgPrint(1, "Destruct NtwStream");
}

void NtwStream::Reconnect(const char* host, int port, int securityType)
{
    // A write to a BMC that has stopped reading may never end by itself; ending the connection makes it fail.
    if (mSocket)
        mSocket->EndConnection();
    const std::lock_guard lock(mWriteLock);
    mPhase = Phase::Closed;
    mBuffered = 0;
    mSocket.reset(); // Its last word to Java comes before the next connection's first.
    mSocket = MakeSocket(host, port, securityType);
    mPhase = Phase::Opening;
}

void NtwStream::EndOpening(bool succeeded)
{
    const std::lock_guard lock(mWriteLock);
    mPhase = succeeded ? Phase::Open : Phase::Closed;
    if (succeeded)
        ++mSession;
}

bool NtwStream::OpeningUnderWay()
{
    const std::lock_guard lock(mWriteLock);
    return mPhase == Phase::Opening;
}

bool NtwStream::LoggedIn()
{
    const std::lock_guard lock(mWriteLock);
    return mPhase == Phase::Open;
}

StreamSocket& NtwStream::socket()
{
    if (!mSocket)
        throw ErrMsg(ErrMsg::kSocketFailed, "Not connected\n");
    return *mSocket;
}

size_t NtwStream::StreamRead(std::span<uint8_t> bytes)
{
    for (auto missing = bytes; !missing.empty();)
        missing = missing.subspan(socket().Fetch(missing, ReadWait::ForMore));
    return bytes.size();
}

uint8_t NtwStream::StreamRead8()
{
    return ReadWireFormOf<uint8_t>(*this)[0];
}

uint16_t NtwStream::StreamRead16()
{
    return LoadBE16(ReadWireFormOf<uint16_t>(*this).data());
}

uint32_t NtwStream::StreamRead32()
{
    return LoadBE32(ReadWireFormOf<uint32_t>(*this).data());
}

uint64_t NtwStream::StreamReadSkip(uint64_t count)
{
    std::array<uint8_t, kSkipBufferSize> scratch;
    for (uint64_t left = count; left > 0;)
        left -= StreamRead(
            std::span(scratch).first(static_cast<size_t>(std::min<uint64_t>(left, scratch.size()))));
    return count;
}

size_t NtwStream::StreamRecv(std::span<uint8_t> bytes)
{
    return socket().Fetch(bytes, ReadWait::ForFirstBytes);
}

void NtwStream::StreamWriteStart()
{
    StartIn(Phase::Open);
}

void NtwStream::OpeningStepStart()
{
    StartIn(Phase::Opening);
}

void NtwStream::StartIn(Phase phase)
{
    mWriteLock.lock();
    if (mPhase != phase) {
        const Phase now = mPhase;
        mWriteLock.unlock();
        if (now == Phase::Opening)
            throw MessageRefused("Write: refused while the connection opens\n");
        throw ErrMsg(ErrMsg::kSocketFailed,
                     phase == Phase::Open ? "Write: Not open\n" : "Write: Not opening\n");
    }
}

size_t NtwStream::StreamWrite(std::span<const uint8_t> bytes)
{
    if (bytes.size() <= mWriteBuffer.size() - mBuffered) {
        std::ranges::copy(bytes, mWriteBuffer.data() + mBuffered);
        mBuffered += bytes.size();
    } else {
        SendBuffered();
        Send(bytes);
    }
    return bytes.size();
}

uint8_t NtwStream::StreamWrite8(uint8_t value)
{
    StreamWrite({&value, 1});
    return value;
}

uint16_t NtwStream::StreamWrite16(uint16_t value)
{
    StreamWrite(std::bit_cast<WireForm<uint16_t>>(PseudoStreamSwap16(value)));
    return value;
}

uint32_t NtwStream::StreamWrite32(uint32_t value)
{
    StreamWrite(std::bit_cast<WireForm<uint32_t>>(PseudoStreamSwap32(value)));
    return value;
}

size_t NtwStream::StreamWriteSkip(size_t count)
{
    static constexpr std::array<uint8_t, 64> kZeros = {};
    for (size_t left = count; left > 0;)
        left -= StreamWrite(std::span(kZeros).first(std::min(left, kZeros.size())));
    return count;
}

size_t NtwStream::StreamWriteFlush()
{
    const size_t sent = SendBuffered();
    mWriteLock.unlock();
    return sent;
}

uint16_t NtwStream::PseudoStreamSwap16(uint16_t value)
{
    WireForm<uint16_t> bytes;
    StoreBE16(bytes.data(), value);
    return std::bit_cast<uint16_t>(bytes);
}

uint32_t NtwStream::PseudoStreamSwap32(uint32_t value)
{
    WireForm<uint32_t> bytes;
    StoreBE32(bytes.data(), value);
    return std::bit_cast<uint32_t>(bytes);
}

size_t NtwStream::SendBuffered()
{
    const size_t size = std::exchange(mBuffered, 0);
    Send(std::span(mWriteBuffer).first(size));
    return size;
}

void NtwStream::Send(std::span<const uint8_t> bytes)
{
    try {
        while (!bytes.empty())
            bytes = bytes.subspan(mSocket->Write(bytes));
    } catch (...) {
        // The message's flush will never come. Other threads must meet the failure too, not wait for ever.
        // A message cut short would put the BMC out of step with every later one, and a BMC that has taken
        // nothing for the time-out would hold each later writer as long: so the connection is over, and the
        // reader hears it at once.
        mPhase = Phase::Closed;
        mBuffered = 0;
        mSocket->EndConnection();
        mWriteLock.unlock();
        throw;
    }
}
