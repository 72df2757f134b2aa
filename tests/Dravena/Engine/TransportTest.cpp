// The ways to the BMC: IPv4, IPv6, names, the Java TLS bridge and an integrator's own row, and what happens
// when they stall.
#include "tests/Dravena/Engine/Engine.h"

using testing::Contains;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

using Transport = Engine;
using Tls = Engine;

// Drives the client library against a fake BMC over plain sockets, over a fake of Java's TLS
// socket and over callbacks that a test fills in, and checks messages, log lines, data and
// references. The TLS tests steer a connection through host.onTlsSocket, which gets a new socket
// with its slot number and may swap methods of its class before the library connects it.
// SilentConnect is such a swap; where another thread must be stopped at a chosen point, the tests
// use the fixture's gate or wait for a log line. A hook has to be set before the call that makes
// the sockets it is meant for.
JavaMethod BodyOf(const FakeTlsSocket& socket, const std::string& name)
{
    for (const auto& [key, member] : socket.type->members)
        if (member.name == name)
            return member.body;
    throw std::logic_error("no method " + name);
}

// Java's connect to a BMC that takes no connection: it ends only when the socket is disconnected, during the
// connect or before it, or after Java's own time-out, which no test should wait for.
class SilentConnect {
public:
    // Bounds the wait in connect, so that a disconnect that never comes ends as a failed
    // expectation and not as a hanging test.
    static constexpr auto kJavasTimeOut = std::chrono::seconds(20);

    // Both lambdas keep a bare pointer to this object, so it must outlive the last call of either
    // method. The flags are not reset, so one object serves one connect.
    void Install(FakeTlsSocket& socket)
    {
        socket.type->method("connect", "()Z", [this](const JavaCall&) -> JavaValue {
            std::unique_lock lock(mMutex);
            mEntered = true;
            mChanged.notify_all();
            // The predicate is looked at before the first wait, so a disconnect that came earlier
            // ends the connect at once. The wait gives up the mutex, without which disconnect
            // could not get in to set its flag. The result is false after the time-out, which is
            // how BrokenOff tells the two endings apart.
            mBrokenOff = mChanged.wait_for(lock, kJavasTimeOut, [&] { return mDisconnected; });
            return false;
        });
        socket.type->method("disconnect", "()Z", [this](const JavaCall&) -> JavaValue {
            const std::lock_guard lock(mMutex);
            mDisconnected = true;
            mChanged.notify_all();
            return true;
        });
    }

    // With a patience of zero this does not wait but tells whether the connect has been entered so
    // far, which the tests use to show that it never was.
    bool AwaitEntered(std::chrono::milliseconds patience = kPatience)
    {
        std::unique_lock lock(mMutex);
        return mChanged.wait_for(lock, patience, [&] { return mEntered; });
    }

    // The connect has returned, before Java's time-out.
    bool BrokenOff()
    {
        // The connect holds the mutex from waking until it returns, so a true here is read after
        // the method has let go of it.
        const std::lock_guard lock(mMutex);
        return mBrokenOff;
    }

private:
    std::mutex mMutex; // guards the members from here on
    std::condition_variable mChanged;
    bool mEntered = false;
    bool mDisconnected = false;
    bool mBrokenOff = false;
};

// The text is copied into the method, so the object stays usable after the caller's string is
// gone.
JavaRef Thrown(const std::string& className, const std::string& text)
{
    const JavaRef type = MakeClass(className);
    type->method("toString", "()Ljava/lang/String;",
                 [text](const JavaCall&) -> JavaValue { return MakeString(text); });
    return MakeObject(type);
}

TEST_F(Transport, ReachesTheBmcByAnyFormOfItsAddress)
{
    // A second server, on the IPv6 loopback. The table below names the server that an address must
    // lead to, so an answer from the wrong one shows.
    MediaBmc bmc6(4, "::1");
    const std::pair<const char*, MediaBmc*> cases[] = {
        {"::1", &bmc6}, {"localhost", &bmc}, {"[::1]", &bmc6}, {"[::1%0]", &bmc6}};
    Start();
    for (const auto& [address, server] : cases) {
        SCOPED_TRACE(address);
        host.JASetUNamePwdIPPort("user", "password", address, server->port());
        host.Mount(0, "IMA/IMG File", imagePath);
        server->AwaitMounted(0);
        // Blocks have 512 bytes: block 2 starts at byte 1024, and 128 blocks are 65536 bytes.
        EXPECT_EQ(server->Read(0, 2, 128).data, Slice(image, 1024, 65536));
        host.Unmount(0);
        EXPECT_EQ(host.Messages(0).back(), 4);
    }
    EXPECT_TRUE(host.Logged("IP Address : 127.0.0.1"));
}

TEST_F(Transport, AnAddressThatLeadsNowhereIsReported)
{
    const ClosedPort nobody;
    // The first address is good and its port closed. The others get the port of the running BMC,
    // so that nothing but the address can be the reason for the failure.
    const std::pair<std::string, int> cases[] = {{"127.0.0.1", nobody.port()},
                                                 {"::1::1", bmc.port()},
                                                 {"[", bmc.port()},
                                                 {"", bmc.port()},
                                                 {std::string(73, '1'), bmc.port()}};
    Start();
    for (const auto& [address, port] : cases) {
        SCOPED_TRACE(address);
        // The expectations are on exact messages, so those of the previous address must not be
        // counted for this one.
        host.Forget();
        host.JASetUNamePwdIPPort("user", "password", address, port);
        EXPECT_THAT(Told(3), ElementsAre(12));
        EXPECT_TRUE(host.Logged("UI_GetDevStatusFromFW res=0\n"));
    }
    EXPECT_TRUE(host.Logged("pHE==0"));
}

TEST_F(Transport, AQueryGivesUpButAnIdleDeviceDoesNot)
{
    Start();
    Mount(0);
    // The BMC sends the first 10 bytes of its status reply and then nothing more, which leaves the
    // query waiting for the rest until it gives up with 255.
    bmc.Tamper(BmcAnswer::Status, [](Peer& peer, const Bytes& reply) { peer.send(Slice(reply, 0, 10)); });
    EXPECT_EQ(Query(0), 255);

    bmc.Behave();
    EXPECT_EQ(Query(0), MediaBmc::kServedByClient);
    // Device 0 was mounted before the stalled query and had no traffic while that waited. Its link
    // must still serve a read.
    EXPECT_TRUE(bmc.Read(0, 0, 1).passed());
}

TEST_F(Transport, ClosingWakesADeviceThreadThatTheBmcDoesNotListenTo)
{
    Start();
    // Each of the 500 reads asks for 384 blocks, 196608 bytes, so the answers come to some 98
    // million bytes. The gate keeps this BMC thread from reading any of them, so the buffers
    // between the two fill up and the device thread is stuck in its send.
    bmc.Tamper(BmcAnswer::MountStatus, [&](Peer& peer, Bytes packet) {
        for (int command = 0; command < 500; ++command)
            packet += BulkPdu(CommandWrapper(command, BlockCommand(0x28, 0, 384), 384 * 512, true));
        peer.send(packet);
        gate.Pass();
    });
    PlugIn(0);
    host.AwaitMessage(0, 13);
    // This takes the tampering off for later replies. The first link stays held at the gate.
    bmc.Behave();
    bmc.SetStatus(0, MediaBmc::kFree);
    host.VUSPlugOut(0);

    // A fresh mount on the same device, with the old link still held on the BMC's side, shows that
    // the plug-out freed the device without the BMC's help.
    Mount(0);
    EXPECT_EQ(bmc.Read(0, 1, 1).data, Slice(image, 512, 512));
    // Opened last, since the BMC must not read the old link while the plug-out and the second
    // mount are tested.
    gate.Open();
}

// An integrator's row, which goes to the BMC one byte at a time.
std::array<std::shared_ptr<Peer>, 6> oemPeers;
// Atomic because the library may connect on other threads than the one that compares the count.
std::atomic<int> oemConnects;

// The address handed in is ignored and the loopback used instead. The result is 1 for a connection
// and 0 for none, and a slot above 5 makes at() throw.
int OemConnect(int slot, const char*, int port)
{
    ++oemConnects;
    return (oemPeers.at(slot) = Peer::Connect("127.0.0.1", port)) != nullptr;
}

void OemClose(int slot)
{
    oemPeers.at(slot)->close();
}

// However much is offered, one byte goes out and 1 is returned, so the caller has to come back
// with the rest. A closed peer becomes -1 here, so that PeerClosed does not pass through the
// library.
int OemTx(int slot, const std::uint8_t* buffer, int)
try {
    oemPeers.at(slot)->send({buffer, 1});
    return 1;
} catch (const PeerClosed&) {
    return -1;
}

// The byte goes to buffer + offset, not to the start of the buffer. One byte at most is taken, so
// a packet is put together over many calls.
int OemRx(int slot, std::uint8_t* buffer, int offset, int)
{
    return static_cast<int>(oemPeers.at(slot)->receiveSome({buffer + offset, 1}));
}

TEST_F(Transport, AnIntegratorsRowIsSelectedOnceItIsFilled)
{
    const auto install = [&](int row) {
        return host
            .Export<int(int, decltype(OemTx), decltype(OemRx), decltype(OemClose), decltype(OemConnect))>(
                "UI_SetOEMLANInterface")(row, OemTx, OemRx, OemClose, OemConnect);
    };
    // Of the rows tried, 1 and 4 are refused and 3 is accepted. The refused calls come first, so
    // that they cannot disturb the row once it is filled.
    EXPECT_EQ(install(1), -1);
    EXPECT_EQ(install(4), -1);
    EXPECT_EQ(install(3), 0);
    Start();

    // This suffix does not lead to the row filled above: the mount works and the callbacks see no
    // connect.
    host.JASetUNamePwdIPPort("user", "password", "127.0.0.1 OEM1", bmc.port());
    Mount(0);
    EXPECT_EQ(oemConnects, 0);

    host.JASetUNamePwdIPPort("user", "password", "127.0.0.1 OEM2", bmc.port());
    Mount(1);
    // One connect comes from the query that setting the address starts, and three from the mount.
    // The TLS test below shows the same pattern by slot.
    EXPECT_EQ(oemConnects, 4);
    // Device 0 was mounted before the address changed and device 1 after it, so both transports
    // are in use side by side here.
    for (const int device : {0, 1})
        EXPECT_EQ(bmc.Read(device, 1, 1).data, Slice(image, 512, 512))
            << "each keeps the row that it was connected by";
}

TEST_F(Tls, CarriesEveryConnectionInPiecesThatJavaCanTake)
{
    std::vector<std::shared_ptr<FakeTlsSocket::Connection>> connections;
    // Smaller than the data sent, so even a connection without a limit of its own needs many
    // calls: 65536 bytes take at least 94 calls of 700.
    host.tlsBufferSize = 700;
    host.onTlsSocket = [&](int slot, FakeTlsSocket& socket) {
        // Slot 2 moves at most 333 bytes a call, less than the buffer holds, so a short count has
        // to be followed up with the remainder. The other slots are limited by the buffer alone.
        socket.connection->mostPerCall = slot == 2 ? 333 : SIZE_MAX;
        connections.push_back(socket.connection);
        return 0;
    };
    Start({.tls = true});
    const Bytes data = RandomBytes(65536, 3);

    for (const int device : {1, 2}) {
        Mount(device, kImage, CopyOfImage(device));
        EXPECT_TRUE(bmc.Write(device, device, data).passed());
        EXPECT_EQ(bmc.Read(device, device, 128).data, data);
    }
    // After one leading query on slot 4, a mount opens its device's slot, then slot 4, then its
    // own slot again: 1, 4, 1 for device 1 and 2, 4, 2 for device 2.
    Ints slots;
    for (const JavaCall& call : host.jvm.calls("createSocket"))
        slots.push_back(call.ints()[0]);
    EXPECT_THAT(slots, ElementsAre(4, 1, 4, 1, 2, 4, 2));

    // The connections are counted after the stop, when they must all have ended. Exactly one
    // disconnect means that none was left open and none closed twice.
    host.Stop();
    for (const auto& connection : connections)
        EXPECT_EQ(connection->disconnects, 1);
    EXPECT_EQ(host.jvm.globalReferences(), 1) << "the class of the sockets";
}

// However few bytes each of Java's reads and writes carries, on every connection, the server's commands are
// answered as over whole ones: a device's link may take many more calls than fill a buffer at once.
class TlsPieces : public Tls, public testing::WithParamInterface<std::size_t> {};

TEST_P(TlsPieces, AnswerTheServerAsWholeReadsAndWritesDo)
{
    host.tlsBufferSize = 700;
    host.onTlsSocket = [&](int, FakeTlsSocket& socket) {
        // The limit holds for every slot, so queries and mounts go through the same small pieces
        // as the data.
        socket.connection->mostPerCall = GetParam();
        return 0;
    };
    Start({.tls = true});
    const Bytes data = RandomBytes(16384, 5);
    const std::filesystem::path copy = CopyOfImage(1);

    Mount(1, kImage, copy);
    EXPECT_EQ(bmc.KeepAlive(1), Hex("00000003 04000000 ffffffff"));
    EXPECT_TRUE(bmc.Write(1, 3, data).passed());
    const ScsiResult read = bmc.Read(1, 0, 40);
    EXPECT_TRUE(read.passed());
    // The 16384 bytes written fill 32 blocks, 3 to 34. A read of 40 blocks from 0 thus gives 3 old
    // blocks, the new data and 5 old blocks from 35 on, which also catches a write that strays
    // over either edge.
    EXPECT_EQ(read.data, Slice(image, 0, 3 * 512) + data + Slice(image, 35 * 512, 5 * 512));
    EXPECT_EQ(Query(1), MediaBmc::kServedByClient);

    // Device 1 stays mounted meanwhile, so the plug-out of device 2 has to end one link and leave
    // the other.
    Mount(2);
    EXPECT_EQ(bmc.Read(2, 1, 1).data, Slice(image, 512, 512));
    EXPECT_EQ(host.VUSPlugOut(2), 1);
    EXPECT_THAT(host.AwaitMessage(2, 4), ElementsAre(4));
    bmc.AwaitClosed(2);

    host.Stop();
    // The file is read after the stop, and directly, so the data must have reached the file and
    // not just the device's answers.
    EXPECT_EQ(Slice(ReadWholeFile(copy), 3 * 512, data.size()), data);
}

// The small values cut through the fields of a packet, 333 lies below the 700 byte buffer, and
// SIZE_MAX leaves the buffer as the limit.
INSTANTIATE_TEST_SUITE_P(BytesPerCall, TlsPieces, testing::Values(1, 2, 5, 333, SIZE_MAX));

// The first query, from JASetUNamePwdIPPort, and the status thread's go to the same port: 0 stands for 623.
class TlsPort : public Tls, public testing::WithParamInterface<std::pair<int, int>> {};

TEST_P(TlsPort, JavaIsToldTheSlotTheHostThePortAndTheSecurityType)
{
    const auto [given, used] = GetParam();
    host.onTlsSocket = [](int, FakeTlsSocket&) { return 1; };
    // The steps of the start are made by hand here, as the test needs its own address, port and
    // security type. The Java class has to be bound before a security type that asks for TLS is
    // set.
    host.initForNativeCode();
    host.JASWInit('a', 0, 0);
    host.JASetUNamePwdIPPort("user", "password", "[fe80::1%7]", given, 2);
    host.StartThread("StartDevStatusThread");
    // An assertion, because the loop below indexes the first two calls.
    ASSERT_TRUE(WaitUntil([&] { return host.jvm.calls("createSocket").size() >= 2; }));

    for (const int slot : {2, 3}) {
        const JavaCall call = host.jvm.calls("createSocket")[slot - 2];
        EXPECT_EQ(call.arguments[0].number, slot);
        // The brackets are gone in either build. The zone %7 remains where KEEPS_IPV6_ZONE is set.
        EXPECT_EQ(call.arguments[1].object->text(), KEEPS_IPV6_ZONE ? "fe80::1%7" : "fe80::1");
        EXPECT_EQ(call.arguments[2].number, used) << "slot " << slot;
        EXPECT_EQ(call.arguments[3].number, 2);
    }
}

INSTANTIATE_TEST_SUITE_P(GivenAndDefault, TlsPort, testing::Values(std::pair{5900, 5900}, std::pair{0, 623}));

TEST_F(Tls, AFailureInJavaFailsTheQueryAndLeaksNoReference)
{
    // The replaced methods move no bytes, so a count of 9 is as wrong as 0 or -1. One jlong serves
    // both signatures, with false stored as 0.
    const struct {
        const char* method;
        const char* signature;
        jlong result;
    } cases[] = {
        {"connect", "()Z", false}, {"sslWrite", "(I)I", -1}, {"sslWrite", "(I)I", 0}, {"sslWrite", "(I)I", 9},
        {"sslRead", "(I)I", -1},   {"sslRead", "(I)I", 0},   {"sslRead", "(I)I", 9},
    };
    Start();
    // Gives a working query an answer of its own, which cannot be mistaken for the 255 of a failed
    // one.
    bmc.SetStatus(0, MediaBmc::kServedByClient);
    host.JASetUNamePwdIPPort("user", "password", bmc.address(), bmc.port(), 1);
    EXPECT_THAT(Told(0), ElementsAre(12)) << "no plain socket stands in for a bridge that is not bound";
    EXPECT_TRUE(
        host.Logged("The security type 1 asks for TLS, but SSLSocketVirtualStorageClient.initForNativeCode "
                    "has not been called"));

    host.initForNativeCode();
    // Counted after the binding, which may itself keep a reference. From here on a failed query
    // must leave the number as it was.
    const int references = host.jvm.globalReferences();
    for (const auto& each : cases) {
        SCOPED_TRACE(testing::Message() << each.method << ' ' << each.result);
        host.onTlsSocket = [&](int, FakeTlsSocket& socket) {
            socket.type->method(each.method, each.signature, [&](const JavaCall&) { return each.result; });
            return 0;
        };
        EXPECT_EQ(Query(0), 255);
        EXPECT_EQ(host.jvm.globalReferences(), references);
    }
    host.onTlsSocket = nullptr;
    // With the hook gone, the same query succeeds, so the failures above came from the replaced
    // methods and left nothing broken behind.
    EXPECT_EQ(Query(0), MediaBmc::kServedByClient);
}

TEST_F(Tls, AnUnmountThatCannotSendClosesTheConnectionUnderTheWriteThatHoldsItUp)
{
    std::shared_ptr<FakeTlsSocket::Connection> connection;
    host.onTlsSocket = [&](int slot, FakeTlsSocket& socket) {
        socket.type->method("sslWrite", "(I)I",
                            [&, write = BodyOf(socket, "sslWrite")](const JavaCall& call) {
                                // 541 bytes is the write that carries the answer to the one-block
                                // read below. Shorter writes, such as those of the mount, pass
                                // without stopping.
                                if (call.arguments[0].number == 8 + 512 + 21)
                                    gate.Pass();
                                return write(call);
                            });
        // A mount opens its slot more than once, so the last socket of slot 0 is the one to keep.
        connection = slot == 0 ? socket.connection : connection;
        return 0;
    };
    Start({.tls = true});
    const int references = host.jvm.globalReferences();
    Mount(0);
    bmc.Send(0, BulkPdu(CommandWrapper(1, BlockCommand(0x28, 0, 1), 512, true)));
    // From here on the device thread is inside sslWrite, and the plug-out below cannot put a
    // packet of its own on the connection.
    ASSERT_TRUE(gate.AwaitArrival());

    host.VUSPlugOut(0);
    EXPECT_THAT(host.AwaitMessage(0, 4), ElementsAre(12, 4));
    EXPECT_EQ(connection->disconnects, 1);
    EXPECT_THAT(bmc.Received(Request::Unmount), IsEmpty())
        << "it would have come between the bytes of another packet";
    EXPECT_EQ(host.jvm.globalReferences(), references + 3) << "the socket and its buffers";

    gate.Open();
    // The references have to outlast the disconnect, as the held write still uses the buffers.
    // They go once it has returned.
    EXPECT_TRUE(WaitUntil([&] { return host.jvm.globalReferences() == references; }));
    bmc.AwaitClosed(0);
    Mount(0);
    EXPECT_TRUE(bmc.Read(0, 0, 2).passed());
    host.Stop();
}

TEST_F(Tls, ASocketBoundOverALiveConnectionEndsItAndTerminateEnds)
{
    std::optional<FakeTlsSocket> bound;
    host.onTlsSocket = [&](int slot, FakeTlsSocket& socket) {
        if (slot == 0)
            bound = socket;
        return 0;
    };
    Start({.tls = true});
    Mount(0);
    // Kept apart from bound, which the hook overwrites whenever slot 0 gets another socket.
    const auto first = bound->connection;
    host.registerFunctionForNativeCode(*bound, 0);
    EXPECT_TRUE(bmc.Read(0, 0, 1).passed()) << "the same object again changes nothing";
    EXPECT_EQ(first->disconnects, 0);

    // A different object for the same slot, while the device thread is still using the first
    // connection, which must then be disconnected.
    host.registerFunctionForNativeCode(FakeTlsSocket(bmc.address(), bmc.port()), 0);
    EXPECT_TRUE(WaitUntil([&] { return first->disconnects == 1; }, std::chrono::seconds(10)));
    std::atomic<bool> ended = false;
    // Runs on its own thread so that a terminate that hangs can be noticed. The flag is declared
    // before the thread, which joins when it is destroyed and so never outlives what it writes.
    std::jthread ending([&] {
        host.JThterminate();
        ended = true;
    });
    // AwaitClosed reports a link that stays open by throwing. That is turned into false, so that
    // the clean-up below still runs.
    const auto linkEnds = [&] {
        try {
            bmc.AwaitClosed(0);
            return true;
        } catch (const std::runtime_error&) {
            return false;
        }
    };
    const bool endedInTime = WaitUntil([&] { return ended.load(); }, std::chrono::seconds(30)) && linkEnds();
    if (const auto peer = first->current(); !endedInTime && peer)
        peer->close(); // so that the device thread can leave and the test end
    EXPECT_TRUE(endedInTime);
    EXPECT_EQ(first->disconnects, 1);
}

} // namespace

namespace {

// Every thread that may be connecting when the library is terminated: the connect ends, and so does the
// thread, before JThterminate returns.
TEST_F(Tls, TerminateBreaksOffEverySecureConnectUnderWay)
{
    // The connect is wrapped in a function, so that no thread starts before the library runs and
    // the hook is set. The slot tells the hook which socket belongs to it.
    const struct {
        const char* who;
        int slot;
        std::function<std::jthread()> connect;
    } cases[] = {
        {"the status thread", 5, [&] { return std::jthread([&] { host.Call("StartDevStatusThread"); }); }},
        {"a query", 4, [&] { return std::jthread([&] { Query(0); }); }},
        {"a mount", 0, [&] { return std::jthread([&] { PlugIn(0); }); }},
    };
    for (const auto& [who, slot, connect] : cases) {
        SCOPED_TRACE(who);
        Start({.tls = true});
        auto silent = std::make_shared<SilentConnect>();
        auto installed = std::make_shared<std::atomic<bool>>(false);
        host.onTlsSocket = [silent, installed, slot](int given, FakeTlsSocket& socket) {
            // The slot is compared first, so that other sockets do not use up the flag. Later
            // sockets of the same slot, such as one that the terminate may need, connect normally.
            if (given == slot && !installed->exchange(true))
                silent->Install(socket);
            return 0;
        };
        std::jthread connecting = connect();
        ASSERT_TRUE(silent->AwaitEntered());

        host.JThterminate();
        // Asked without waiting: the connect must already be over when JThterminate returns.
        EXPECT_TRUE(silent->BrokenOff());
        host.Stop();
        connecting.join();
        host.onTlsSocket = nullptr;
    }
}

// A terminate that comes while Java makes the socket finds nothing registered to disconnect; the connect that
// would follow never begins.
TEST_F(Tls, TerminateWhileJavaMakesTheSocketLeavesItUnconnected)
{
    Start({.tls = true});
    auto silent = std::make_shared<SilentConnect>();
    std::atomic<bool> armed = true;
    std::jthread ending;
    host.onTlsSocket = [&, silent](int slot, FakeTlsSocket& socket) {
        if (slot != 5 || !armed.exchange(false))
            return 0;
        silent->Install(socket);
        // Started from within the making of the socket and held there until the log shows the
        // terminate under way, so the socket is handed over after the terminate has looked for
        // connects.
        ending = std::jthread([&] { host.JThterminate(); });
        EXPECT_TRUE(WaitUntil([&] { return host.Logged("UI_AP_Terminate-3"); })) << "the terminate has begun";
        return 0;
    };
    std::jthread polling([&] { host.Call("StartDevStatusThread"); });
    // Joined before ending, because the polling thread is the one that assigns it.
    polling.join();
    ending.join();
    EXPECT_FALSE(silent->AwaitEntered(std::chrono::milliseconds(0)));
    host.onTlsSocket = nullptr;
}

// A mount that has yet to begin its connect when the terminate looks for the connects under way does not
// begin it: the terminate waits for the mount, which would wait for Java's time-out.
TEST_F(Tls, ATerminateBeforeAMountBeginsItsConnectLeavesTheSocketUnconnected)
{
    // The logger holds the mount just before its connect until the terminate has looked; it goes on being
    // called after the test.
    struct Seam {
        std::atomic<bool> armed = false;
        std::atomic<bool> passed = false;
        // Written before passed is set and read after passed is seen, so the atomic flag orders
        // the two threads' access to it.
        std::thread::id mount;
        std::jthread ending;
    };
    const auto seam = std::make_shared<Seam>();
    JavaMethod& log = host.type->members.at("dbgVMPrint([Ljava/lang/Object;)V").body;
    // The capture copies the old body before the assignment replaces it, so lines are still
    // logged, and before the seam acts on them.
    log = [seam, this, logged = log](const JavaCall& call) {
        const JavaValue result = logged(call);
        const std::string line = call.arguments[0].object->elements.at(1)->text();
        if (line.starts_with("SetupVMInfoBetSWAndFW dev_idx: 1,") && seam->armed.exchange(false)) {
            seam->ending = std::jthread([this] { host.JThterminate(); });
            // Device 0 is taken back after the connects under way have been closed.
            EXPECT_TRUE(WaitUntil([&] { return host.Logged("UI_AP_Terminate-3"); }));
            seam->mount = std::this_thread::get_id();
            seam->passed = true;
        }
        return result;
    };
    Start({.tls = true});
    auto silent = std::make_shared<SilentConnect>();
    // The mount's connect, not that of its question for the HTTP port nor the terminate's plug-out.
    host.onTlsSocket = [silent, seam](int slot, FakeTlsSocket& socket) {
        // The thread tells the mount's own connect from one that the terminate makes on the same
        // slot.
        if (slot == 1 && seam->passed && seam->mount == std::this_thread::get_id())
            silent->Install(socket);
        return 0;
    };
    // Armed after the start, so that nothing logged while starting can set off the terminate.
    seam->armed = true;
    std::jthread mounting([&] { PlugIn(1); });
    // The mounting thread assigns seam->ending, so it has to be joined first. With both over, the
    // answer of the zero wait below is final.
    mounting.join();
    seam->ending.join();
    EXPECT_FALSE(silent->AwaitEntered(std::chrono::milliseconds(0)));
    host.onTlsSocket = nullptr;
}

// The host hears 12, as of any BMC out of reach, and the log says why Java could not connect.
TEST_F(Tls, AFailedSecureConnectIsLoggedWithJavasReason)
{
    const std::string handshake = "javax.net.ssl.SSLHandshakeException: PKIX path building failed";
    const struct {
        const char* what;
        JavaMethod connect;
        std::string reason;
    } cases[] = {
        {"Java throws",
         [&](const JavaCall&) -> JavaValue {
             throw JavaException(Thrown("javax/net/ssl/SSLHandshakeException", handshake));
         },
         handshake},
        {"Java says no", [](const JavaCall&) -> JavaValue { return false; }, "connect() returned false"},
    };
    Start();
    host.initForNativeCode();
    for (const auto& [what, connect, reason] : cases) {
        SCOPED_TRACE(what);
        // Captured by copy, since the hook stays in place after the loop, where the status thread
        // still meets the second case's refusal.
        host.onTlsSocket = [connect](int, FakeTlsSocket& socket) {
            socket.type->method("connect", "()Z", connect);
            return 0;
        };
        host.Forget();
        host.JASetUNamePwdIPPort("user", "password", bmc.address(), bmc.port(), 1);
        EXPECT_THAT(Told(0), ElementsAre(12));
        const DravenaHost::LogLine line{"[3]", "The secure connection to 127.0.0.1 port " +
                                                   std::to_string(bmc.port()) + " failed: " + reason};
        EXPECT_THAT(host.Log(), Contains(line));
    }
    host.StartThread("StartDevStatusThread");
    EXPECT_TRUE(WaitUntil([&] { return host.Logged("TCP_connect failed\n"); }));
    // The status thread may still call the hook, so it is stopped before the hook is cleared.
    host.Stop();
    host.onTlsSocket = nullptr;
}

} // namespace
