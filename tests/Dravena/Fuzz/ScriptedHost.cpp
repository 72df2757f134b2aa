// Java TLS sockets that play a script in place of a connection.
#include "tests/Dravena/Fuzz/ScriptedHost.h"

#include <cstdio>
#include <utility>

// In place of SleepTimer and fsync: every input ends with an image being closed, which would take a second.
extern "C" void __wrap__Z10SleepTimeri(int) {}

extern "C" int __wrap_fsync(int)
{
    return 0;
}

namespace {

constexpr std::uint32_t kPlugIn = 1, kStatusQuery = 8, kHttpPortQuery = 10;

// Longer reads come whole, or a large transfer would take too many calls.
constexpr std::size_t kLongestSplitRead = 1024;

} // namespace

void Promise(bool kept, const char* what)
{
    if (kept)
        return;
    std::fprintf(stderr, "broken promise: %s\n", what);
    std::abort();
}

// The state of one fake socket, shared by its Java methods. The script is a copy made at the first
// write, and played never passes its end.
struct ScriptedHost::Connection {
    std::optional<std::uint32_t> request; // the type of the first packet, which chooses the script
    Bytes script;
    std::size_t played = 0;
    Bytes answers;
    bool closed = false;
};

ScriptedHost::ScriptedHost() : DravenaHost(Library::ThisProgram())
{
    tlsBufferSize = 4096;
    // Each new socket gets its own script; which one is settled only by the first packet written
    // to it.
    onTlsSocket = [this](int, FakeTlsSocket& socket) {
        Script(socket);
        return 0;
    };
    initForNativeCode();
}

ScriptedHost::~ScriptedHost()
{
    // Stops here, while the mutex and the other members that the socket methods use still exist;
    // they are destroyed before the base class is.
    Stop();
}

void ScriptedHost::Initialise(int variant)
{
    JASWInit('Z', variant, 0);
    JASetUNamePwdIPPort(kUser, kPassword, "127.0.0.1", 0, 1);
}

Bytes ScriptedHost::AwaitDeviceAnswers()
{
    std::unique_lock lock(mScriptMutex);
    Promise(mScriptChanged.wait_for(lock, kLendEndLimit, [&] { return mDeviceAnswers.has_value(); }),
            "a lend's connection is closed within 20 s of its end");
    // Leaves the optional empty, so the next call waits for the next lend. A lend that drew no
    // answers gives empty Bytes, which still ends the wait.
    return *std::exchange(mDeviceAnswers, std::nullopt);
}

int ScriptedHost::OpenConnections()
{
    const std::lock_guard lock(mScriptMutex);
    return mOpen;
}

int ScriptedHost::Asked(std::uint32_t type)
{
    const std::lock_guard lock(mScriptMutex);
    return mAsked[type];
}

void ScriptedHost::Forget()
{
    DravenaHost::Forget();
    const std::lock_guard lock(mScriptMutex);
    mAsked.clear();
}

void ScriptedHost::Script(FakeTlsSocket& socket)
{
    const auto connection = std::make_shared<Connection>();
    {
        const std::lock_guard lock(mScriptMutex);
        // Counted from the creation of the socket, so one that is never connected also stays open
        // until it is disconnected.
        ++mOpen;
    }
    // Gives a view of the Java buffer itself, so what Read copies into it is what the library
    // finds there.
    const auto asked = [](const JavaRef& buffer, const JavaCall& call) {
        const auto count = static_cast<std::size_t>(call.arguments[0].number);
        Promise(count <= buffer->bytes.size(), "Java is asked for no more than its buffer holds");
        return std::span(buffer->bytes).first(count);
    };
    socket.type->method("connect", "()Z", [](const JavaCall&) { return true; });
    // The lambdas copy the shared pointer, which keeps the connection alive after Script returns.
    socket.type->method("sslWrite", "(I)I", [=, this, buffer = socket.writeBuffer](const JavaCall& call) {
        return Write(*connection, asked(buffer, call));
    });
    socket.type->method("sslRead", "(I)I", [=, this, buffer = socket.readBuffer](const JavaCall& call) {
        return Read(*connection, asked(buffer, call));
    });
    socket.type->method("disconnect", "()Z", [=, this](const JavaCall&) {
        Disconnect(*connection);
        return true;
    });
}

jlong ScriptedHost::Write(Connection& connection, BytesView bytes)
{
    const std::lock_guard lock(mScriptMutex);
    // Only writes after the first are kept as answers. The first one must bring at least the four
    // bytes of the type, and is not recorded.
    if (connection.request) {
        connection.answers.insert(connection.answers.end(), bytes.begin(), bytes.end());
        return bytes.size();
    }
    connection.request = BigEndianAt(bytes, 0, 4);
    ++mAsked[*connection.request];
    if (connection.request == kPlugIn)
        connection.script = deviceStream;
    if (connection.request == kHttpPortQuery)
        connection.script = Hex("0000000a 02000000 5000");
    if (connection.request == kStatusQuery) {
        connection.script = statusReply;
        // Runs with mScriptMutex held, so the callback must not call Asked, OpenConnections or
        // anything else that locks it. The reply is already copied, so a change to statusReply
        // counts from the next query.
        if (onStatusQuery)
            onStatusQuery();
    }
    mScriptChanged.notify_all();
    return bytes.size();
}

jlong ScriptedHost::Read(Connection& connection, std::span<std::uint8_t> buffer)
{
    std::unique_lock lock(mScriptMutex);
    // Until the first packet is written there is no script to play, so a reader waits; a
    // disconnect also releases it.
    mScriptChanged.wait(lock, [&] { return connection.request || connection.closed; });
    // With 3000 bytes left and a pieceSize of 100, a read of 512 brings 100, while a read of 4096
    // brings all 3000.
    const std::size_t count = std::min({buffer.size(), connection.script.size() - connection.played,
                                        buffer.size() > kLongestSplitRead ? SIZE_MAX : pieceSize});
    std::copy_n(connection.script.begin() + connection.played, count, buffer.begin());
    connection.played += count;
    // A script played to its end reads as the end of the stream, and so does a request that has no
    // script.
    return count > 0 ? static_cast<jlong>(count) : -1;
}

void ScriptedHost::Disconnect(Connection& connection)
{
    const std::lock_guard lock(mScriptMutex);
    // A repeated disconnect must neither lower mOpen twice nor replace the answers with the ones
    // already moved out.
    if (std::exchange(connection.closed, true))
        return;
    --mOpen;
    if (connection.request == kPlugIn)
        mDeviceAnswers = std::move(connection.answers);
    mScriptChanged.notify_all();
}
