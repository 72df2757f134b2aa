// Connecting and logging in, over plain TCP and over the Java TLS bridge.
#include "tests/Telmir/Console/ConsoleFixture.h"

#include <future>

namespace {

constexpr int kConnectionFailed = -6;

// Offsets in what the viewer sends during the opening.
constexpr std::size_t kSecurityTypeAt = 12;
// Twelve bytes of version and one of security type come first, so the token's 32 bytes start at
// 13, the user's 34 at 45 and the password's 34 at 79. One last byte makes 114 in all.
constexpr std::size_t kTokenAt = 13;
constexpr std::size_t kUserAt = 45;
constexpr std::size_t kPasswordAt = 79;

// All that the viewer sends, from the version echo to the client initialisation, when the BMC accepts.
Bytes AcceptedOpening(const KvmSettings& settings)
{
    // The viewer is expected to choose the last type on offer. The list must not be empty here,
    // because back() needs an element.
    return Ascii(settings.version) + Bytes{settings.securityTypes.back()} + Padded(settings.token, 32) +
           Padded(settings.user, 34) + Padded(settings.password, 34) + Hex("00");
}

using Login = BothTransports;
ON_BOTH_TRANSPORTS(Login);

TEST_P(Login, SendsItsHalfOfTheOpeningAndHandsTheConfigurationToJava)
{
    // With two types on offer, the 11 in the expected opening shows that the last one is chosen,
    // not the first.
    bmc.settings.securityTypes = {0x10, 0x11};
    bmc.settings.desktopName = std::string(20000, 'n');
    host.aimAt(bmc, GetParam());

    TelmirHost::Login login;
    const std::string printed = StandardOutputOf([&] { login = host.logIn(bmc); });
    session = std::move(login.session);
    host.init();

    EXPECT_EQ(login.result, 0);
    EXPECT_EQ(session->opening(), Ascii("RFB 003.008\n") + Hex("11") + Padded("one-time-token", 32) +
                                      Padded("operator", 34) + Padded("open sesame", 34) + Hex("00"));
    EXPECT_EQ(host.takeCallbacks(), Lines{"setViewerConfig(7, [1 2 3 4])"});
    EXPECT_EQ(Sent(), Messages{Hex("34") + Bytes(18)});
    EXPECT_THAT(printed, HasSubstr("[7] Receive security bytes: 2"));
    // Looking for just a part of the password also catches a log line that prints it cut short.
    EXPECT_THAT(printed, Not(testing::AnyOf(HasSubstr("one-time-token"), HasSubstr("sesame"))));
}

TEST_P(Login, WorksWithAPeerThatSendsOneByteAtATime)
{
    host.aimAt(bmc, GetParam());
    // A read can now return a single byte, so this passes only if the library keeps reading until
    // a field is complete.
    EXPECT_EQ(host.logIn(bmc, {.pieceSize = 1, .delay = std::chrono::microseconds(200)}).result, 0);
    host.init();
    EXPECT_EQ(host.takeCallbacks(), Lines{"setViewerConfig(7, [1 2 3 4])"});
}

TEST_P(Login, RefusalReturnsTheCodeAndReadsTheWholeReason)
{
    bmc.settings.refusalCode = 5;
    // The log shows the first 63 characters, and the change from k to d marks the cut: "kd" in the
    // output would mean that a 64th was printed. The remaining 20000 still have to be read off the
    // stream, or the second attempt below would take them for the answer to its login.
    bmc.settings.refusalReason = std::string(63, 'k') + std::string(20000, 'd');
    host.aimAt(bmc, GetParam());
    host.userInfo->fields["passwd"] = MakeString("a guess");

    TelmirHost::Login login;
    const std::string printed = StandardOutputOf([&] { login = host.logIn(bmc); });

    EXPECT_EQ(login.result, 5);
    EXPECT_THAT(printed, HasSubstr("Authenticate fail, result = 5, reason = " + std::string(63, 'k')));
    EXPECT_THAT(printed, Not(HasSubstr("kd")));

    // The stream is in step, so a second attempt on the same connection can succeed.
    host.userInfo->fields["passwd"] = MakeString(bmc.settings.password);
    // The BMC's half of the login has to run beside checkValidUser, which waits for its answer.
    auto accepted = std::async(std::launch::async, [&] { return login.session->login(); });
    EXPECT_EQ(host.checkValidUser(), 0);
    EXPECT_TRUE(accepted.get());
}

TEST_P(Login, FailsWhereverThePeerCloses)
{
    constexpr std::size_t kHandshakeSize = 12 + 2;
    bmc.settings.desktopName = "abc";
    bmc.settings.refusalReason = "no";
    // The sizes count what the BMC sends. An accepted login takes 14 + 24 + 4 + 36 + 3 = 81 bytes,
    // the last 3 being the desktop name "abc"; a refused one takes 14 + 24 + 4 + 4 + 2 = 48,
    // ending in the reason "no".
    const struct {
        const char* password;
        std::size_t openingSize;
    } cases[] = {{"open sesame", kHandshakeSize + 24 + 4 + 36 + 3},
                 {"a guess", kHandshakeSize + 24 + 4 + 4 + 2}};

    for (const auto& row : cases) {
        // The largest cut is one byte short of the whole opening, so something is missing in every
        // round and no login may succeed.
        for (std::size_t cut = 0; cut < row.openingSize; ++cut) {
            SCOPED_TRACE(std::string(row.password) + ", cut after " + std::to_string(cut));
            host.aimAt(bmc, GetParam());
            host.userInfo->fields["passwd"] = MakeString(row.password);

            const TelmirHost::Login login = host.logIn(bmc, {.cutAfter = cut});

            // Cut just after the handshake's last byte, the viewer's own writes may or may not get through.
            if (cut != kHandshakeSize) {
                EXPECT_EQ(login.connected, cut > kHandshakeSize);
            }
            // If the connection failed, checkValidUser is called here, to show that it returns the
            // same code instead of waiting for a peer that has gone.
            EXPECT_EQ(login.connected ? login.result : host.checkValidUser(), kConnectionFailed);
        }
    }
}

TEST_P(Login, ASecondOpeningBesideThreadsThatSendStaysIntactAndTheirMessagesWhole)
{
    constexpr int kSenders = 3;
    constexpr int kRounds = 20;
    const Bytes ack = Hex("16 01");
    // Compares the stream two bytes at a time. A lone byte at the end fails as well: for 16 01 16,
    // the slice at offset 2 holds one byte and so differs from the ack.
    const auto whole = [&](const Bytes& bytes) {
        for (std::size_t at = 0; at < bytes.size(); at += ack.size())
            if (Slice(bytes, at, std::min(ack.size(), bytes.size() - at)) != ack)
                return false;
        return true;
    };

    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Open(GetParam());
        // The fixture's `session` is needed for the second connection, while the first has to stay
        // alive to be read to its end.
        const std::unique_ptr<KvmSession> first = std::move(session);
        // Reading goes on beside the senders, since unread acks could fill the socket's buffers
        // and block them. It ends when the second connection closes the first.
        auto drained = std::async(std::launch::async, [&] { return first->peer().receiveUntilClosed(); });
        std::atomic<bool> stop = false;
        std::vector<std::future<void>> senders;
        for (int sender = 0; sender < kSenders; ++sender)
            senders.push_back(std::async(std::launch::async, [&] {
                while (!stop)
                    host.call("sendKeepAliveAck");
            }));

        host.aimAt(bmc, GetParam());
        TelmirHost::Login login = host.logIn(bmc);
        // Must come before the get() calls, which wait for loops that end on this flag alone.
        stop = true;
        for (auto& sender : senders)
            sender.get();
        session = std::move(login.session);

        EXPECT_EQ(login.result, 0);
        EXPECT_EQ(session->opening(), AcceptedOpening(bmc.settings));
        EXPECT_TRUE(whole(drained.get())) << "the first connection got a piece of a message";
        // Acks that arrive after the login are legitimate and their number depends on timing, so
        // just their content is checked. None at all is fine too.
        for (const Bytes& message : Sent())
            ASSERT_EQ(message, ack);
        host.call("destory");
        host.takeCallbacks();
    }
}

TEST_P(Login, ASecondConnectionEndsTheFirstAndKeepsTheDesktop)
{
    Open(GetParam());
    const auto first = std::move(session);

    host.aimAt(bmc, GetParam());
    TelmirHost::Login login = host.logIn(bmc);
    session = std::move(login.session);

    EXPECT_EQ(login.result, 0);
    EXPECT_THAT(first->peer().receiveUntilClosed(), IsEmpty());
    // No init follows the second login, so the update has to be decoded with the state that the
    // first session set up.
    EXPECT_EQ(Deliver(Scene(16, 16, 1).update), 0);
}

using Connection = ConsoleFixture;

TEST_F(Connection, ReachesABmcOverIpv6)
{
    KvmBmc overIpv6("::1");
    host.aimAt(overIpv6);
    EXPECT_EQ(host.logIn(overIpv6).result, 0);
}

TEST_F(Connection, SearchesTheVersionTextAndAcceptsAnEmptySecurityList)
{
    // Still twelve bytes: the x in front takes the place of the newline. The version is found one
    // byte in, and the viewer echoes the text as it came. With no type to choose from, it sends
    // 00.
    bmc.settings.version = "xRFB 003.008";
    bmc.settings.securityTypes = {};
    host.aimAt(bmc);

    const TelmirHost::Login login = host.logIn(bmc);

    EXPECT_EQ(login.result, 0);
    EXPECT_EQ(Slice(login.session->opening(), 0, kSecurityTypeAt + 1), Ascii("xRFB 003.008") + Hex("00"));
}

TEST_F(Connection, SendsNothingToABmcOfAnotherVersion)
{
    // The second text holds the right version behind a zero byte. Unlike the x in the test above,
    // that byte keeps the version from being found.
    for (const Bytes& version : {Ascii("RFB 003.003\n"), Hex("00") + Ascii("RFB 003.008")}) {
        host.aimAt(bmc);
        auto connected = std::async(std::launch::async, [&] { return host.keepActive(); });
        session = bmc.accept();
        session->peer().send(version);

        EXPECT_FALSE(connected.get());
        session->peer().send(Bytes(24)); // as if it went on to ask for the login
        EXPECT_EQ(host.checkValidUser(), kConnectionFailed);
        host.call("destory");
        // The call to destory closes the connection, which lets this read end. An empty result
        // means that not even the version was echoed.
        EXPECT_THAT(session->peer().receiveUntilClosed(), IsEmpty());
    }
}

TEST_F(Connection, ASecondLoginIsRefusedWithoutAnErrorAndTheSessionGoesOn)
{
    Open();
    // Takes away what the opening of the session left behind, so that the later IsEmpty speaks of
    // the refused login alone.
    Sent();

    EXPECT_EQ(host.checkValidUser(), kConnectionFailed);
    const Lines log = host.takeLog();
    EXPECT_THAT(log, Contains("[3] RMConnection.checkValidUser: the session has logged in already"));
    EXPECT_THAT(log, Not(Contains(HasSubstr("Error Code"))));
    EXPECT_THAT(Sent(), IsEmpty());

    const Scene scene(32, 32, 1);
    EXPECT_EQ(Deliver(scene.update), 0);
    EXPECT_EQ(FrameStart(scene.pixels.size()), scene.pixels);
    EXPECT_THAT(host.takeCallbacks(), Not(Contains(HasSubstr("errorHandler"))));
}

TEST_F(Connection, AMessageSentDuringTheOpeningIsRefusedAndLeavesItIntact)
{
    // A second opening, beside the desktop of the first: the host would end the session that it is building
    // if a message merely refused meanwhile were reported as a closed connection.
    Open();
    const auto first = std::move(session);
    host.aimAt(bmc);
    auto connected = std::async(std::launch::async, [&] { return host.keepActive(); });
    session = bmc.accept();
    session->handshake();
    ASSERT_TRUE(connected.get());

    // The BMC reads the opening as fields at fixed offsets, so a message written between the
    // handshake and the login would shift everything after it. The three calls are therefore
    // expected to send nothing.
    host.call("sendKeepAliveAck");
    host.call("setQosParameter", 1, 2, 3);
    host.call("keyboardAction", 0, 4, 0, 1);
    auto accepted = std::async(std::launch::async, [&] { return session->login(); });
    EXPECT_EQ(host.checkValidUser(), 0);
    EXPECT_TRUE(accepted.get());

    EXPECT_THAT(host.takeCallbacks(), Not(Contains(HasSubstr("errorHandler"))));
    EXPECT_THAT(host.takeLog(), Contains(HasSubstr("refused while the connection opens")));
    EXPECT_EQ(session->opening(), AcceptedOpening(bmc.settings));
    host.call("sendKeepAliveAck");
    // The same call works once the login is done. A single ack arrives, so the one refused earlier
    // was dropped and not queued for later.
    EXPECT_EQ(Sent(), Messages{Hex("16 01")});
    EXPECT_THAT(first->peer().receiveUntilClosed(), IsEmpty());
}

TEST_F(Connection, ATextThatDoesNotFitItsFieldIsSentEmpty)
{
    const auto text = [](std::size_t length) { return MakeString(std::string(length, 'x')); };
    // The token may fill its 32 bytes, whereas the user name and password have to leave one of
    // their 34 for a closing zero: 33 characters fit and 34 do not. A text that is too long is
    // replaced by zeros, not cut. The last row shows Java's modified UTF-8, in which a character
    // beyond 16 bits becomes two surrogates of three bytes each: 2 + 3 + 3 = 8 bytes, and 26 zeros
    // fill the field.
    const struct {
        JavaRef object;
        const char* field;
        JavaRef value;
        std::size_t offset;
        Bytes sent;
    } cases[] = {
        {host.connInfo, "token", text(32), kTokenAt, Bytes(32, 'x')},
        {host.connInfo, "token", text(33), kTokenAt, Bytes(32)},
        {host.connInfo, "token", nullptr, kTokenAt, Bytes(32)},
        {host.userInfo, "passwd", text(33), kPasswordAt, Bytes(33, 'x') + Bytes(1)},
        {host.userInfo, "passwd", text(34), kPasswordAt, Bytes(34)},
        {host.userInfo, "userName", nullptr, kUserAt, Bytes(34)},
        {host.userInfo, "userName", MakeString(u"\u00e9\U0001F600"), kUserAt,
         Hex("c3a9 eda0bd edb880") + Bytes(26)},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(&row - cases);
        host.aimAt(bmc);
        row.object->fields[row.field] = row.value;

        const TelmirHost::Login login = host.logIn(bmc);

        EXPECT_EQ(Slice(login.session->opening(), row.offset, row.sent.size()), row.sent);
        EXPECT_EQ(login.result, 1);
    }
}

TEST_F(Connection, FailsWithoutAnAddressThatAnswers)
{
    EXPECT_EQ(host.checkValidUser(), kConnectionFailed);

    // Before init, the reason can reach the host only through standard output.
    const ClosedPort closed;
    const std::tuple<const char*, JavaValue, const char*> cases[] = {
        {"port", closed.port(), "[3] connect failed sd: "},
        {"ip", JavaRef(), "[3] getaddrinfo: "},
    };
    for (const auto& [field, value, reason] : cases) {
        host.aimAt(bmc);
        host.connInfo->fields[field] = value;

        EXPECT_THAT(StandardOutputOf([&] { EXPECT_FALSE(host.keepActive()); }), HasSubstr(reason));
        // A failed keepActive leaves nothing to log in on, and checkValidUser has to say so at
        // once instead of waiting.
        EXPECT_THAT(StandardOutputOf([&] { EXPECT_EQ(host.checkValidUser(), kConnectionFailed); }),
                    HasSubstr("[3] [connCheckValidUser()] Error Code: -1\tReason: No opening to log in on"));
    }
}

TEST_F(Connection, CallsOutOfOrderAreLoggedByName)
{
    EXPECT_THAT(StandardOutputOf([&] { EXPECT_EQ(host.checkValidUser(), kConnectionFailed); }),
                HasSubstr("[3] RMConnection.checkValidUser: keepActive has made no connection yet\n"));

    // The fields are filled by hand, without aimAt, so the address is there but init has not
    // looked up the fields through which the library reads it. The steps before aimAt depend on
    // this order.
    host.connInfo->fields = {{"ip", MakeString(bmc.address())}, {"port", bmc.port()}};
    EXPECT_THAT(StandardOutputOf([&] { EXPECT_FALSE(host.keepActive()); }),
                HasSubstr("[3] RMConnection.keepActive: RMConnection.init has not found the fields of the "
                          "connection info, so there is no address to connect to\n"));
    EXPECT_THAT(
        StandardOutputOf([&] { EXPECT_EQ(host.checkValidUser(), kConnectionFailed); }),
        HasSubstr("[3] RMConnection.checkValidUser: RMConnection.init has not found the fields of the "
                  "user info, so the user name and the password are sent empty\n"));

    host.aimAt(bmc);
    // Asks for TLS although aimAt was called for plain TCP, so no socket object has been
    // registered.
    host.connInfo->fields["kvm_sec"] = 1;
    EXPECT_THAT(StandardOutputOf([&] { EXPECT_FALSE(host.keepActive()); }),
                HasSubstr("[3] RMConnection.keepActive: kvm_sec asks for TLS, but no SSLSocketClient has "
                          "registered for this connection\n"));
}

TEST_F(Connection, TakesAnAddressOfFortyNineCharactersAndNoLonger)
{
    // Both are 127.0.0.1, with the last part in octal.
    const auto loopback = [](std::size_t zeros) {
        // The prefix has 8 characters and the final 1 is another, so 40 zeros make 49 characters
        // and 41 make 50.
        return MakeString("127.0.0." + std::string(zeros, '0') + "1");
    };

    host.aimAt(bmc);
    host.connInfo->fields["ip"] = loopback(40);
    EXPECT_EQ(host.logIn(bmc).result, 0);

    host.aimAt(bmc);
    host.connInfo->fields["ip"] = loopback(41);
    EXPECT_FALSE(host.keepActive());
}

TEST_F(Connection, InitTellsJavaOfAMissingField)
{
    // Takes the field out of the fake class, so that the library's lookup of it raises the Java
    // exception expected below.
    host.connInfo->type->members.erase("hid_secI");
    EXPECT_THAT([&] { host.initConnection(); },
                testing::ThrowsMessage<JavaException>(HasSubstr("NoSuchFieldError")));
}

TEST_F(Connection, GivesUpOnABmcThatStaysSilentForThirtySeconds)
{
    Open();
    // The BMC sends nothing, so this call really waits for the timeout. The caller gets -1, while
    // the reason, -2, goes to Java's errorHandler and to the log.
    EXPECT_EQ(host.call<jint>("runImage"), -1);
    EXPECT_EQ(host.takeCallbacks(), Lines{"errorHandler(-2)"});
    EXPECT_THAT(host.takeLog(), Contains("[1] [runImage()] Error Code: -2\tReason: Socket Read Timeout\n\n"));

    // No byte of a message had come, so the connection can go on.
    EXPECT_EQ(Deliver(Scene(16, 16, 1).update), 0);
}

using Bridge = ConsoleFixture;

TEST_F(Bridge, CarriesEverythingThroughSmallBuffersAndShortTransfers)
{
    host.aimAt(bmc, KvmTransport::Tls);
    const FakeTlsSocket narrow(bmc.address(), bmc.port(), 7);
    // Transfers are now cut short twice over: by the small buffer and by a limit of five bytes a
    // call. Both the login and a whole frame have to be put together from such pieces.
    narrow.connection->mostPerCall = 5;
    host.registerTls(narrow);

    TelmirHost::Login login = host.logIn(bmc);
    session = std::move(login.session);
    host.init();
    const Scene scene(32, 32, 1);

    EXPECT_EQ(login.result, 0);
    EXPECT_EQ(Deliver(scene.update), 0);
    EXPECT_EQ(FrameStart(scene.pixels.size()), scene.pixels);
}

TEST_F(Bridge, ARegistrationServesOneConnection)
{
    Open(KvmTransport::Tls);

    // Nothing has been registered since Open, so there is no object to connect with. The attempt
    // still ends the first session: the object is disconnected once and not connected again.
    EXPECT_FALSE(host.keepActive());
    EXPECT_EQ(host.checkValidUser(), kConnectionFailed);

    EXPECT_EQ(host.tls->connection->connects, 1);
    EXPECT_EQ(host.tls->connection->disconnects, 1);
}

TEST_F(Bridge, AnOldSocketDisconnectsItsObjectOnceAndLeavesANewerRegistrationWorking)
{
    for (const bool sameObject : {false, true}) {
        for (const bool destroyedFirst : {false, true}) {
            SCOPED_TRACE(std::string(sameObject ? "the same object" : "another object") +
                         (destroyedFirst ? ", registered before destory" : ", registered again"));
            Open(KvmTransport::Tls);
            const std::unique_ptr<KvmSession> first = std::move(session);
            // Registering another object replaces host.tls, so the first connection's counters are
            // kept within reach here.
            const std::shared_ptr<FakeTlsSocket::Connection> used = host.tls->connection;
            // A copy of *host.tls shares its connection, so in that case `next.connection` and
            // `used` are the same object and its counters cover both sessions.
            const FakeTlsSocket next = sameObject ? *host.tls : FakeTlsSocket(bmc.address(), bmc.port());
            host.registerTls(next);
            if (destroyedFirst)
                host.call("destory");

            TelmirHost::Login login = host.logIn(bmc);
            session = std::move(login.session);

            EXPECT_EQ(login.result, 0);
            EXPECT_EQ(used->disconnects, 1);
            EXPECT_THAT(first->peer().receiveUntilClosed(), IsEmpty());
            // With the same object, the old session has to disconnect before the new one connects.
            // The other order would count here, and a late disconnect would close the new
            // connection, which the next check would show.
            EXPECT_EQ(next.connection->connectsOverOpen, 0);
            EXPECT_EQ(next.connection->openCount(), 1);

            host.call("destory");
            EXPECT_EQ(next.connection->openCount(), 0);
            // The same object has now served two sessions and been disconnected after each. A
            // different one keeps its single disconnect, so the old socket did not act again.
            EXPECT_EQ(used->disconnects, sameObject ? 2 : 1);
        }
    }
}

TEST_F(Bridge, FailsWhenJavaDoes)
{
    // Each row makes one Java method misbehave: connect reports failure, or sslRead gives no
    // bytes, or it claims 13, more than the 12 of a version. All have to fail within keepActive,
    // before any login.
    const struct {
        const char* method;
        const char* signature;
        jlong result;
    } cases[] = {{"connect", "()Z", false}, {"sslRead", "(I)I", 0}, {"sslRead", "(I)I", 13}};

    for (const auto& row : cases) {
        host.aimAt(bmc, KvmTransport::Tls);
        host.tls->type->method(row.method, row.signature, [&](const JavaCall&) { return row.result; });
        EXPECT_FALSE(host.keepActive()) << row.method << " gave " << row.result;
        host.call("destory");
    }
}

} // namespace
