// Plays arbitrary files through the playback natives beside a live session, and holds the session to what
// it shows after an empty file: nothing that a file holds may change what the BMC's updates make of the
// frame, what Java hears of them, the getters or the bytes that go to the BMC. While a file plays, Java
// hears of no error but the file's own, and nothing is sent. The BMC's side comes through the TLS bridge
// from memory, as in the server-stream fuzzer.
#include "tests/support/AstEncoder.h"
#include "tests/support/Fuzz.h"
#include "tests/support/TelmirHost.h"
#include "tests/support/TileEncoders.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace {

constexpr int kSide = 32; // The live screen's, in pixels.
constexpr size_t kFrameCapacity = 128 * 128 * 4;

// The errors of a played file, as docs/host.md gives them.
constexpr jint kFileEnded = -4;
constexpr jint kFileDamaged = -5;

// An input's first byte chooses the circumstances; the rest is the file.
struct Circumstances {
    explicit Circumstances(uint8_t byte)
        : family(byte & 3), playFirst(byte >> 2 & 1), quickCursor(byte >> 3 & 1), cycles(1 + (byte >> 4 & 3)),
          rewind(byte >> 6 & 1), deferred(byte >> 7)
    {
    }

    // What the live session is, which the reference run shares.
    int live() const { return family | playFirst << 2 | quickCursor << 3 | deferred << 7; }

    int family;       // of the live session
    bool playFirst;   // before the live session's first update, else after it
    bool quickCursor; // the live session shows a quick cursor
    int cycles;       // played before the unload
    bool rewind;      // after the first played cycle
    bool deferred;    // the host leaves out the second half of the cycle before the file plays
};

struct LiveFamily {
    uint32_t id;
    Bytes (*whole)(const Picture&);
    Bytes (*change)(const Picture&); // an update that builds on the last
};

// The BMC's AST headers name no tables, so its frames are decoded with the tables that were named last: the
// first ones, as long as no file has named others to the session.
Bytes AstOfTablesNamedLast(const Picture& picture, uint16_t mode)
{
    constexpr uint8_t kNoSelector = 12;
    Bytes data = EncodeAst(picture, {mode, 0, 0});
    data[0] = data[1] = kNoSelector;
    return data;
}

const LiveFamily kLiveFamilies[] = {
    {kAstDecoderId, [](const Picture& picture) { return AstOfTablesNamedLast(picture, kAst444); },
     [](const Picture& picture) { return AstOfTablesNamedLast(picture, kAst420); }},
    {kHermonDecoderId, [](const Picture& picture) { return EncodeHermonFrame(picture); },
     [](const Picture& picture) {
         return EncodeHermonTiles(picture, {{1, 0}});
     }},
    {kYarkonDecoderId,
     [](const Picture& picture) {
         return EncodeYarkon(YarkonRawTiles(picture, EveryTile(picture, 16)), kYarkonWholeScreen);
     },
     [](const Picture& picture) {
         return EncodeYarkon(YarkonShortestTiles(picture, {{0, 1}}));
     }},
    {kPilot3DecoderId,
     [](const Picture& picture) { return EncodePilot3Screen(picture, SourceFormat::Rgb565); },
     [](const Picture& picture) {
         return EncodePilot3Tiles(picture, {{0, 0}}, SourceFormat::Rgb888);
     }},
};

// What Java and the BMC see of the live session.
struct Observed {
    std::vector<int> results;
    TelmirHost::Lines heard; // changeResolution apart, which Java hears of played frames too
    std::string size;        // the last changeResolution
    Bytes frame;             // the live screen's part
    Bytes cursor;
    std::vector<int> getters;
    std::string key;
    Bytes sent;

    bool operator==(const Observed&) const = default;
};

// The first thing that differs, for the finding's report.
const char* FirstDifference(const Observed& seen, const Observed& expected)
{
    if (seen.results != expected.results)
        return "the results of runImage";
    if (seen.heard != expected.heard)
        return "the callbacks";
    if (seen.size != expected.size)
        return "the size that Java last heard of";
    if (seen.frame != expected.frame)
        return "the frame";
    if (seen.cursor != expected.cursor)
        return "the cursor buffer";
    if (seen.getters != expected.getters || seen.key != expected.key)
        return "the getters";
    return seen.sent != expected.sent ? "the bytes sent to the BMC" : nullptr;
}

class Session {
public:
    Session();
    Observed run(Circumstances circumstances, const Bytes& file);

private:
    jlong read(size_t asked);
    jlong write(size_t count);
    bool logIn();
    void liveCycle(const Bytes& message, Observed& observed, bool whole = true);
    void play(Circumstances circumstances);
    void look(Observed& observed);

    const TempFolder mFolder;
    const std::string mFile = (mFolder / "played.rec").string(); // well under the 63 bytes of a path
    TelmirHost mHost;
    FakeTlsSocket mSocket{"", 0};
    Bytes mUnread;
    Bytes mSent;
    bool mPlaying = false;
};

[[noreturn]] void Broken(const char* promise)
{
    std::fprintf(stderr, "Broken: %s\n", promise);
    std::abort();
}

Session::Session()
{
    mHost.serveFromMemory(
        mSocket, [this](size_t asked) { return read(asked); }, [this](size_t count) { return write(count); });
}

jlong Session::read(size_t asked)
{
    if (mPlaying)
        Broken("a played file reads the network");
    const size_t count = std::min(asked, mUnread.size());
    std::copy_n(mUnread.begin(), count, mSocket.readBuffer->bytes.begin());
    mUnread.erase(mUnread.begin(), mUnread.begin() + static_cast<std::ptrdiff_t>(count));
    return count > 0 ? static_cast<jlong>(count) : -1;
}

jlong Session::write(size_t count)
{
    if (mPlaying)
        Broken("a played file sends to the BMC");
    const Bytes& bytes = mSocket.writeBuffer->bytes;
    mSent.insert(mSent.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
    return static_cast<jlong>(count);
}

// The greeting, one security type, the login prompt, its acceptance and the desktop.
bool Session::logIn()
{
    mUnread = KvmUpToTheLogin() + KvmLoginAccepted();
    mHost.frame = MakeDirectBuffer(kFrameCapacity);
    mHost.cursor = MakeDirectBuffer(TelmirHost::kCursorCapacity);
    mHost.registerTls(mSocket);
    if (!mHost.keepActive() || mHost.checkValidUser() != 0)
        return false;
    mHost.init();
    return mUnread.empty();
}

Observed Session::run(Circumstances circumstances, const Bytes& file)
{
    const LiveFamily& live = kLiveFamilies[circumstances.family];
    const uint32_t mode = circumstances.quickCursor;
    const Bytes whole = KvmFrameUpdate({kSide, kSide, live.id, mode}, live.whole(PhotoPicture(kSide, kSide)));
    const Bytes change =
        KvmFrameUpdate({kSide, kSide, live.id, mode}, live.change(DesktopPicture(kSide, kSide)));

    Observed observed;
    mSent.clear();
    if (!logIn())
        Broken("the session does not open");
    mHost.jvm.forgetCalls();
    if (circumstances.quickCursor)
        liveCycle(KvmCursorShape({3, 2, 4, 4}, 0, RandomBytes(32, 1)), observed);
    if (!circumstances.playFirst)
        liveCycle(whole, observed, !circumstances.deferred);
    WriteWholeFile(mFile, file);
    play(circumstances);
    liveCycle(whole, observed);
    liveCycle(change, observed);
    look(observed);

    mHost.call("destory");
    mHost.jvm.forgetCalls();
    if (mHost.jvm.globalReferences() != 0)
        Broken("the library keeps a global reference after destory");
    return observed;
}

// As docs/host.md has a host do it: half a cycle while a cursor is shown, and the rest in getDecodeImage.
// Without it, a deferred update waits for the next.
void Session::liveCycle(const Bytes& message, Observed& observed, bool whole)
{
    mUnread = message;
    int result = mHost.call<jint>("runImage");
    if (whole && BigEndianAt(mHost.cursor->bytes, 12, 4) != 0)
        result = mHost.call<jint>("getDecodeImage", result);
    observed.results.push_back(result);
    for (const std::string& line : mHost.takeCallbacks())
        (line.starts_with("changeResolution") ? observed.size : observed.heard.emplace_back()) = line;
    if (!mUnread.empty())
        Broken("a live message is left unread");
}

void Session::play(Circumstances circumstances)
{
    if (!mHost.call<jboolean>("screenRecordingLoad", MakeString(mFile)))
        Broken("a regular file does not load");
    mPlaying = true;
    for (int cycle = 0; cycle < circumstances.cycles; ++cycle) {
        mHost.call<jint>("runImage");
        if (cycle == 0 && circumstances.rewind)
            mHost.call<jboolean>("screenRecordingStop");
    }
    for (const JavaCall& call : mHost.jvm.calls("errorHandler"))
        if (call.arguments[0].number != kFileEnded && call.arguments[0].number != kFileDamaged)
            Broken("Java hears of an error from a played file that is not the file's");
    mPlaying = false;
    if (!mHost.call<jboolean>("screenRecordingUnload"))
        Broken("the file does not unload");
    mHost.jvm.forgetCalls();
}

void Session::look(Observed& observed)
{
    // The first byte of a pixel carries no colour, and not every decoder writes it.
    const Bytes& frame = mHost.frame->bytes;
    observed.frame.assign(frame.begin(), frame.begin() + kSide * kSide * 4);
    for (size_t pixel = 0; pixel < observed.frame.size(); pixel += 4)
        observed.frame[pixel] = 0;
    observed.cursor = mHost.cursor->bytes;
    for (const char* getter : {"getScreenLevel", "getScreenMode", "getScreenEncMode", "getPlatVer",
                               "getFrameBufferTxRxCount", "getNetRxBW", "getMouseMode", "getPowerStatus"})
        observed.getters.push_back(mHost.call<jint>(getter));
    const JavaRef key = mHost.call<JavaRef>("getScreenEncKey");
    observed.key = key ? key->text() : "";
    observed.sent = mSent;
}

// The size of the next request outlives a session, so every session that is looked at follows one that
// showed the live screen.
Session& TheSession()
{
    static Session session;
    [[maybe_unused]] static const Observed warmUp = session.run(Circumstances(0), {});
    return session;
}

Bytes Recorded(uint32_t id, int width, int height, const Bytes& data, uint32_t mode = 0)
{
    return KvmFrameUpdate({width, height, id, mode}, data);
}

} // namespace

std::vector<Bytes> FuzzSeeds()
{
    const Picture picture = PhotoPicture(40, 24);
    const Bytes files[] = {
        Recorded(kAstDecoderId, 40, 24, EncodeAst(picture)),
        Recorded(kAstDecoderId, 40, 24, {}), // the screen's family used to be settled by this
        Recorded(kAstDecoderId + 1, 40, 24, EncodeAst(picture)),
        Recorded(kHermonDecoderId, 40, 24, EncodeHermonFrame(picture)) +
            Recorded(kHermonDecoderId, 40, 24, EncodeHermonTiles(picture, {{1, 1}}), 1),
        Recorded(kHermonDecoderId, 1, 1, EncodeHermonFrame(Picture(1, 1))),
        Recorded(kYarkonDecoderId, 1, 1, EncodeYarkon(YarkonRawTiles(Picture(1, 1), {{0, 0}}))),
        Recorded(kYarkonDecoderId, 40, 24,
                 EncodeYarkon(YarkonShortestTiles(picture, EveryTile(picture, 16)))),
        Recorded(kPilot3DecoderId, 40, 24, EncodePilot3Screen(picture, SourceFormat::Rgb565)),
        Recorded(kPilot3DecoderId, 40, 24, EncodePilot3Tiles(picture, {{1, 0}}, SourceFormat::Rgb888)),
        KvmCursorShape({0, 0, 2, 2}, 0, Bytes(8)),
        {},
    };
    std::vector<Bytes> seeds;
    uint8_t circumstances = 0;
    for (const Bytes& file : files)
        for (int i = 0; i < 3; ++i, circumstances += 37)
            seeds.push_back(Bytes{circumstances} + file);
    return seeds;
}

void FuzzOne(BytesView input)
{
    if (input.empty())
        return;
    static std::map<int, Observed> references;
    const Circumstances circumstances(input[0]);
    const Bytes file(input.begin() + 1, input.end());

    Session& session = TheSession();
    // An empty file holds nothing, so what the session shows after one is what every file must leave.
    if (!references.contains(circumstances.live()))
        references[circumstances.live()] = session.run(circumstances, {});
    if (const char* difference =
            FirstDifference(session.run(circumstances, file), references[circumstances.live()]))
        Broken(difference);
}
