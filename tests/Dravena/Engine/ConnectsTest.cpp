// The connects of a terminate, and of a call that a terminate overtakes. The linker hands the plain rows'
// call that gives a slot the socket that they have made to the wrapper below, which counts the calls of one
// thread and can hold one slot's call: after the slot has taken its row, before the socket is the slot's. A
// secure connect is counted as Java is asked for it.
#include "Core/lib_VirtualStorage/State.h"
#include "Core/lib_VirtualStorage/TransportRows.h"
#include "tests/Dravena/Engine/Engine.h"

#include <thread>

namespace {

std::atomic<std::thread::id> countedThread;
std::atomic<int> connects = 0;
std::atomic<int> heldSlot = -1;
Gate* held = nullptr;

void CountConnect()
{
    if (countedThread.load() == std::this_thread::get_id())
        ++connects;
}

// Java's time-outs, shorter than in a host but longer than the second after which the library takes a failed
// call for one that waited for the BMC, and than the pause of a BMC that trickles its reply.
constexpr auto kJavasTimeOut = std::chrono::milliseconds(3000);
constexpr auto kTricklePause = std::chrono::milliseconds(2000);

// Java's TLS socket, whose connect is counted, and whose queries' reads fail at Java's read time-out. While
// `dropping` holds, a connect fails at Java's connect time-out, as at a BMC that takes no connection.
void CountedJavaSocket(FakeTlsSocket& socket, bool isQuery, const std::atomic<bool>& dropping)
{
    if (isQuery)
        socket.connection->readTimeOut = kJavasTimeOut;
    JavaMethod connect;
    for (const auto& [key, member] : socket.type->members)
        if (member.name == "connect")
            connect = member.body;
    socket.type->method("connect", "()Z", [&dropping, connect](const JavaCall& call) {
        CountConnect();
        if (!dropping)
            return connect(call);
        std::this_thread::sleep_for(kJavasTimeOut);
        return JavaValue(false);
    });
}

} // namespace

extern "C" bool __real__Z22Core_ConnectSlotSocketiSt10shared_ptrI10SlotSocketERK13SocketAddress(
    int slot, std::shared_ptr<SlotSocket> socket, const SocketAddress& address);

extern "C" bool __wrap__Z22Core_ConnectSlotSocketiSt10shared_ptrI10SlotSocketERK13SocketAddress(
    int slot, std::shared_ptr<SlotSocket> socket, const SocketAddress& address)
{
    CountConnect();
    if (int expected = slot; heldSlot.compare_exchange_strong(expected, -1))
        held->Pass();
    return __real__Z22Core_ConnectSlotSocketiSt10shared_ptrI10SlotSocketERK13SocketAddress(
        slot, std::move(socket), address);
}

class Connects : public Engine {
protected:
    Connects() : Engine(Library::ThisProgram()) {}
    void TearDown() override { host.Stop(); }
};

// Once one of its calls has waited out a BMC that does not answer, a terminate connects to it no more:
// neither for the mounted device's status again nor for the plug-outs of the idle devices. Over TLS the waits
// are Java's: a BMC that falls silent once the handshake has passed holds a read until its time-out.
TEST_F(Connects, ATerminateThatWaitedOutTheBmcConnectsToItNoMore)
{
    std::atomic<bool> javaDrops = false;
    host.onTlsSocket = [&](int slot, FakeTlsSocket& socket) {
        CountedJavaSocket(socket, slot >= bmc.deviceCount(), javaDrops);
        return 0;
    };
    const struct {
        const char* what;
        std::function<void(bool tls)> silence;
    } cases[] = {
        {"falls silent", [this](bool) { bmc.Tamper(BmcAnswer::Status, [](Peer&, const Bytes&) {}); }},
        {"stops within its reply",
         [this](bool) {
             bmc.Tamper(BmcAnswer::Status,
                        [](Peer& peer, const Bytes& reply) { peer.send(Slice(reply, 0, 10)); });
         }},
        // A byte within each wait, so that no wait of the library's runs out.
        {"trickles its reply",
         [this](bool) { bmc.Tamper(BmcAnswer::Status, Mischief{.pieceSize = 1, .delay = kTricklePause}); }},
        // A plain one for good, so TCP comes last.
        {"drops every connect",
         [&](bool tls) {
             if (tls)
                 javaDrops = true;
             else
                 bmc.DropConnects();
         }},
    };
    for (const bool tls : {true, false}) {
        for (const auto& [what, silence] : cases) {
            SCOPED_TRACE(std::string(tls ? "TLS, " : "TCP, ") + what);
            Start({.tls = tls});
            Mount(0);
            silence(tls);
            connects = 0;
            countedThread = std::this_thread::get_id();
            host.JThterminate();
            countedThread = std::thread::id();
            EXPECT_EQ(connects, 1);
            host.Stop();
            bmc.Behave();
            javaDrops = false;
        }
    }
    host.onTlsSocket = nullptr;
}

// Whatever the slot's row was doing when the terminate began, the peer that it was connecting to hears
// nothing: not even a connection, which the system would have queued for it before the connect returned.
TEST_F(Connects, OneUnderWayWhenATerminateBeginsNeverReachesThePeer)
{
    for (const char* address : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(address);
        MediaBmc there(4, address); // whose address chooses the row
        host.Start(there);
        Listener peer(address);
        Gate hold;
        const AtExit opened([&] { hold.Open(); });
        held = &hold;
        const int slot = DeviceCount(); // the slot of the queries that Java asks for
        heldSlot = slot;
        std::jthread query([&] { EXPECT_EQ(host.GetDevStatusFromFW(address, peer.port(), 4, 0), 255); });
        ASSERT_TRUE(hold.AwaitArrival());

        std::jthread terminate([&] { host.JThterminate(); });
        EXPECT_TRUE(WaitUntil([&] { return DeviceOf(slot).ConnectionRow.load() == nullptr; }));
        hold.Open();
        query.join();
        EXPECT_FALSE(peer.accept(std::chrono::milliseconds(0))) << "the connect reached the peer";
        terminate.join();
        host.Stop();
    }
}
