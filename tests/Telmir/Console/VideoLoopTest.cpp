// The road of a frame update and of the cursor, from the wire to Java's buffers and callbacks.
#include "tests/Telmir/Console/ConsoleFixture.h"

#include "tests/support/AstEncoder.h"
#include "tests/support/TileEncoders.h"

#include <future>

namespace {

// Expected for a full update whatever its size: 1024 x 768 and 16 x 16 give the same line. Tile
// updates report the column and row of each tile instead.
constexpr char kWholeScreen[] = "addClipBounds(-1, -1, 16, 16)";
constexpr std::uint32_t kQuick = 1;
// Expected from the client when an update enters quick-cursor mode, and again after each cursor
// shape that arrives in that mode.
const Bytes kCursorPositionRequest = Hex("19");

// Places count in tiles of 16 pixels, so {63, 47} is the last tile of a 1024 x 768 screen and
// starts at pixel 1008, 752. The picture depends only on the size, so several updates of one size
// add up to a single picture.
Bytes TileUpdate(int width, int height, const std::vector<TilePlace>& tiles,
                 std::uint32_t quickCursorMode = 0)
{
    return KvmFrameUpdate({width, height, kHermonDecoderId, quickCursorMode},
                          EncodeHermonTiles(PhotoPicture(width, height), tiles));
}

class VideoLoop : public ConsoleFixture {
protected:
    // Opens a session whose first cycle is over.
    void OpenWithScreen(int width, int height)
    {
        Open();
        Deliver(Scene(width, height, 1).update);
        // The callbacks and requests of the first cycle are thrown away here, so a test compares
        // only what it causes itself. The resolution has been announced by then and the request
        // for the whole screen is spent.
        host.takeCallbacks();
        Sent();
    }
};

TEST_F(VideoLoop, PaintsReportsAndAsksForTheNextUpdate)
{
    Open();
    const Scene scene(1024, 768, 1);

    EXPECT_EQ(Deliver(scene.update), 0);
    // A plain truth check keeps a failure from printing two buffers of 1024 * 768 * 4 bytes, about
    // 3 MB each.
    EXPECT_TRUE(host.frame->bytes == scene.pixels);
    EXPECT_EQ(host.takeCallbacks(), (Lines{"changeResolution(1024, 768)", kWholeScreen}));
    EXPECT_EQ(host.call<jint>("getPlatVer"), 0x59);

    // The tiles are deliberately out of order: the callbacks must follow the stream and not the
    // position on the screen.
    EXPECT_EQ(Deliver(TileUpdate(1024, 768, {{3, 2}, {0, 0}, {63, 47}})), 0);
    EXPECT_EQ(host.takeCallbacks(), (Lines{"addClipBounds(3, 2, 16, 16)", "addClipBounds(0, 0, 16, 16)",
                                           "addClipBounds(63, 47, 16, 16)"}));
    EXPECT_EQ(Sent(), (Messages{UpdateRequest(false, 1024, 768), UpdateRequest(true, 1024, 768)}));
}

TEST_F(VideoLoop, RequestsFollowWhatJavaAsksFor)
{
    OpenWithScreen(32, 16);
    const Bytes update = Scene(32, 16, 2).update;
    const Bytes full = UpdateRequest(false, 32, 16);
    const Bytes incremental = UpdateRequest(true, 32, 16);

    // A refresh sends nothing by itself. It turns the request that follows the next update into a
    // full one, whereas updateImage sends its request at once.
    host.call("refresh");
    Deliver(update);
    host.call("updateImage");
    EXPECT_EQ(Sent(), (Messages{full, incremental}));

    host.call("changeScreenInfo", 0, 0); // as they are
    host.call("syncMouse");
    // Neither call writes to the wire right away. The next cycle sends the held message and a full
    // request, and the cycle after it is back to an incremental one.
    EXPECT_THAT(Sent(), IsEmpty());
    Deliver(update);
    Deliver(update);
    EXPECT_EQ(Sent(), (Messages{Hex("07 0780"), full, incremental}));
}

TEST_F(VideoLoop, TheRequestIsMadeUnderTheMonitorOfTheFrameBuffer)
{
    OpenWithScreen(16, 16);
    // While the test holds the monitor, the cycle can read its update but cannot get to its
    // request.
    std::unique_lock monitor(host.frame->monitor);
    session->send(Scene(16, 16, 2).update);
    auto cycle = std::async(std::launch::async, [&] { return host.call<jint>("runImage"); });
    // The first update came with OpenWithScreen, so a count of 2 says that the second has been
    // taken in and the cycle is on its way to the monitor.
    ASSERT_TRUE(WaitUntil([&] { return host.call<jint>("getFPS") == 2; }));

    // This comes after the update was read and before the monitor is free. The full request below
    // shows that the kind of request is decided only once the monitor is held; decided earlier, it
    // would be incremental.
    host.call("refresh");
    monitor.unlock();

    EXPECT_EQ(cycle.get(), 0);
    EXPECT_EQ(Sent(), Messages{UpdateRequest(false, 16, 16)});
}

TEST_F(VideoLoop, EveryInitHearsTheSizeOfItsFirstFrameAndAsksForAllOfIt)
{
    const Scene scene(639, 479, 1); // the size that a request has before any update
    // The third stage repeats init on a living session. The message it sends and the callbacks it
    // makes are taken away, so all stages start the comparison from the same point.
    const std::pair<const char*, std::function<void()>> stages[] = {
        {"the first session", [&] { Open(); }},
        {"a second session", [&] { host.call("destory"), Open(); }},
        {"a second init", [&] { host.init(), session->nextMessage(), host.takeCallbacks(); }},
    };
    for (const auto& [stage, begin] : stages) {
        SCOPED_TRACE(stage);
        begin();

        Deliver(scene.update);
        // The size is the same in all stages, yet it is announced again each time: what an earlier
        // init was told does not count for the next one.
        EXPECT_EQ(host.takeCallbacks(), (Lines{"changeResolution(639, 479)", kWholeScreen}));
        EXPECT_EQ(Sent(), Messages{UpdateRequest(false, 639, 479)});

        // The same scene a second time shows the steady state, with no new resolution and only an
        // incremental request.
        Deliver(scene.update);
        EXPECT_EQ(host.takeCallbacks(), Lines{kWholeScreen});
        EXPECT_EQ(Sent(), Messages{UpdateRequest(true, 639, 479)});
    }
}

// A new BMC session knows nothing of what the frame shows: however the session began on this desktop, and
// whatever was asked for meanwhile, its first request is for the whole screen.
TEST_F(VideoLoop, EverySessionsFirstRequestIsForTheWholeScreen)
{
    const auto failAnOpening = [&] {
        const ClosedPort closed;
        host.aimAt(bmc);
        // The port is changed after aimAt, which points the connection at the BMC. The later aimAt
        // in the loop undoes this for the opening that is meant to succeed.
        host.connInfo->fields["port"] = closed.port();
        EXPECT_FALSE(host.keepActive());
    };
    const auto changeSettings = [&] { host.call("changeScreenInfo", 3, 4); };
    const auto refuseALogin = [&](KvmSession& next) {
        host.userInfo->fields["passwd"] = MakeString("a guess");
        // Both ends of a login must run at once, so the peer's half has its own thread. The result
        // is 1 for a refusal and 0 for success, and the right password is put back for the attempt
        // that follows.
        auto refused = std::async(std::launch::async, [&] { return next.login(); });
        EXPECT_EQ(host.checkValidUser(), 1);
        EXPECT_FALSE(refused.get());
        host.userInfo->fields["passwd"] = MakeString(bmc.settings.password);
    };
    // The flag and the future live outside the lambda because the thread outlasts it. The loop
    // ends only when the flag is cleared, so that has to come before waiting for the thread.
    std::atomic<bool> racing = false;
    std::future<void> racer;
    const auto raceTheLogin = [&](KvmSession&) {
        racing = true;
        racer = std::async(std::launch::async, [&] {
            while (racing)
                host.call("updateImage");
        });
    };
    // An empty function means that nothing special happens at that point, and the loop skips it.
    struct Way {
        const char* name;
        std::function<void()> before;           // the keepActive
        std::function<void(KvmSession&)> after; // it and before the checkValidUser that is accepted
    };
    const Way ways[] = {
        {"a second login", {}, {}},
        {"a login after an opening that failed", failAnOpening, {}},
        {"a login after a refused one", {}, refuseALogin},
        {"new settings while the opening is under way", {}, [&](KvmSession&) { changeSettings(); }},
        {"new settings after an opening that failed", [&] { failAnOpening(), changeSettings(); }, {}},
        {"requests from another thread while the login is under way", {}, raceTheLogin},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        OpenWithScreen(32, 16);
        host.call("updateImage");
        // An incremental request at this point proves that the desktop no longer owes a full one.
        // A full request later must therefore come from the new session and not be left over from
        // the old one.
        EXPECT_EQ(Sent(), Messages{UpdateRequest(true, 32, 16)});

        if (way.before)
            way.before();
        host.aimAt(bmc);
        // Connecting needs an answer from the peer, so keepActive runs in a thread while this one
        // accepts and shakes hands.
        auto connected = std::async(std::launch::async, [&] { return host.keepActive(); });
        std::unique_ptr<KvmSession> next = bmc.accept();
        next->handshake();
        ASSERT_TRUE(connected.get());
        if (way.after)
            way.after(*next);
        auto accepted = std::async(std::launch::async, [&] { return next->login(); });
        EXPECT_EQ(host.checkValidUser(), 0);
        EXPECT_TRUE(accepted.get());
        session = std::move(next);
        // On a running session this call asks incrementally, as it did above. Here it guarantees
        // that at least one request is sent before the new session has delivered any update.
        host.call("updateImage");
        racing = false;
        if (racer.valid())
            racer.get();

        const Messages sent = Sent();
        ASSERT_FALSE(sent.empty());
        // The size is still 32 x 16, kept by the desktop from the earlier session. In the racing
        // case many requests may follow, but only the first may be full.
        EXPECT_EQ(sent[0], UpdateRequest(false, 32, 16));
        for (const Bytes& later : std::span(sent).subspan(1))
            EXPECT_EQ(later, UpdateRequest(true, 32, 16));
        Deliver(Scene(32, 16, 2).update);
        EXPECT_EQ(Sent(), Messages{UpdateRequest(true, 32, 16)});
        host.call("destory");
    }
}

TEST_F(VideoLoop, SettingsInForceAreNotSentAndSoNeedNoConnection)
{
    OpenWithScreen(32, 16);
    const ClosedPort closed;
    host.aimAt(bmc);
    host.connInfo->fields["port"] = closed.port();
    ASSERT_FALSE(host.keepActive());
    // The failed opening has logged lines of its own, which would confuse the search for an error
    // code below.
    host.takeLog();

    host.call("changeScreenInfo", 0, 0); // what the Hermon updates show
    EXPECT_THAT(host.takeLog(), Not(Contains(HasSubstr("Error Code"))));
    // These values differ from the ones in force, so this time a write is attempted, and it fails
    // for want of a connection.
    host.call("changeScreenInfo", 3, 4);
    EXPECT_THAT(host.takeLog(),
                Contains("[1] [changeScreenInfo()] Error Code: -1\tReason: Write: Not open\n\n"));
}

TEST_F(VideoLoop, ANegativeSizeIsDecodedByItsMagnitudeAndAskedForInFull)
{
    OpenWithScreen(32, 16);
    const Picture picture = PhotoPicture(16, 16);

    // The sign survives everywhere but in the decoding: changeResolution hears -16, and the
    // request carries it in 16 bits, where -16 is 65536 - 16 = 0xFFF0.
    EXPECT_EQ(Deliver(KvmFrameUpdate({-16, -16, kHermonDecoderId}, EncodeHermonFrame(picture))), 0);

    EXPECT_EQ(FrameStart(16 * 16 * 4), FrameShowing(picture, SourceFormat::Rgb555));
    EXPECT_EQ(host.takeCallbacks(), (Lines{"changeResolution(-16, -16)", kWholeScreen}));
    EXPECT_EQ(Sent(), Messages{UpdateRequest(false, 0xFFF0, 0xFFF0)});
}

TEST_F(VideoLoop, AnUpdateThatCannotBeDecodedIsReadAndTheLoopGoesOn)
{
    // The limit of 6291456 bytes is tested from both sides: one byte more is refused among the
    // cases, and exactly this many is decoded at the end.
    constexpr std::size_t kDataBufferSize = 6 * 1024 * 1024;
    // A valid frame is filled up with zero bytes to the wanted length. Size must not be below that
    // of the encoded frame, or the resize would cut it.
    const auto paddedTo = [](std::size_t size, int side) {
        Bytes data = EncodeHermonFrame(PhotoPicture(side, side));
        data.resize(size);
        return KvmFrameUpdate({side, side, kHermonDecoderId}, data);
    };
    // Every row has its own size, so each announces a resolution. In the third row the length word
    // is replaced by 0x80000000, which is read as the signed value -2147483648. The last row needs
    // at least 65 * 64 * 4 = 16640 bytes where the frame buffer holds 16384.
    const struct {
        Bytes update;
        const char* resolution;
        const char* logged;
    } cases[] = {
        {KvmFrameUpdate({8, 8, kUnassignedDecoderId}, Bytes(20)), "8, 8", "mRFBDecoderPtr is NULL"},
        {KvmFrameUpdate({9, 9, kHermonDecoderId}, {}), "9, 9", "return (false) because data_len <= 0"},
        {Slice(KvmFrameUpdate({10, 10, kHermonDecoderId}, {}), 0, 20) + Hex("80000000"), "10, 10",
         "return (false) because data_len <= -2147483648"},
        {paddedTo(kDataBufferSize + 1, 16), "16, 16", "does not fit the data buffer"},
        {Scene(65, 64, 1).update, "65, 64", "does not fit the frame buffer"},
    };
    host.frame = MakeDirectBuffer(64 * 64 * 4);
    Open();

    for (const auto& row : cases) {
        SCOPED_TRACE(row.logged);
        EXPECT_EQ(Deliver(row.update), -1);
        EXPECT_EQ(host.takeCallbacks(), Lines{std::string("changeResolution(") + row.resolution + ")"});
        EXPECT_THAT(host.takeLog(), Contains(HasSubstr(row.logged)));
        // The request goes out in spite of the -1. The next row can only work if the refused
        // message was consumed to its last byte, since leftovers would be taken for a new message.
        EXPECT_EQ(Sent().size(), 1u);
    }
    EXPECT_EQ(host.frame->bytes, Bytes(64 * 64 * 4));

    EXPECT_EQ(Deliver(paddedTo(kDataBufferSize, 64)), 0);
    EXPECT_EQ(host.frame->bytes, FrameShowing(PhotoPicture(64, 64), SourceFormat::Rgb555));
}

TEST_F(VideoLoop, BuffersThatAreNotDirectHoldNothingAndInitSaysSo)
{
    // A heap buffer and a null reference have to behave alike; only the wording of the warning
    // differs.
    for (const JavaRef& buffer : {MakeHeapBuffer(4096), JavaRef()}) {
        host.frame = host.cursor = buffer;
        Open();
        host.init();
        const std::string kind = buffer ? "not a direct ByteBuffer" : "null";
        EXPECT_THAT(host.takeLog(),
                    testing::IsSupersetOf(
                        {"[3] RemoteVideo.init: the frame buffer is " + kind + ", so nothing is drawn",
                         "[3] RemoteVideo.init: the cursor buffer is " + kind + ", so no cursor is shown"}));

        EXPECT_EQ(Deliver(Scene(16, 16, 1).update), -1);
        EXPECT_EQ(Deliver(KvmCursorShape({0, 0, 1, 1}, 0, Bytes(2))), -1);

        EXPECT_THAT(host.takeLog(),
                    testing::IsSupersetOf({"[1] FrontGround == NULL", "[1] FrameBuffer == NULL"}));
        host.call("destory");
    }

    // A later init can make up for them.
    Open();
    Deliver(Scene(16, 16, 1).update);
    // The frame buffer was null until now, so this init takes the new one. That differs from an
    // init after a usable first frame buffer, which goes on using the first.
    host.frame = MakeDirectBuffer(16 * 16 * 4);
    host.init();
    EXPECT_EQ(Deliver(Scene(16, 16, 2).update), 0);
    EXPECT_EQ(host.frame->bytes, Scene(16, 16, 2).pixels);
}

TEST_F(VideoLoop, GettersShowWhatTheDecoderFoundInTheStream)
{
    Open();
    // The 5 given to the encoder comes back as the screen level, and kAst420 is reported as 422.
    // Both values are read from the stream, as no settings were sent by the client.
    Deliver(KvmFrameUpdate({16, 16, kAstDecoderId}, EncodeAst(PhotoPicture(16, 16), {kAst420, 5, 3})));

    EXPECT_EQ(host.call<jint>("getScreenLevel"), 5);
    EXPECT_EQ(host.call<jint>("getScreenMode"), 422);
    EXPECT_EQ(host.call<jint>("getScreenEncMode"), 0);
    EXPECT_EQ(host.call<JavaRef>("getScreenEncKey")->text(), "");
}

TEST_F(VideoLoop, ARefusedSessionReachesTheErrorHandlerWhoeverDecodesIt)
{
    OpenWithScreen(16, 16);
    EXPECT_EQ(Deliver(SessionRefusal()), -1);
    EXPECT_EQ(host.takeCallbacks(), Lines{"errorHandler(-3)"});

    // With a cursor shown, the decode is deferred, and a getter comes to it first.
    Deliver(KvmCursorShape({0, 0, 1, 1}, 0, Bytes(2)));
    Deliver(SessionRefusal(2));
    // The getter has to decode the waiting message to answer, and so it is the one to find the
    // refusal. It returns -1 and logs the code -3, and getDecodeImage still has to bring that code
    // to Java, exactly once.
    EXPECT_EQ(host.call<jint>("getScreenLevel"), -1);
    EXPECT_THAT(host.takeLog(), Contains(HasSubstr("[getScreenLevel()] Error Code: -3")));
    EXPECT_EQ(host.call<jint>("getDecodeImage", -1), -1);
    EXPECT_EQ(host.takeCallbacks(), Lines{"errorHandler(-3)"});

    // The stream stays in step after a refusal, so a further update is read as usual.
    EXPECT_EQ(Deliver(Scene(16, 16, 2).update), 0);
}

class Cursor : public VideoLoop {
protected:
    // The header has five big-endian words of 4 bytes: quick-cursor mode, x, y, width and height.
    // The pixels follow from byte 20.
    Bytes CursorHeader() const { return Slice(host.cursor->bytes, 0, 20); }
};

TEST_F(Cursor, WhileOneIsShownGetDecodeImageCompletesTheCycle)
{
    OpenWithScreen(32, 16);

    EXPECT_EQ(Deliver(KvmCursorShape({5, 6, 2, 3}, 0, Bytes(12))), 4);
    EXPECT_EQ(CursorHeader(), Be32(0) + Be32(5) + Be32(6) + Be32(2) + Be32(3));
    EXPECT_EQ(Deliver(KvmKeepAlive()), 22);
    EXPECT_EQ(Deliver(KvmCursorMove({7, 8, 3, 2})), 4);
    EXPECT_EQ(CursorHeader(), Be32(0) + Be32(7) + Be32(8) + Be32(3) + Be32(2));
    // The cycle returns 0 but stops short: no resolution, no bounds and no request until
    // getDecodeImage is called, even though the size of the screen has changed.
    EXPECT_EQ(Deliver(Scene(48, 16, 2).update), 0);
    EXPECT_THAT(host.takeCallbacks(), IsEmpty());
    EXPECT_THAT(Sent(), IsEmpty());

    EXPECT_EQ(host.call<jint>("getDecodeImage", 0), 0);
    EXPECT_EQ(host.takeCallbacks(), (Lines{"changeResolution(48, 16)", kWholeScreen}));
    EXPECT_EQ(Sent(), Messages{UpdateRequest(true, 48, 16)});
}

// How Java knows that a cycle waits for getDecodeImage: the cursor buffer's width word is not 0.
TEST_F(Cursor, ItsWidthTellsJavaWhetherACycleWaitsForGetDecodeImage)
{
    // The width is the fourth word, after mode, x and y, and so starts at byte 12.
    const auto width = [&] { return BigEndianAt(host.cursor->bytes, 12, 4); };
    OpenWithScreen(32, 16);
    EXPECT_EQ(Deliver(Scene(32, 16, 2).update), 0);
    EXPECT_EQ(width(), 0u);
    EXPECT_EQ(host.takeCallbacks(), Lines{kWholeScreen});

    EXPECT_EQ(Deliver(KvmCursorShape({5, 6, 2, 3}, 0, Bytes(12))), 4);
    EXPECT_EQ(Deliver(Scene(32, 16, 3).update), 0);
    EXPECT_EQ(width(), 2u);
    EXPECT_THAT(host.takeCallbacks(), IsEmpty());
    EXPECT_EQ(host.call<jint>("getDecodeImage", 0), 0);
    EXPECT_EQ(host.takeCallbacks(), Lines{kWholeScreen});

    // Entering quick-cursor mode forgets the shape: the cycle runs to its end, and says so.
    EXPECT_EQ(Deliver(Scene(32, 16, 4, kQuick).update), -1);
    EXPECT_EQ(host.takeCallbacks(), Lines{kWholeScreen});
    // The whole header is cleared, the mode word included, although the update has just switched
    // the mode on.
    EXPECT_EQ(CursorHeader(), Bytes(20, 0));
}

TEST_F(Cursor, QuickCursorModeAsksForTheCursorAndDefersDecodes)
{
    OpenWithScreen(32, 16);
    const Bytes request = UpdateRequest(true, 32, 16);
    const Bytes shape = KvmCursorShape({5, 6, 2, 3}, 0, Bytes(12));
    const Scene first(32, 16, 2, kQuick);
    const Scene second(32, 16, 3, kQuick);
    Deliver(shape);

    // Entering the mode forgets the shape, so this cycle runs to its end.
    EXPECT_EQ(Deliver(first.update), -1);
    EXPECT_EQ(host.takeCallbacks(), Lines{kWholeScreen});
    // The ordinary request comes first and the request for the cursor after it.
    EXPECT_EQ(Sent(), (Messages{request, kCursorPositionRequest}));

    EXPECT_EQ(Deliver(shape), 4);
    EXPECT_EQ(host.takeCallbacks(), Lines{"getQuickCursorUpdate()"});
    EXPECT_EQ(Sent(), Messages{kCursorPositionRequest});

    EXPECT_EQ(Deliver(second.update), -1);
    // The frame still shows the first scene although the second has been read. Only getDecodeImage
    // paints it, and the callback and the request come with that call too.
    EXPECT_EQ(FrameStart(first.pixels.size()), first.pixels);
    EXPECT_EQ(host.call<jint>("getDecodeImage", -1), -1);
    EXPECT_EQ(FrameStart(second.pixels.size()), second.pixels);
    EXPECT_EQ(host.takeCallbacks(), Lines{kWholeScreen});
    EXPECT_EQ(Sent(), Messages{request});
}

TEST_F(Cursor, ADeferredUpdateIsPaintedByAGetterOrBeforeTheNextIsRead)
{
    // With this value an update waits while a cursor is shown, and the quick-cursor requests that
    // kQuick brings are not expected.
    constexpr std::uint32_t kDeferOnly = 2;
    OpenWithScreen(32, 16);
    Deliver(KvmCursorShape({0, 0, 1, 1}, 0, Bytes(2)));

    Deliver(TileUpdate(32, 16, {{0, 0}}, kDeferOnly));
    Deliver(KvmCursorMove({1, 1, 1, 1}));
    Deliver(TileUpdate(32, 16, {{1, 0}}, kDeferOnly));
    host.call<jint>("getScreenMode");

    // The screen is exactly two tiles wide. The left one had to be painted before the second
    // update was read, the right one by getScreenMode; if either were lost, its half would still
    // show the opening scene.
    EXPECT_EQ(FrameStart(32 * 16 * 4), FrameShowing(PhotoPicture(32, 16), SourceFormat::Rgb555));
    // Painting through a getter is not the end of a cycle: the callbacks and the request still
    // wait for getDecodeImage.
    EXPECT_THAT(host.takeCallbacks(), IsEmpty());
    EXPECT_THAT(Sent(), IsEmpty());
}

TEST_F(Cursor, IsBlendedOverThePixelsUnderItInTheDecodersRows)
{
    constexpr std::size_t kRowPixels = 24; // 20, rounded up to whole blocks
    const Bytes transparent = Le16(0x8000);
    const Bytes white = Le16(0x0FFF);
    // Rows in the buffer are 24 pixels apart although the screen is 20 wide. Pixel (18, 9) is
    // number 9 * 24 + 18 = 234, so its colour starts at byte 234 * 4 + 1 = 937. The byte in front
    // is replaced by 0, as the cursor buffer is expected to have it.
    const auto colourAt = [&](std::size_t x, std::size_t y) {
        return Bytes(1) + Slice(host.frame->bytes, (y * kRowPixels + x) * 4 + 1, 3);
    };
    Open();
    Deliver(KvmFrameUpdate({20, 16, kAstDecoderId, kQuick}, EncodeAst(PhotoPicture(20, 16))));

    Deliver(KvmCursorShape({18, 9, 2, 2}, 0, transparent + white + white + transparent));

    // Transparent pixels take the colour of the frame under them. White keeps its 4 bits per
    // channel in the upper half of the byte, so F becomes F0.
    const Bytes blended = colourAt(18, 9) + Hex("00f0f0f0 00f0f0f0") + colourAt(19, 10);
    EXPECT_EQ(CursorHeader(), Be32(kQuick) + Be32(18) + Be32(9) + Be32(2) + Be32(2));
    EXPECT_EQ(Slice(host.cursor->bytes, 20, 16), blended);

    // Outside the screen nothing is read from the frame.
    for (const std::uint32_t x : {19u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        EXPECT_EQ(Deliver(KvmCursorMove({x, 0, 2, 2})), 4);
        EXPECT_EQ(Slice(host.cursor->bytes, 20, 16), blended);
    }
}

TEST_F(Cursor, OneThatIsTooLargeIsNotShown)
{
    const auto shape = [](std::uint32_t width, std::uint32_t height) {
        return KvmCursorShape({0, 0, width, height}, 1, Bytes(width * height * 2, 0xFF));
    };
    // The rows depend on their order, because a move reuses the latest shape. At most 4096 pixels
    // are shown, so 64 x 64 and 4096 x 1 pass and 4097 x 1 does not. The product of two 0xFFFFFFFF
    // would wrap to 1 in 32 bits and must not slip through. A 2 x 2 cursor needs 20 + 2 * 2 * 4 =
    // 36 bytes, hence the pair of capacities around that.
    const struct {
        std::size_t capacity;
        Bytes message;
        bool shown;
    } cases[] = {
        {TelmirHost::kCursorCapacity, shape(64, 64), true},
        {100000, KvmCursorMove({0, 0, 4097, 1}), false},
        {100000, KvmCursorMove({0, 0, 0x10001, 0x10000}), false},
        {100000, KvmCursorMove({0, 0, 0xFFFFFFFF, 0xFFFFFFFF}), false},
        {100000, KvmCursorMove({0, 0, 0, 5}), false},
        {100000, KvmCursorMove({0, 0, 4096, 1}), true},
        {100000, shape(4097, 1), false},
        {100000, KvmCursorMove({0, 0, 2, 2}), false}, // the dropped shape took the earlier one with it
        {20 + 16, shape(2, 2), true},
        {20 + 15, shape(2, 2), false},
        {3, shape(2, 2), false},
    };
    Open();
    Deliver(KvmFrameUpdate({64, 64, kAstDecoderId, kQuick}, EncodeAst(PhotoPicture(64, 64))));
    for (const auto& row : cases) {
        SCOPED_TRACE(&row - cases);
        host.cursor = MakeDirectBuffer(row.capacity);
        // The filling makes sure that a mode word of 0 was really written and is not just the
        // state of a fresh buffer. The init that follows hands the new buffer over and keeps the
        // shape, which the moves rely on.
        std::ranges::fill(host.cursor->bytes, 0xEE);
        host.init();

        EXPECT_EQ(Deliver(row.message), row.shown ? 4 : -1);

        // A buffer of 3 bytes has no room for even the first word, so there is nothing to read
        // back.
        if (row.capacity >= 4) {
            EXPECT_EQ(BigEndianAt(host.cursor->bytes, 0, 4), row.shown ? kQuick : 0);
        }
    }
}

} // namespace
