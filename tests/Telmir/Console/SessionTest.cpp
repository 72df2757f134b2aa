// The life of a session: init and destory, what happens without one, broken connections, and many threads at
// once.
#include "tests/Telmir/Console/ConsoleFixture.h"

#include "tests/support/AstEncoder.h"

#include <future>

namespace {

using Session = ConsoleFixture;

// The natives run in three stages, and the end of a stage makes the change that leads to the next.
// Only the stretch between init and destory can log to Java, so each complaint is expected there
// once, although the same calls are made three times.
TEST_F(Session, WithoutOneEveryNativeIsNeutral)
{
    for (const char* stage : {"before anything", "after an init without a connection", "after destory"}) {
        SCOPED_TRACE(stage);
        for (const char* name : {"runImage", "getMouseMode", "getPowerStatus", "getScreenLevel",
                                 "getScreenMode", "getScreenEncMode"})
            EXPECT_EQ(host.call<jint>(name), -1) << name;
        for (const char* name :
             {"getFrameBufferTxRxCount", "getNetTxBW", "getNetRxBW", "getFPS", "getPlatVer"})
            EXPECT_EQ(host.call<jint>(name), 0) << name;
        EXPECT_EQ(host.call<jint>("getDecodeImage", 0), -1);
        EXPECT_EQ(host.call<jint>("setScreenEncryption", 1, MakeString("key")), 0);
        EXPECT_EQ(host.call<JavaRef>("getScreenEncKey")->text(), "");

        // These natives return nothing to compare. What they must not do shows after the loop: a
        // callback, or a log line beyond the four expected, would fail the test.
        for (const char* name : {"updateImage", "refresh", "updateInfo", "hotPlug", "setPowerOff",
                                 "setSoftPowerOff", "sendKeepAliveAck", "getScreenUILang", "resetNetBW"})
            host.call(name);
        for (const char* name : {"setMouseMode", "setPowerOn", "setPowerReset"})
            host.call(name, 2);
        host.call("changeScreenInfo", 1, 2);
        host.call("setQosParameter", 1, 2, 3);
        host.call("setScreenUILang", 1, 2, 3);
        host.call("sendPrivilegeCtrl", 1, 2, MakeByteArray(Bytes(64)));
        host.call("keyboardAction", 0, 4, 0, 1);
        host.call("mouseAction", 1, 2, 0, 0);

        // Only "before anything" starts with b, so init runs once, after the first stage. The
        // other two stages both end in destory, which makes the last one a destory with nothing
        // left to tear down.
        if (stage[0] == 'b')
            host.init();
        else
            host.call("destory");
    }
    EXPECT_EQ(host.takeCallbacks(), Lines{"setViewerConfig(-1, [4 zeros])"});
    EXPECT_EQ(host.takeLog(),
              (Lines{"[3] RemoteVideo.init: RMConnection.keepActive has made no connection, so "
                     "the video, input and power natives do nothing until the next init",
                     "[1] keyboardaction is is null.", "[1] desktop is null.",
                     "[1] Destroy the global desktop and connection pointer."}));
}

TEST_F(Session, DestoryLogsItsTeardownToJavaAndThenReturnsToStandardOutput)
{
    Open(KvmTransport::Tls);

    host.call("destory");

    Lines expected = {"[1] Destroy the global desktop and connection pointer."};
    // The order is part of the expectation, since the lists are compared element by element.
    // RFBCrypto and RMCrypto come twice, once after the mouse's entry and once after the
    // keyboard's.
    for (const char* name : {"RMDesktop", "RFBMouse", "RFBCrypto", "RMCrypto", "RMMouse", "RFBKeyboard",
                             "RFBCrypto", "RMCrypto", "RMKeyboard", "RFBPrivilege", "RMPrivilege",
                             "RFBScreen", "RMScreen", "RMConnection", "RFBProtocol", "NtwStream"})
        expected.push_back(std::string("[1] Destruct ") + name);
    expected.push_back("[6] Destruct SecureSocket, then EndSock(), UnInitSslCtx().");
    expected.push_back("[1] Destruct RMProtocol");
    EXPECT_EQ(host.takeLog(), expected);
    // The peer must see the connection close without a single byte before it, so destory sends no
    // farewell message.
    EXPECT_THAT(session->peer().receiveUntilClosed(), IsEmpty());
    // By now the first destory has let go of the Java side, so the same opening line has to come
    // out on standard output.
    EXPECT_THAT(StandardOutputOf([&] { host.call("destory"); }), testing::StartsWith(expected[0]));
}

TEST_F(Session, InitGoesOnWithoutACallbackAndComplainsOfTheEssentialOnes)
{
    const std::pair<const char*, bool> cases[] = {
        {"genKeyEvent(II)V", false},          {"setViewerConfig(I[B)V", false},
        {"getScreenUILangConf(III)V", false}, {"getQuickCursorUpdate()V", false},
        {"changeResolution(II)V", true},      {"errorHandler(I)V", true},
        {"privilegeCtrl(II[B)V", true},       {"addClipBounds(IIII)V", true},
        {"setNormalStart(I)V", true},         {"dbgPrint([Ljava/lang/Object;)V", true},
    };
    for (const auto& [method, essential] : cases) {
        SCOPED_TRACE(method);
        // The extracted node keeps the method alive outside the class. It goes back in at the end
        // of the round, so each case lacks exactly one callback.
        auto removed = host.viewerClass->members.extract(method);
        Open();

        // Both outputs are joined because the place of the complaint depends on the case: without
        // dbgPrint there is no way to log to Java, and the text can only be on standard output.
        std::string said = StandardOutputOf([&] { host.init(); });
        for (const std::string& line : host.takeLog())
            said += line;
        // The results are not compared. These messages drive the cycle into its callbacks while
        // one of them is missing, and an exception that came out of it would fail the test.
        for (const Bytes& message : {Scene(16, 16, 1, 1).update, KvmCursorMove({}),
                                     KvmPrivilegeInfo(0, 0, ""), KvmLanguage(1), SessionRefusal()})
            Deliver(message);

        // The comparison works in both directions: silence about an essential callback fails, and
        // so does a complaint about one that init can do without.
        EXPECT_EQ(said.find("[1] Java_velnor_telmir_RemoteVideo_init failed") != std::string::npos,
                  essential);
        host.call("destory");
        host.viewerClass->members.insert(std::move(removed));
    }
}

TEST_F(Session, ALaterInitKeepsTheFirstFrameBufferAliveAndReleasesTheRest)
{
    const Scene scene(16, 16, 1);
    host.frame = MakeDirectBuffer(scene.pixels.size());
    Open();
    // Weak pointers let the test watch the buffers without keeping them alive. Once host.frame and
    // host.cursor are replaced, only a reference held by the native side can stop them from
    // expiring.
    const std::weak_ptr<JavaObject> firstFrame = host.frame;
    const std::weak_ptr<JavaObject> firstCursor = host.cursor;

    for (int again = 0; again < 2; ++again) {
        host.frame = MakeDirectBuffer(TelmirHost::kFrameCapacity);
        host.cursor = MakeDirectBuffer(TelmirHost::kCursorCapacity);
        host.init();
        // The count stays at 4 after each repeated init. An init that took new references without
        // releasing the ones it replaces would raise it from round to round.
        EXPECT_EQ(host.jvm.globalReferences(), 4);
    }

    EXPECT_TRUE(firstCursor.expired());
    ASSERT_FALSE(firstFrame.expired());
    EXPECT_EQ(Deliver(scene.update), 0);
    EXPECT_EQ(firstFrame.lock()->bytes, scene.pixels);
    // The first buffer was made for 16 x 16 pixels of 4 bytes, 1024 in all. A 32 x 16 frame needs
    // 2048, so it is refused although the buffer passed to the latest init is larger.
    EXPECT_EQ(Deliver(Scene(32, 16, 1).update), -1) << "the first buffer's capacity still holds";
}

TEST_F(Session, TheFirstExceptionOfACallbackIsThrownWhenTheCycleIsOver)
{
    const auto throwing = [](const char* name) {
        // The name is captured by value because the returned callback runs long after this lambda
        // has returned.
        return [=](const JavaCall&) -> JavaValue { throw JavaException(name); };
    };
    host.viewerClass->method("changeResolution", "(II)V", throwing("First"));
    host.viewerClass->method("addClipBounds", "(IIII)V", throwing("Second"));
    Open();

    // One update calls changeResolution and then addClipBounds, and both throw. Only the first
    // exception may reach the caller; the second must not replace it.
    EXPECT_THAT([&] { Deliver(Scene(16, 16, 1).update); }, testing::ThrowsMessage<JavaException>("First"));

    // The request for the next update is still sent, which shows that the cycle ran to its end
    // before the exception was thrown.
    EXPECT_EQ(Sent(), Messages{UpdateRequest(false, 16, 16)});
}

TEST_F(Session, AGetterDoesNotWaitForTheRestOfAMessage)
{
    Open();
    for (const Bytes& message : {Scene(16, 16, 1).update, KvmCursorShape({0, 0, 2, 2}, 0, Bytes(8)),
                                 KvmMouseInfo(0, 1, 1), KvmKeyboardInfo(0, 0, Bytes(16))}) {
        host.call("resetNetBW");
        // All but the last byte is sent, so runImage is stuck in the middle of a message. Because
        // that byte follows only after the getters below, a getter that waited for the message
        // would hang the test.
        session->send(Slice(message, 0, message.size() - 1));
        auto cycle = std::async(std::launch::async, [&] { host.call<jint>("runImage"); });
        // The counter was reset just before, so a value above 0 means that this message is already
        // being read. Without the wait the getters could run before the cycle has started.
        ASSERT_TRUE(WaitUntil([&] { return host.call<jint>("getNetRxBW") > 0; }));

        EXPECT_EQ(host.call<jint>("getScreenLevel"), 0);
        EXPECT_EQ(host.call<jint>("getMouseMode"), 1);
        host.call("keyboardAction", 0, 4, 0, 1);

        session->send(Slice(message, message.size() - 1, 1));
        cycle.get();
        EXPECT_THAT(host.takeCallbacks(), Not(Contains(HasSubstr("errorHandler"))));
    }
}

// The cuts run through every byte of every message, over both transports.
TEST_F(Session, AThousandBrokenConnectionsLeaveNothingBehind)
{
    // Each message contributes all its proper beginnings, the empty one included: a message of 3
    // bytes would give beginnings of 0, 1 and 2 bytes.
    Messages beginnings;
    for (const Bytes& message : {Scene(4, 2, 1).update, KvmCursorShape({0, 0, 2, 2}, 0, Bytes(8)),
                                 KvmKeepAlive(), KvmKeyboardInfo(1, 1, Bytes(16)), KvmMouseInfo(0, 1, 1),
                                 KvmPrivilegeInfo(1, 4, "hi"), KvmLanguage(1)})
        for (std::size_t size = 0; size < message.size(); ++size)
            beginnings.push_back(Slice(message, 0, size));
    const Scene scene(16, 16, 1);
    const auto cycle = [&](std::size_t number) {
        // The division comes before the remainder, so a full pass through the beginnings uses Tcp
        // and the next uses Tls. With 200 beginnings, cycles 0 to 199 would be Tcp and 200 to 399
        // Tls. The two warm-up cycles below rely on this to touch both transports.
        Open(number / beginnings.size() % 2 ? KvmTransport::Tls : KvmTransport::Tcp);
        // A whole update goes ahead of the torn message, so the first runImage succeeds and the
        // second meets the break.
        session->send(scene.update + beginnings[number % beginnings.size()]);
        ASSERT_EQ(host.call<jint>("runImage"), 0);
        // The request is taken off the wire before the peer closes. A TCP socket closed with
        // unread input may reset the connection, and the torn beginning could then be lost.
        session->nextMessage();
        session.reset();

        ASSERT_EQ(host.call<jint>("runImage"), -1);
        ASSERT_EQ(host.takeCallbacks().back(), "errorHandler(-1)");
        host.call("destory");
        host.tls.reset();
        ASSERT_EQ(host.jvm.globalReferences(), 0);
    };

    // The system's own libraries may keep something from their first use of either transport, or make it at
    // a later cycle; what a cycle itself left behind would come again with each of them.
    cycle(0);
    cycle(beginnings.size());
    const DescriptorKinds descriptors = OpenDescriptorKinds();
    constexpr int kCycles = 1000, kStrays = 10;
    StandardOutputOf([&] {
        // A failed ASSERT inside the lambda leaves only the lambda, so the loop has to look for
        // the failure itself to stop there.
        for (int number = 0; number < kCycles && !HasFatalFailure(); ++number)
            cycle(static_cast<std::size_t>(number));
    });
    // Ten strays are tolerated over 1000 cycles. A leak of one descriptor in every 50 cycles would
    // already add 20 and fail.
    EXPECT_LE(OpenDescriptorCount(), CountOf(descriptors) + kStrays)
        << testing::PrintToString(OpenDescriptorKinds()) << " where there were "
        << testing::PrintToString(descriptors);
}

// Three roles run at the same time: RunVideo feeds messages and reads them as the video thread,
// several RunUserInterface threads write to the same connection, and CountMessages takes in what
// arrives at the peer and checks that it is still in step.
class Threads : public BothTransports {
protected:
    static constexpr int kRounds = 150;
    static constexpr int kSenders = 3;

    // Deferred updates under a blended cursor, and changing settings, for as long as the video thread reads
    // them.
    void RunVideo(const std::atomic<bool>& stop)
    {
        const Bytes update = KvmFrameUpdate({32, 32, kAstDecoderId, 1}, EncodeAst(PhotoPicture(32, 32)));
        // The round is a byte and wraps from 255 to 0, which does no harm as it only varies the
        // content. The side runs from 1 to 8, and a side of 3 gives a shape of 3 * 3 * 2 = 18
        // bytes.
        for (std::uint8_t round = 0; !stop; ++round) {
            const std::uint32_t side = 1 + round % 8;
            for (const Bytes& message :
                 {update, KvmCursorShape({1, 1, side, side}, 1, Bytes(side * side * 2)),
                  KvmKeyboardInfo(round % 2 * 2, 0, Bytes(16, round)), KvmMouseInfo(round % 2 * 3, 1, 1)}) {
                session->send(message);
                const int result = host.call<jint>("runImage");
                // A deferred update makes runImage return -1. Rounds 1 and 2 complete it here,
                // while rounds 0 and 3 leave it to a getter of another thread or to the next read,
                // so that those paths race too.
                if (result == -1 && round % 3 != 0)
                    host.call<jint>("getDecodeImage", result);
            }
        }
    }

    void RunUserInterface()
    {
        for (int round = 0; round < kRounds; ++round) {
            host.call("keyboardAction", 0, 4, 0, 1);
            host.call("mouseAction", round, round, 0, 0);
            host.call("sendPrivilegeCtrl", 1, 2, MakeByteArray(Bytes(64, 0xEE)));
            host.call("setMouseMode", round % 3);
            host.call("changeScreenInfo", round, 444);
            for (const char* name :
                 {"updateImage", "refresh", "syncMouse", "updateInfo", "resetNetBW", "resetFPS"})
                host.call(name);
            for (const char* name : {"getScreenLevel", "getPowerStatus", "getNetRxBW", "getNetTxBW", "getFPS",
                                     "getPlatVer", "getFrameBufferTxRxCount"})
                host.call<jint>(name);
        }
    }

    // Until the keep-alive answer. A torn message puts the stream out of step, which shows in a type or a
    // count.
    std::map<int, int> CountMessages()
    {
        std::map<int, int> counts;
        // The answer of type 22 ends the loop and is not counted itself. Whatever is sent after it
        // would be missed, so it has to be the last message of the test.
        for (Bytes message; (message = session->nextMessage())[0] != 22; ++counts[message[0]]) {
            if (message[0] == 56) {
                EXPECT_EQ(message, Hex("38 00000001 00000002") + Bytes(64, 0xEE));
            }
        }
        return counts;
    }
};
ON_BOTH_TRANSPORTS(Threads);

TEST_P(Threads, TheBmcReceivesOnlyWholeMessages)
{
    Open(GetParam());
    // The privilege message has 1 + 4 + 4 + 64 = 73 bytes. With at most 16 per call it cannot pass
    // in one piece, which gives the other threads openings to cut into it.
    if (host.tls)
        host.tls->connection->mostPerCall = 16;
    // The flag is declared before the futures because the destructor of a future from std::async
    // waits for its thread, and the video thread reads the flag until it ends.
    std::atomic<bool> stop = false;
    auto counting = std::async(std::launch::async, [&] { return CountMessages(); });
    auto video = std::async(std::launch::async, [&] { RunVideo(stop); });

    std::vector<std::future<void>> senders;
    for (int sender = 0; sender < kSenders; ++sender)
        senders.push_back(std::async(std::launch::async, [&] { RunUserInterface(); }));
    for (auto& sender : senders)
        sender.wait();
    // The video thread sends requests of its own, so it is stopped and joined before the
    // keep-alive answer closes the count.
    stop = true;
    video.get();
    host.call("sendKeepAliveAck");

    std::map<int, int> counts = counting.get();
    // Each round of each sender yields one message of these types, 3 * 150 = 450. Other types
    // depend on the timing and are not compared.
    for (const int type : {4, 5, 55, 56})
        EXPECT_EQ(counts[type], kSenders * kRounds) << "type " << type;
    EXPECT_THAT(host.takeCallbacks(), Not(Contains(HasSubstr("errorHandler"))));
}

using ScreenSettings = ConsoleFixture;

TEST_F(ScreenSettings, TwoThreadsLeaveTheBmcAtTheSettingsThatTheGettersReport)
{
    constexpr int kRounds = 300;
    constexpr int kOtherMessages = 20;
    const auto isSetting = [](const Bytes& message) { return message[0] == 0x32; };
    Open();

    for (int round = 0; round < kRounds && !HasFailure(); ++round) {
        // Two threads with settings that differ from all before, and a third that keeps the stream busy.
        std::atomic<int> ready = 0;
        const auto together = [&](const std::function<void()>& action) {
            // The action is copied into the thread because the parameter is gone once this lambda
            // returns. The threads then spin until all three have arrived; with fewer than three
            // calls in a round they would never go on.
            return std::async(std::launch::async, [&, action] {
                ++ready;
                while (ready < 3) {
                }
                action();
            });
        };
        auto other = together([&] {
            for (int message = 0; message < kOtherMessages; ++message)
                host.call("sendKeepAliveAck");
        });
        // Round 0 uses levels 1 and 2, round 1 uses 3 and 4, and so on. No level comes back, so
        // neither change is skipped as already in force, and exactly two settings messages are
        // due.
        auto first = together([&] { host.call("changeScreenInfo", 2 * round + 1, 444); });
        auto second = together([&] { host.call("changeScreenInfo", 2 * round + 2, 422); });
        for (auto* thread : {&other, &first, &second})
            thread->get();

        Messages settings;
        std::ranges::copy_if(Sent(), std::back_inserter(settings), isSetting);
        ASSERT_EQ(settings.size(), 2u);
        // Whichever thread came last on the wire must also be the one the getters report. If
        // storing and sending were not one step, 1/444 could be sent last while the getters show
        // 2/422.
        EXPECT_EQ(settings.back(), Hex("32") + Be16(host.call<jint>("getScreenLevel")) +
                                       Be16(host.call<jint>("getScreenMode")))
            << "round " << round;
    }
}

} // namespace
