// Recording the frame updates to a file, and playing such a file in place of the network.
#include "tests/Telmir/Console/ConsoleFixture.h"
#include "tests/support/AstEncoder.h"
#include "tests/support/TileEncoders.h"

#include <future>
#include <random>

namespace {

ON_BOTH_TRANSPORTS(Recording);

TEST_P(Recording, IsExactlyTheUpdatesReceivedAndPlaysBackToTheSamePixels)
{
    constexpr char kName[] = "\xc3\xa9\xe7\x94\xbb\xf0\x9f\x98\x80.rec";
    Open(GetParam());
    Deliver(scenes[0].update);
    Sent();

    BeginRecording(kName);
    EXPECT_EQ(Sent(), Messages{UpdateRequest(false, 64, 64)});
    for (const Bytes& message :
         {scenes[1].update, KvmKeepAlive(), KvmCursorMove({1, 2, 3, 4}), scenes[2].update})
        Deliver(message);
    EndRecordingWith(scenes[3]);
    Deliver(scenes[0].update);
    Sent();
    EXPECT_EQ(ReadWholeFile(folder / kName),
              Opening() + scenes[1].update + scenes[2].update + scenes[3].update);

    ASSERT_TRUE(Ask("screenRecordingLoad", kName));
    EXPECT_THAT(Play(), IsEmpty()) << "the opening";
    for (const Scene& scene : std::span(scenes).subspan(1)) {
        EXPECT_EQ(Play(), Lines{"addClipBounds(-1, -1, 16, 16)"});
        EXPECT_EQ(FrameStart(scene.pixels.size()), scene.pixels);
    }
    EXPECT_EQ(Play(), Lines{"errorHandler(-4)"});
    EXPECT_THAT(host.takeLog(), Contains("[1] [runImage2()] Error Code: -4\tReason: Read: File closed\n\n"));
    EXPECT_EQ(Play(), Lines{"errorHandler(-5)"});

    EXPECT_TRUE(Ask("screenRecordingStop"));
    Play();
    Play();
    EXPECT_EQ(FrameStart(scenes[1].pixels.size()), scenes[1].pixels);
    EXPECT_THAT(Sent(), IsEmpty());

    EXPECT_TRUE(Ask("screenRecordingUnload"));
    EXPECT_EQ(Deliver(scenes[0].update), 0);
    EXPECT_EQ(FrameStart(scenes[0].pixels.size()), scenes[0].pixels);
}

TEST_P(Recording, LeavesOutAnUpdateThatWasCutShortAndGoesOnWithTheNextConnection)
{
    Open(GetParam());
    BeginRecording("a.rec");
    Deliver(scenes[1].update);
    Deliver(SessionRefusal()); // It fails, but only after it has come whole.
    Sent();
    session->send(Slice(scenes[2].update, 0, scenes[2].update.size() - 1));
    session->peer().close();
    EXPECT_EQ(Play(), Lines{"errorHandler(-1)"});

    host.call("destory");
    EXPECT_EQ(ReadWholeFile("a.rec"), Opening() + scenes[1].update + SessionRefusal());

    Open(GetParam());
    Deliver(scenes[0].update);
    EXPECT_EQ(Sent(), Messages{UpdateRequest(false, 64, 64)});
    const Scene small(16, 16, 5);
    EndRecordingWith(small);
    EXPECT_EQ(ReadWholeFile("a.rec"),
              Opening() + scenes[1].update + SessionRefusal() + Opening() + small.update)
        << "each connection's part opens afresh";
}

// A recording that goes on with the next connection can be stopped at any moment until that connection's
// part opens. Its file is closed by the next connection's login at the latest, with all of the first
// connection's part, and another recording can begin before that connection's first update.
TEST_F(Playback, ARecordingBetweenTwoConnectionsCanBeStoppedAndKeepsAllOfTheFirstsPart)
{
    enum class Moment { AfterTheFailure, AfterDestory, AfterTheNextLogin };
    for (const Moment moment : {Moment::AfterTheFailure, Moment::AfterDestory, Moment::AfterTheNextLogin}) {
        SCOPED_TRACE(static_cast<int>(moment));
        const auto stopAt = [&](Moment now) {
            if (moment == now) {
                EXPECT_TRUE(Ask("screenRecordingStopCapture"));
            }
        };
        Open();
        BeginRecording("a.rec");
        Deliver(scenes[1].update);
        session->peer().close();
        EXPECT_EQ(Play(), Lines{"errorHandler(-1)"});
        stopAt(Moment::AfterTheFailure);
        host.call("destory");
        stopAt(Moment::AfterDestory);
        Open();
        stopAt(Moment::AfterTheNextLogin);

        EXPECT_TRUE(Ask("screenRecordingStartCapture", "b.rec")) << "the first recording has ended";
        Deliver(scenes[2].update);
        EndRecordingWith(scenes[3]);
        EXPECT_EQ(ReadWholeFile("a.rec"), Opening() + scenes[1].update) << "the next connection is not in it";
        EXPECT_EQ(ReadWholeFile("b.rec"), Opening() + scenes[3].update);
        host.call("destory");
    }
    Open();
}

TEST_F(Playback, AddsNothingToARunningRecording)
{
    WriteWholeFile("old.rec", scenes[3].update);
    Open();
    BeginRecording("new.rec");

    Ask("screenRecordingLoad", "old.rec");
    Play();
    Ask("screenRecordingUnload");
    EndRecordingWith(scenes[1]);

    EXPECT_EQ(ReadWholeFile("new.rec"), Opening() + scenes[1].update);
}

TEST_F(Playback, AFileThatEndsAnywhereInsideAMessageIsDamaged)
{
    const Bytes update = Scene(2, 1, 1).update;
    Open();
    for (std::size_t size = 0; size < update.size(); ++size) {
        WriteWholeFile("cut.rec", Slice(update, 0, size));
        Ask("screenRecordingLoad", "cut.rec");
        EXPECT_EQ(Play(), Lines{size == 0 ? "errorHandler(-4)" : "errorHandler(-5)"}) << size << " bytes";
        Ask("screenRecordingUnload");
    }
}

TEST_F(Playback, AFileHoldsFrameUpdatesOnlyAndNothingElseInItReachesTheSession)
{
    const Bytes foreign[] = {
        KvmKeyboardInfo(0, 0, Bytes(16)),
        KvmMouseInfo(0, 1, 0),
        KvmPrivilegeInfo(1, 4, "hi"),
        KvmLanguage(1, 2, 3),
        KvmCursorShape({0, 0, 1, 1}, 0, Bytes(2)),
        KvmKeepAlive(),
        Hex("36"),
    };
    Open();
    Deliver(KvmKeyboardInfo(2, 0, Bytes(16, 1)));
    Deliver(KvmMouseInfo(0, 2, 1));
    Deliver(scenes[0].update);
    Sent();
    host.takeCallbacks();

    for (const Bytes& message : foreign) {
        SCOPED_TRACE(int{message[0]});
        WriteWholeFile("a.rec", message + scenes[1].update);
        ASSERT_TRUE(Ask("screenRecordingLoad", "a.rec"));

        EXPECT_EQ(Play(), Lines{"errorHandler(-5)"});
        EXPECT_THAT(host.takeLog(), Contains(HasSubstr("Reason: Read: File maybe corrupted\n")));
        EXPECT_EQ(Play(), Lines{"errorHandler(-5)"}) << "the rest of the file is not to be trusted either";
        EXPECT_TRUE(Ask("screenRecordingStop"));
        EXPECT_EQ(Play(), Lines{"errorHandler(-5)"});
        EXPECT_TRUE(Ask("screenRecordingUnload"));
    }

    EXPECT_EQ(FrameStart(scenes[0].pixels.size()), scenes[0].pixels);
    EXPECT_EQ(host.call<jint>("getPowerStatus"), 1);
    EXPECT_EQ(host.call<jint>("getMouseMode"), 2);
    host.call("keyboardAction", 0, 4, 0, 1);
    host.call("setScreenUILang", 1, 2, 3);
    const Messages sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(Slice(sent[0], 0, 2), Hex("0401")) << "the key is still encrypted";
    EXPECT_EQ(sent[1], Hex("3d 00000001 00000003"));
    EXPECT_EQ(Deliver(scenes[2].update), 0);
    EXPECT_EQ(host.takeCallbacks(), Lines{"addClipBounds(-1, -1, 16, 16)"}) << "no cursor is shown";
}

// The BMC answers only what it is asked for, and is asked for nothing while a recording plays. So after an
// unload, whoever made it and whenever, the first cycle on the network must ask for the whole screen before
// it waits: the frame shows the recording.
TEST_F(Playback, AnUnloadMakesTheNextCycleAskForTheWholeScreenBeforeItWaits)
{
    const auto unloadOnAnotherThread = [&] {
        EXPECT_TRUE(std::async(std::launch::async, [&] { return Ask("screenRecordingUnload"); }).get());
    };
    // Unloads once, from the callback or the log line that shows the moment.
    const auto unloadWithin = [&](const char* method, const char* signature, const char* line = "") {
        auto done = std::make_shared<bool>(false);
        host.viewerClass->method(method, signature, [=, this](const JavaCall& call) {
            if (!*done && (!*line || call.arguments[0].object->elements[1]->text().starts_with(line))) {
                *done = true;
                unloadOnAnotherThread();
            }
            return JavaValue();
        });
    };
    const std::pair<const char*, std::function<void()>> moments[] = {
        {"by the video thread, after the end of the file",
         [&] {
             Play(), Play();
             EXPECT_TRUE(Ask("screenRecordingUnload"));
         }},
        {"while the end of the file is reported",
         [&] { unloadWithin("errorHandler", "(I)V"), Play(), Play(); }},
        {"after a played update, by another thread", [&] { Play(), unloadOnAnotherThread(); }},
        {"while a played update is read",
         [&] { unloadWithin("dbgPrint", "([Ljava/lang/Object;)V", "ScreenDecode()"), Play(); }},
        {"while a played update is reported", [&] { unloadWithin("addClipBounds", "(IIII)V"), Play(); }},
        {"before anything has been played", unloadOnAnotherThread},
    };
    WriteWholeFile("a.rec", scenes[1].update);
    for (const auto& [moment, unload] : moments) {
        SCOPED_TRACE(moment);
        Open();
        Deliver(scenes[0].update);
        Sent(); // The request for the next update has gone, and the BMC has nothing to send.

        ASSERT_TRUE(Ask("screenRecordingLoad", "a.rec"));
        unload();
        auto cycle = std::async(std::launch::async, [&] { return host.call<jint>("runImage"); });
        Bytes first;
        EXPECT_NO_THROW(first = session->nextMessage(std::chrono::seconds(10)));
        session->send(scenes[2].update);

        EXPECT_EQ(first, UpdateRequest(false, 64, 64));
        EXPECT_EQ(cycle.get(), 0);
        EXPECT_EQ(FrameStart(scenes[2].pixels.size()), scenes[2].pixels);
        EXPECT_EQ(Sent(), Messages{UpdateRequest(true, 64, 64)});
        host.call("destory");
    }
}

// An unload between two cycles, and one in the middle of a played update, after which that cycle asks the
// BMC.
TEST_F(Playback, RequestsAskForTheBmcsScreenWhateverSizeWasPlayed)
{
    WriteWholeFile("a.rec", Scene(48, 40, 5).update);
    Open();
    Deliver(scenes[0].update);
    Sent();
    for (const bool midway : {false, true}) {
        SCOPED_TRACE(midway ? "unloaded in the middle of the update" : "unloaded between cycles");
        bool unloadMidway = midway;
        host.viewerClass->method("dbgPrint", "([Ljava/lang/Object;)V", [&](const JavaCall& call) {
            const std::string& line = call.arguments[0].object->elements[1]->text();
            if (line.starts_with("ScreenDecode()") && std::exchange(unloadMidway, false)) {
                EXPECT_TRUE(
                    std::async(std::launch::async, [&] { return Ask("screenRecordingUnload"); }).get());
            }
            return JavaValue();
        });
        ASSERT_TRUE(Ask("screenRecordingLoad", "a.rec"));
        EXPECT_THAT(Play(), Contains("changeResolution(48, 40)"));
        if (!midway) {
            ASSERT_TRUE(Ask("screenRecordingUnload"));
        }
        host.call("updateImage");
        Deliver(scenes[1].update);

        const Messages sent = Sent();
        ASSERT_THAT(sent, Not(IsEmpty()));
        for (const Bytes& request : sent)
            EXPECT_EQ(Slice(request, 2, 8), Be16(0) + Be16(0) + Be16(64) + Be16(64));
    }
}

TEST_F(Playback, LeavesTheLiveCursorAndTheCountOfOutstandingRequestsAsTheyWere)
{
    const Scene quick(64, 64, 5, 1);
    WriteWholeFile("a.rec", quick.update + quick.update);
    Open();
    Deliver(scenes[0].update);
    Deliver(KvmCursorShape({0, 0, 1, 1}, 0, Bytes(2)));
    Sent();
    const jint outstanding = host.call<jint>("getFrameBufferTxRxCount");

    ASSERT_TRUE(Ask("screenRecordingLoad", "a.rec"));
    Play();
    Play();
    ASSERT_TRUE(Ask("screenRecordingUnload"));
    EXPECT_EQ(host.call<jint>("getFrameBufferTxRxCount"), outstanding);

    EXPECT_EQ(Deliver(scenes[1].update), 0);
    EXPECT_THAT(host.takeCallbacks(), IsEmpty()) << "the cycle should stop at the cursor";
    EXPECT_EQ(host.call<jint>("getDecodeImage", 0), 0);
    EXPECT_EQ(Sent(), (Messages{UpdateRequest(false, 64, 64), UpdateRequest(true, 64, 64)}))
        << "nothing asks where a quick cursor is";
}

TEST_F(Playback, IgnoresTheCursorUntilItsEndAndAgainAfterSetReplayRecord)
{
    WriteWholeFile("a.rec", scenes[0].update + scenes[1].update);
    Open();
    Deliver(KvmCursorShape({0, 0, 1, 1}, 0, Bytes(2)));
    Ask("screenRecordingLoad", "a.rec");

    EXPECT_THAT(Play(), Not(IsEmpty()));
    Play();
    EXPECT_EQ(Play(), Lines{"errorHandler(-4)"});

    Ask("screenRecordingStop");
    EXPECT_THAT(Play(), IsEmpty()) << "the cycle should stop at the cursor";
    EXPECT_TRUE(Ask("setReplayRecord"));
    EXPECT_THAT(Play(), Not(IsEmpty()));
}

TEST_F(Playback, AnUnloadInTheMiddleOfAMessageLetsItBeReadToItsEnd)
{
    WriteWholeFile("a.rec", scenes[0].update);
    Open();
    host.viewerClass->method("dbgPrint", "([Ljava/lang/Object;)V", [&](const JavaCall& call) {
        if (call.arguments[0].object->elements[1]->text().starts_with("ScreenDecode()")) {
            EXPECT_TRUE(std::async(std::launch::async, [&] { return Ask("screenRecordingUnload"); }).get());
        }
        return JavaValue();
    });
    Ask("screenRecordingLoad", "a.rec");

    EXPECT_EQ(host.call<jint>("runImage"), 0);

    EXPECT_EQ(FrameStart(scenes[0].pixels.size()), scenes[0].pixels);
    EXPECT_TRUE(std::filesystem::remove("a.rec")); // Windows refuses while the file is open.
}

TEST_F(Playback, ALoginAfterwardsReadsTheNetwork)
{
    WriteWholeFile("a.rec", scenes[0].update);
    host.aimAt(bmc);
    host.userInfo->fields["passwd"] = MakeString("a guess");
    session = host.logIn(bmc).session;
    host.init();
    Ask("screenRecordingLoad", "a.rec");
    Play();
    Ask("screenRecordingUnload");

    host.userInfo->fields["passwd"] = MakeString(bmc.settings.password);
    auto accepted = std::async(std::launch::async, [&] { return session->login(); });

    EXPECT_EQ(host.checkValidUser(), 0);
    EXPECT_TRUE(accepted.get());
}

TEST_F(Playback, RequestsOutOfTurnAndUnusablePathsAreRefused)
{
    const std::string longest(63, 'x');
    Open();
    for (const std::string& path :
         {longest + 'x', std::string("a\0b", 3), std::string("no/such"), std::string(), std::string(".")}) {
        EXPECT_FALSE(Ask("screenRecordingStartCapture", path));
        EXPECT_FALSE(Ask("screenRecordingLoad", path));
    }
    EXPECT_FALSE(host.call<jboolean>("screenRecordingStartCapture", JavaRef()));
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
    EXPECT_FALSE(Ask("screenRecordingStopCapture"));
    EXPECT_FALSE(Ask("screenRecordingUnload"));

    EXPECT_TRUE(Ask("screenRecordingStartCapture", longest));
    EXPECT_FALSE(Ask("screenRecordingStartCapture", "b.rec"));
    EXPECT_FALSE(Ask("screenRecordingStopCapture")) << "it has not begun";
    Deliver(scenes[0].update);
    EXPECT_FALSE(Ask("screenRecordingStartCapture", longest)) << "it is running";
    EndRecordingWith(scenes[1]);
    EXPECT_EQ(ReadWholeFile(longest), Opening() + scenes[1].update)
        << "a start that is refused leaves the file alone";

    EXPECT_TRUE(Ask("screenRecordingLoad", longest));
    EXPECT_FALSE(Ask("screenRecordingLoad", longest));
    EXPECT_TRUE(Ask("screenRecordingUnload"));
}

// Whole frames of every family, for a live session and for the files that it plays.
struct Family {
    const char* name;
    std::uint32_t id;
    Bytes (*encode)(const Picture&);
};

constexpr std::uint8_t kNoAstSelector = 12;

const Family kFamilies[] = {
    {"AST", kAstDecoderId, [](const Picture& picture) { return EncodeAst(picture); }},
    {"Hermon", kHermonDecoderId, [](const Picture& picture) { return EncodeHermonFrame(picture); }},
    {"Yarkon", kYarkonDecoderId,
     [](const Picture& picture) {
         return EncodeYarkon(YarkonRawTiles(picture, EveryTile(picture, 16)), kYarkonWholeScreen);
     }},
    {"Pilot3", kPilot3DecoderId,
     [](const Picture& picture) { return EncodePilot3Screen(picture, SourceFormat::Rgb565); }},
    // A stream header whose selectors name no table leaves the blocks to the tables that were named last.
    {"AST of the tables named last", kAstDecoderId,
     [](const Picture& picture) {
         Bytes data = EncodeAst(picture);
         data[0] = data[1] = kNoAstSelector;
         return data;
     }},
};

constexpr int kLiveSide = 32;

Bytes WholeFrame(const Family& family, int width, int height, std::uint32_t quickCursorMode = 0)
{
    return KvmFrameUpdate({width, height, family.id, quickCursorMode},
                          family.encode(PhotoPicture(width, height)));
}

// A file of one update, and the errors that Java hears while it plays to its end.
struct PlayedFile {
    std::string name;
    Bytes bytes;
    Lines heard;
};

std::vector<PlayedFile> FilesToPlay()
{
    const Lines ended{"errorHandler(-4)"};
    const Lines damaged{"errorHandler(-5)", "errorHandler(-5)"};
    std::vector<PlayedFile> files;
    for (const Family& family : kFamilies) {
        // Half of them show a screen of another size.
        const int width = family.id % 2 ? 48 : kLiveSide;
        files.push_back(
            {std::string("a whole frame of ") + family.name, WholeFrame(family, width, 40), ended});
        files.push_back({std::string("damaged ") + family.name,
                         KvmFrameUpdate({48, 40, family.id}, RandomBytes(90, 1)), ended});
    }
    const Family& hermon = kFamilies[1];
    const Family& yarkon = kFamilies[2];
    files.push_back({"a Hermon frame in quick-cursor mode", WholeFrame(hermon, 48, 40, 1), ended});
    files.push_back({"an empty AST update", KvmFrameUpdate({40, 24, kAstDecoderId}, {}), ended});
    files.push_back(
        {"an AST frame of other tables",
         KvmFrameUpdate({48, 40, kAstDecoderId}, EncodeAst(PhotoPicture(48, 40), {kAst444, 0, 0})), ended});
    files.push_back({"an AST update of the family that is not supported",
                     KvmFrameUpdate({48, 40, kAstDecoderId + 1}, EncodeAst(PhotoPicture(48, 40))), ended});
    files.push_back(
        {"an update of no family", KvmFrameUpdate({48, 40, kUnassignedDecoderId}, Bytes(20)), ended});
    files.push_back({"a Hermon refusal of a second session", WholeFrame(hermon, 1, 1), damaged});
    files.push_back({"a Yarkon refusal of a second session", WholeFrame(yarkon, 1, 1), damaged});
    return files;
}

// What Java and the BMC see of a live session.
struct Observed {
    std::vector<int> results;
    Lines heard; // changeResolution apart, which tells Java of the played frames too
    std::string size;
    Bytes frame;
    std::vector<jint> getters;
    Messages sent;
};

class PlayedFiles : public Playback {
protected:
    // The live session has two updates, and plays the file before its first or after it. An empty file
    // holds nothing, so what the session shows after one is what every file must leave it showing.
    Observed Observe(const Family& live, bool playFirst, const PlayedFile& file)
    {
        Observed observed;
        Open();
        const Bytes update = WholeFrame(live, kLiveSide, kLiveSide);
        const auto deliver = [&] {
            observed.results.push_back(Deliver(update));
            for (const std::string& line : host.takeCallbacks())
                (line.starts_with("changeResolution") ? observed.size : observed.heard.emplace_back()) = line;
        };
        if (!playFirst)
            deliver();
        WriteWholeFile("played.rec", file.bytes);
        EXPECT_TRUE(Ask("screenRecordingLoad", "played.rec"));
        Lines heard;
        for (int cycle = 0; cycle < 2; ++cycle)
            for (const std::string& line : Play())
                if (line.starts_with("errorHandler"))
                    heard.push_back(line);
        EXPECT_EQ(heard, file.heard);
        EXPECT_TRUE(Ask("screenRecordingUnload"));
        deliver();
        deliver();

        // The first byte of a pixel carries no colour, and not every decoder writes it.
        observed.frame = FrameStart(kLiveSide * kLiveSide * 4);
        for (std::size_t pixel = 0; pixel < observed.frame.size(); pixel += 4)
            observed.frame[pixel] = 0;
        for (const char* getter : {"getScreenLevel", "getScreenMode", "getScreenEncMode", "getPlatVer",
                                   "getFrameBufferTxRxCount", "getNetRxBW"})
            observed.getters.push_back(host.call<jint>(getter));
        observed.sent = Sent();
        host.call("destory");
        return observed;
    }
};

TEST_F(PlayedFiles, ChangeNothingOfTheLiveSessionAndItsDecoder)
{
    const std::vector<PlayedFile> files = FilesToPlay();
    const PlayedFile nothing{"nothing", {}, {"errorHandler(-4)", "errorHandler(-5)"}};
    // The size of the next request outlives a session, so each session here follows one that showed the
    // live screen.
    Observe(kFamilies[0], false, nothing);
    for (const Family& live : kFamilies)
        for (const bool playFirst : {true, false}) {
            const Observed expected = Observe(live, playFirst, nothing);
            ASSERT_EQ(expected.results, (std::vector<int>(playFirst ? 2 : 3, 0))) << live.name;
            for (const PlayedFile& file : files) {
                SCOPED_TRACE(std::string(live.name) + " session, " + file.name + " played " +
                             (playFirst ? "before its first update" : "after its first update"));
                const Observed observed = Observe(live, playFirst, file);
                EXPECT_EQ(observed.results, expected.results);
                EXPECT_EQ(observed.heard, expected.heard);
                EXPECT_EQ(observed.size, expected.size);
                EXPECT_TRUE(observed.frame == expected.frame) << "the frame differs";
                EXPECT_EQ(observed.getters, expected.getters);
                EXPECT_EQ(observed.sent, expected.sent);
            }
        }
    Open();
}

// Updates that lean on what the updates before them left in the decoder, and those before them.
struct LeaningRecording {
    const char* name;
    std::vector<Bytes> before;
    std::vector<Bytes> recorded;
};

std::vector<LeaningRecording> LeaningRecordings()
{
    constexpr std::uint16_t kNoMode = 0;
    const Picture photo = PhotoPicture(kLiveSide, kLiveSide);
    const Picture desktop = DesktopPicture(kLiveSide, kLiveSide);
    const auto ast = [](const Bytes& data) {
        return KvmFrameUpdate({kLiveSide, kLiveSide, kAstDecoderId}, data);
    };
    const auto pilot3 = [](Pilot3Header header, const Bytes& body) {
        return KvmFrameUpdate({kLiveSide, kLiveSide, kPilot3DecoderId}, WrapPilot3(header, body));
    };
    const AstHeader tables2{kAst444, 2, 2};
    const AstHeader tables2And5{kAst444, 2, 5};
    return {
        {"updates that name no tables after tables 2",
         {ast(EncodeAst(photo, tables2))},
         {ast(EncodeAst(desktop, tables2, {kAst444, kNoAstSelector, kNoAstSelector})),
          ast(EncodeAst(photo, tables2, {kAst444, kNoAstSelector, kNoAstSelector}))}},
        {"updates of no mode after 4:2:0",
         {ast(EncodeAst(photo, {kAst420, 7, 7}))},
         {ast(EncodeAst(desktop, {kAst420, 7, 7}, {kNoMode, 7, 7})),
          ast(EncodeAst(photo, {kAst420, 7, 7}, {kNoMode, 7, 7}))}},
        {"a chrominance selector that the tables have not followed",
         {ast(EncodeAst(photo, tables2)), ast(EncodeAst(desktop, tables2, {kNoMode, 2, 5}))},
         {ast(EncodeAst(photo, {kAst444, 3, 5}, {kAst444, 3, kNoAstSelector}))}},
        {"a luminance selector beyond the tables, repeated",
         {ast(EncodeAst(photo, tables2)), ast(EncodeAst(desktop, tables2And5, {kNoMode, kNoAstSelector, 5})),
          ast(EncodeAst(photo, tables2And5, {kNoMode, kNoAstSelector, 7}))},
         {ast(EncodeAst(desktop, tables2And5, {kNoMode, kNoAstSelector, kNoAstSelector}))}},
        {"a Pilot3 palette",
         {pilot3({1, 1, 0}, RandomBytes(1024, 1) + RandomBytes(kLiveSide * kLiveSide, 2))},
         {pilot3({1, 1, 2}, RandomBytes(kLiveSide * kLiveSide / 2, 3))}},
        {"an identifier of another family than the session's",
         {KvmFrameUpdate({kLiveSide, kLiveSide, kHermonDecoderId}, EncodeHermonFrame(photo))},
         {KvmFrameUpdate({kLiveSide, kLiveSide, kAstDecoderId}, EncodeHermonFrame(desktop))}},
    };
}

// Played over the picture that was shown as the recording began, each recorded update shows what it showed.
TEST_F(Playback, ARecordingPlaysBackAsItWasShownWhateverTheUpdatesBeforeItLeft)
{
    constexpr std::size_t kFrameBytes = kLiveSide * kLiveSide * 4;
    for (const LeaningRecording& row : LeaningRecordings()) {
        SCOPED_TRACE(row.name);
        Open();
        for (std::size_t i = 0; i + 1 < row.before.size(); ++i)
            Deliver(row.before[i]);
        ASSERT_TRUE(Ask("screenRecordingStartCapture", "a.rec"));
        Deliver(row.before.back());
        const Bytes atStart = host.frame->bytes;
        std::vector<Bytes> shown;
        for (std::size_t i = 0; i < row.recorded.size(); ++i) {
            if (i + 1 == row.recorded.size()) {
                ASSERT_TRUE(Ask("screenRecordingStopCapture"));
            }
            Deliver(row.recorded[i]);
            shown.push_back(FrameStart(kFrameBytes));
        }

        host.frame->bytes = atStart;
        ASSERT_TRUE(Ask("screenRecordingLoad", "a.rec"));
        std::vector<Bytes> played;
        for (Lines heard; played.size() < 8 && (heard = Play()) != Lines{"errorHandler(-4)"};) {
            EXPECT_THAT(heard, Not(Contains(HasSubstr("errorHandler"))));
            played.push_back(FrameStart(kFrameBytes));
        }
        ASSERT_GE(played.size(), shown.size());
        const auto opening = played.end() - static_cast<std::ptrdiff_t>(shown.size());
        for (auto frame = played.begin(); frame != opening; ++frame)
            EXPECT_TRUE(*frame == Slice(atStart, 0, kFrameBytes)) << "the opening paints";
        EXPECT_TRUE(std::equal(opening, played.end(), shown.begin()))
            << "the recorded updates show otherwise";
        Ask("screenRecordingUnload");
        host.call("destory");
    }
    Open();
}

// A picture that differs from every other seed's in every block.
Picture Noise(std::uint32_t seed)
{
    Picture picture(kLiveSide, kLiveSide);
    std::mt19937 random(seed);
    for (Colour& pixel : picture.pixels)
        pixel = {static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()),
                 static_cast<std::uint8_t>(random())};
    return picture;
}

// A recording that is running at destory goes on with the next connection. Played from the picture that was
// shown as it began, each update that the file holds shows what it showed, whatever the family of each
// connection; a part of another family than the file's is not added, and all before it is kept.
TEST_F(Playback, ARecordingPlaysBackAsItWasShownAcrossAReconnectToAnyFamily)
{
    const auto shownFrame = [this] {
        Bytes frame = FrameStart(kLiveSide * kLiveSide * 4);
        for (std::size_t pixel = 0; pixel < frame.size(); pixel += 4)
            frame[pixel] = 0; // carries no colour, and not every decoder writes it
        return frame;
    };
    const auto fileSize = [] { return std::filesystem::file_size("a.rec"); };
    std::uint32_t seed = 0;
    for (const Family& before : std::span(kFamilies, 4))
        for (const Family& after : std::span(kFamilies, 4)) {
            SCOPED_TRACE(std::string(before.name) + " before the reconnect, " + after.name + " after it");
            const auto update = [&](const Family& family) {
                return KvmFrameUpdate({kLiveSide, kLiveSide, family.id}, family.encode(Noise(++seed)));
            };
            std::vector<Bytes> recorded; // what each update that the file took showed
            const auto record = [&](const Family& family) {
                const auto size = fileSize();
                Deliver(update(family));
                if (fileSize() != size)
                    recorded.push_back(shownFrame());
            };
            Open();
            ASSERT_TRUE(Ask("screenRecordingStartCapture", "a.rec"));
            Deliver(update(before)); // after which the recording opens
            const Bytes atStart = host.frame->bytes;
            record(before);
            record(before);
            ASSERT_EQ(recorded.size(), 2u);
            host.call("destory");
            Open();
            host.takeLog();
            Deliver(update(after)); // the whole screen, after which the next part opens
            const bool sameFamily = before.id == after.id;
            EXPECT_EQ(std::ranges::count(host.takeLog(), "[1] The recording ends, as the BMC's video is of "
                                                         "another family than the recording's"),
                      sameFamily ? 0 : 1);
            record(after);
            EXPECT_EQ(Ask("screenRecordingStopCapture"), sameFamily);
            record(after);
            EXPECT_FALSE(Ask("screenRecordingStopCapture")) << "the recording has ended";
            EXPECT_EQ(recorded.size(), sameFamily ? 4u : 2u) << "the file goes on, or ends at the reconnect";

            host.frame->bytes = atStart;
            ASSERT_TRUE(Ask("screenRecordingLoad", "a.rec"));
            std::vector<Bytes> played; // each picture that the file showed, its openings painting nothing
            Bytes last = shownFrame();
            for (int cycle = 0; cycle < 16; ++cycle) {
                const Lines heard = Play();
                if (heard == Lines{"errorHandler(-4)"})
                    break;
                EXPECT_THAT(heard, Not(Contains(HasSubstr("errorHandler"))));
                if (shownFrame() != last)
                    played.push_back(last = shownFrame());
            }
            EXPECT_EQ(played.size(), recorded.size());
            EXPECT_TRUE(played == recorded) << "the file shows otherwise";
            Ask("screenRecordingUnload");
            host.call("destory");
        }
    Open();
}

// The played stream's decoder goes with the BMC's next update, and its farewell reaches Java's logger.
TEST_F(Playback, EndsWithoutKeepingAJavaLoggerFromTheScreen)
{
    WriteWholeFile("a.rec", WholeFrame(kFamilies[2], 64, 64));
    Open();
    // The logger stays bound until destory, which outlives the test's body.
    const auto readings = std::make_shared<std::vector<std::future<jint>>>();
    const auto log = [this, readings](const JavaCall& call) {
        if (call.arguments[0].object->elements[1]->text().starts_with("Destruct YarkonVideoDecoder")) {
            readings->push_back(
                std::async(std::launch::async, [this] { return host.call<jint>("getScreenLevel"); }));
            EXPECT_EQ(readings->back().wait_for(kPatience), std::future_status::ready)
                << "the screen is held";
        }
        return JavaValue();
    };
    host.viewerClass->method("dbgPrint", "([Ljava/lang/Object;)V", log);
    ASSERT_TRUE(Ask("screenRecordingLoad", "a.rec"));
    Play();
    ASSERT_TRUE(Ask("screenRecordingUnload"));

    EXPECT_EQ(Deliver(scenes[2].update), 0);
    EXPECT_EQ(readings->size(), 1u);
}

} // namespace
