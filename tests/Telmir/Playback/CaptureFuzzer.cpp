// Records all that two BMCs send in two sessions, one after the other, each from its greeting on and past any
// cycle that fails, while the recording goes on from the first to the second; then plays the file back in a
// third session. Played over the picture that was shown as each connection's part began, each opening paints
// nothing, and each recorded update leaves the frame as it left it when it came from the BMC, failing where
// it failed. The BMCs' side comes through the TLS bridge from memory, as in the server-stream fuzzer.
#include "tests/support/AstEncoder.h"
#include "tests/support/Fuzz.h"
#include "tests/support/TelmirHost.h"
#include "tests/support/TileEncoders.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

constexpr int kWidth = 40;
constexpr int kHeight = 24;
constexpr int kMaxCycles = 16;
constexpr size_t kFrameCapacity = 128 * 128 * 4;

// An input's first byte chooses how much one read takes and the cycle before which the recording is armed.
// The next two give the length of the first session's stream, and the second's follows it.
constexpr size_t kMostPerRead[] = {4096, 100, 11, 3};
constexpr size_t kFirstLengthSize = 2;

constexpr size_t kUpdateHeaderSize = 24; // With its type byte.
constexpr size_t kDataLengthAt = 20;

// An update that a cycle of a BMC's session added to the file.
struct Recorded {
    Bytes frame;
    bool failed; // Java heard of an error
    bool opens;  // One of a part's opening, which paints nothing, played over the frame as the part began
};

[[noreturn]] void Broken(const char* promise)
{
    std::fprintf(stderr, "Broken: %s\n", promise);
    std::abort();
}

// The frame updates that the file holds, or -1 if it does not end with one.
int UpdatesIn(BytesView file)
{
    int updates = 0;
    while (!file.empty()) {
        if (file.size() < kUpdateHeaderSize || file[0] != 0)
            return -1;
        // A length that is not positive brings no data.
        const auto data = static_cast<int32_t>(BigEndianAt(file, kDataLengthAt, 4));
        const size_t length = kUpdateHeaderSize + static_cast<size_t>(std::max(data, 0));
        if (length > file.size())
            return -1;
        file = file.subspan(length);
        ++updates;
    }
    return updates;
}

class Session {
public:
    Session();
    void run(uint8_t circumstances, BytesView first, BytesView second);

private:
    jlong read(size_t asked);
    bool logIn(BytesView greeting);
    bool cycle();
    void record(int armAt);
    void play();
    void endRecording();

    const TempFolder mFolder;
    const std::string mFile = (mFolder / "a.rec").string(); // well under the 63 bytes of a path
    TelmirHost mHost;
    FakeTlsSocket mSocket{"", 0};
    BytesView mUnread;
    size_t mMostPerRead = 0;
    bool mPlaying = false;
    std::vector<Recorded> mRecorded; // in the order of the file
};

Session::Session()
{
    mHost.serveFromMemory(
        mSocket, [this](size_t asked) { return read(asked); },
        [](size_t count) { return static_cast<jlong>(count); });
    mHost.frame = MakeDirectBuffer(kFrameCapacity);
    mHost.cursor = MakeDirectBuffer(TelmirHost::kCursorCapacity);
}

jlong Session::read(size_t asked)
{
    if (mPlaying)
        Broken("a played file reads the network");
    const size_t count = std::min({asked, mMostPerRead, mUnread.size()});
    std::copy_n(mUnread.begin(), count, mSocket.readBuffer->bytes.begin());
    mUnread = mUnread.subspan(count);
    return count > 0 ? static_cast<jlong>(count) : -1;
}

bool Session::logIn(BytesView greeting)
{
    mUnread = greeting;
    mHost.registerTls(mSocket);
    if (!mHost.keepActive() || mHost.checkValidUser() != 0)
        return false;
    mHost.init();
    mHost.jvm.forgetCalls();
    return true;
}

// A whole cycle, as docs/host.md has a host run it; true when Java heard of an error.
bool Session::cycle()
{
    const jint result = mHost.call<jint>("runImage");
    if ((result == 0 || result == -1) && BigEndianAt(mHost.cursor->bytes, 12, 4) != 0)
        mHost.call<jint>("getDecodeImage", result);
    const bool failed = !mHost.jvm.calls("errorHandler").empty();
    mHost.jvm.forgetCalls();
    return failed;
}

void Session::run(uint8_t circumstances, BytesView first, BytesView second)
{
    mMostPerRead = kMostPerRead[circumstances & 3];
    mRecorded.clear();
    std::remove(mFile.c_str());
    int armAt = circumstances >> 2 & 3;
    for (const BytesView stream : {first, second}) {
        if (logIn(stream))
            record(std::exchange(armAt, -1));
        mHost.call("destory");
    }

    // The next session's BMC sends two whole screens, which end the recording and settle the family.
    const Bytes screen =
        KvmFrameUpdate({kWidth, kHeight, kHermonDecoderId}, EncodeHermonFrame(Picture(kWidth, kHeight)));
    const Bytes next = KvmUpToTheLogin() + KvmLoginAccepted() + screen + screen;
    mMostPerRead = kMostPerRead[0];
    if (!logIn(next))
        Broken("the next session does not open");
    if (!mRecorded.empty())
        play();
    endRecording();
    mHost.call("destory");
    mHost.jvm.forgetCalls();
    if (mHost.jvm.globalReferences() != 0)
        Broken("the library keeps a global reference after destory");
}

// Runs a BMC's session and notes what each cycle that added to the file left in the frame. A connection's
// part of the recording begins with a cycle that adds its opening, and each later cycle adds the update that
// it read, or nothing.
void Session::record(int armAt)
{
    bool opened = false;
    for (int cycle = 0; cycle < kMaxCycles && !mUnread.empty(); ++cycle) {
        if (cycle == armAt && !mHost.call<jboolean>("screenRecordingStartCapture", MakeString(mFile)))
            Broken("a recording cannot be armed");
        const int before = std::filesystem::exists(mFile) ? UpdatesIn(ReadWholeFile(mFile)) : 0;
        const bool failed = this->cycle();
        const int after = std::filesystem::exists(mFile) ? UpdatesIn(ReadWholeFile(mFile)) : 0;
        if (after < 0)
            Broken("a recording holds something other than whole frame updates");
        if (after == before)
            continue;
        if (opened && after != before + 1)
            Broken("a cycle adds more than the update that it read");
        for (int update = before; update < after; ++update)
            mRecorded.push_back({mHost.frame->bytes, opened && failed, !opened});
        opened = true;
    }
}

void Session::play()
{
    const Bytes file = ReadWholeFile(mFile);
    if (UpdatesIn(file) != static_cast<int>(mRecorded.size()))
        Broken("the file holds other updates than those recorded");

    if (!mHost.call<jboolean>("screenRecordingLoad", MakeString(mFile)))
        Broken("the recording does not load");
    mPlaying = true;
    for (const Recorded& recorded : mRecorded) {
        // What a connection showed before its part began is not in the file.
        if (recorded.opens)
            mHost.frame->bytes = recorded.frame;
        if (cycle() != recorded.failed)
            Broken("a played update fails where the recorded one did not, or the other way round");
        if (mHost.frame->bytes != recorded.frame)
            Broken(recorded.opens ? "the opening of a recording paints"
                                  : "a played update shows another picture than the recorded one showed");
    }
    const bool damaged = mRecorded.back().failed;
    if (!damaged && (mHost.call<jint>("runImage"), mHost.jvm.calls("errorHandler").size() != 1))
        Broken("the file goes on after the recorded updates");
    mPlaying = false;
    mHost.jvm.forgetCalls();
    if (!mHost.call<jboolean>("screenRecordingUnload"))
        Broken("the recording does not unload");
}

// A recording that has begun ends with the cycle after the stop; one that waits to begin begins with the
// first screen and ends with the second. Either way, the next input may start one.
void Session::endRecording()
{
    mHost.call<jboolean>("screenRecordingStopCapture");
    cycle();
    mHost.call<jboolean>("screenRecordingStopCapture");
    cycle();
    if (mHost.call<jboolean>("screenRecordingStopCapture"))
        Broken("a recording outlives its stop");
}

Bytes LoggingIn(const Bytes& messages)
{
    return KvmUpToTheLogin() + KvmLoginAccepted() + messages;
}

Bytes Update(uint32_t id, const Bytes& data, uint32_t quickCursorMode = 0)
{
    return KvmFrameUpdate({kWidth, kHeight, id, quickCursorMode}, data);
}

} // namespace

std::vector<Bytes> FuzzSeeds()
{
    constexpr uint8_t kNone = 12;
    const Picture photo = PhotoPicture(kWidth, kHeight);
    const Picture desktop = DesktopPicture(kWidth, kHeight);
    const AstHeader tables2{kAst444, 2, 2};
    const Bytes sessions[] = {
        Update(kAstDecoderId, EncodeAst(photo, tables2)) +
            Update(kAstDecoderId, EncodeAst(desktop, tables2, {kAst444, kNone, kNone})) +
            Update(kAstDecoderId, EncodeAst(photo, tables2, {kAst444, kNone, kNone}), 1),
        Update(kAstDecoderId, EncodeAst(photo, {kAst420, 7, 7})) +
            Update(kAstDecoderId, EncodeAst(desktop, {kAst420, 7, 7}, {0, 7, 7})) +
            KvmCursorShape({3, 2, 4, 4}, 0, RandomBytes(32, 1)) +
            Update(kAstDecoderId, EncodeAst(photo, {kAst420, 3, 5}, {0, 3, 5}), 1),
        Update(kAstDecoderId + 1, EncodeAst(photo)) + Update(kAstDecoderId, EncodeAst(desktop)) +
            Update(kAstDecoderId + 1, EncodeAst(photo)),
        Update(kPilot3DecoderId,
               WrapPilot3({1, 1, 0}, RandomBytes(1024, 2) + RandomBytes(kWidth * kHeight, 3))) +
            Update(kPilot3DecoderId, WrapPilot3({1, 1, 2}, RandomBytes(kWidth * kHeight / 2, 4))) +
            Update(kPilot3DecoderId, EncodePilot3Tiles(desktop, {{1, 0}}, SourceFormat::Rgb888)),
        Update(kHermonDecoderId, EncodeHermonFrame(photo)) +
            Update(kYarkonDecoderId, EncodeHermonTiles(desktop, {{1, 0}})) +
            Update(kHermonDecoderId, EncodeHermonFrame(Picture(1, 1))),
        Update(kYarkonDecoderId,
               EncodeYarkon(YarkonRawTiles(photo, EveryTile(photo, 16)), kYarkonWholeScreen)) +
            KvmKeepAlive() + Update(kYarkonDecoderId, EncodeYarkon(YarkonShortestTiles(desktop, {{0, 1}}))),
    };
    std::vector<Bytes> seeds;
    for (const Bytes& first : sessions)
        for (const Bytes& second : sessions)
            for (const uint8_t circumstances : {0, 9}) {
                const Bytes stream = LoggingIn(first);
                seeds.push_back(Bytes{circumstances} + Be16(static_cast<uint32_t>(stream.size())) + stream +
                                LoggingIn(second));
            }
    return seeds;
}

void FuzzOne(BytesView input)
{
    static Session session;
    if (input.size() < 1 + kFirstLengthSize)
        return;
    const BytesView streams = input.subspan(1 + kFirstLengthSize);
    const size_t firstLength = std::min<size_t>(BigEndianAt(input, 1, kFirstLengthSize), streams.size());
    session.run(input[0], streams.first(firstLength), streams.subspan(firstLength));
}
