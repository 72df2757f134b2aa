// Fuzzes the whole library with everything that a BMC sends in one session, from its greeting on. The bytes
// come through the TLS bridge straight from memory, so an input needs neither a socket nor a thread. Besides
// the sanitizers, the fake JVM checks every JNI call.
#include "tests/support/AstEncoder.h"
#include "tests/support/Fuzz.h"
#include "tests/support/TelmirHost.h"
#include "tests/support/YarkonCompression.h"

#include <algorithm>
#include <cstdlib>

namespace {

constexpr int kWidth = 40;
constexpr int kHeight = 24;

// Every byte of an unknown message is a cycle of its own, and a long row of those shows nothing new.
constexpr int kMaxCycles = 16;

// An input's first byte chooses the circumstances, with two bits for each of these.
constexpr size_t kMostPerRead[] = {4096, 100, 11, 3};
constexpr size_t kFrameCapacities[] = {128 * 128 * 4, kWidth* kHeight * 4, 64, 0};
constexpr size_t kCursorCapacities[] = {TelmirHost::kCursorCapacity, 20 + 4 * 4 * 4, 19, 0};

class Session {
public:
    Session();

    void run(uint8_t circumstances, BytesView stream);

private:
    jlong read(size_t asked);
    void runVideoLoop();
    void actAsOperator();

    TelmirHost mHost;
    FakeTlsSocket mSocket{"", 0};
    BytesView mUnread;
    size_t mMostPerRead = 0;
};

Session::Session()
{
    mHost.serveFromMemory(
        mSocket, [this](size_t asked) { return read(asked); },
        [](size_t count) { return static_cast<jlong>(count); });
}

void Session::run(uint8_t circumstances, BytesView stream)
{
    mUnread = stream;
    mMostPerRead = kMostPerRead[circumstances & 3];
    mHost.frame = MakeDirectBuffer(kFrameCapacities[circumstances >> 2 & 3]);
    mHost.cursor = MakeDirectBuffer(kCursorCapacities[circumstances >> 4 & 3]);

    mHost.registerTls(mSocket);
    if (mHost.keepActive() && mHost.checkValidUser() == 0) {
        mHost.init();
        runVideoLoop();
        actAsOperator();
    }
    mHost.call("destory");

    mHost.jvm.forgetCalls();
    if (mHost.jvm.globalReferences() != 0)
        std::abort();
}

jlong Session::read(size_t asked)
{
    const size_t count = std::min({asked, mMostPerRead, mUnread.size()});
    std::copy_n(mUnread.begin(), count, mSocket.readBuffer->bytes.begin());
    mUnread = mUnread.subspan(count);
    return count > 0 ? static_cast<jlong>(count) : -1;
}

void Session::runVideoLoop()
{
    for (int cycle = 0; cycle < kMaxCycles && !mUnread.empty(); ++cycle) {
        const size_t before = mUnread.size();
        const jint result = mHost.call<jint>("runImage");
        if (mUnread.size() == before)
            std::abort(); // Java would call again for ever.

        // Leaving the second half out now and then lets a deferred update meet the next one.
        if (result <= 0 && mUnread.size() % 2 == 0)
            mHost.call<jint>("getDecodeImage", result);
        mHost.jvm.forgetCalls();
    }

    mUnread = {};
    mHost.call<jint>("runImage");
    if (mHost.jvm.calls("errorHandler").size() != 1)
        std::abort(); // Java must hear that the connection has ended.
}

// The natives whose work depends on what the BMC has said.
void Session::actAsOperator()
{
    mHost.call("keyboardAction", 'A', 4, 0, 1);
    mHost.call("mouseAction", 1, 2, 1, 1);
    mHost.call("setMouseMode", 2);
    mHost.call("setScreenUILang", 1, 2, 3);
    mHost.call("changeScreenInfo", 7, 444);
    mHost.call("updateImage");
    mHost.call<jint>("getPowerStatus");
    mHost.call<JavaRef>("getScreenEncKey");
}

// The circumstances, then the BMC's side.
Bytes UpToTheLogin()
{
    return Bytes{0} + KvmUpToTheLogin();
}

Bytes AfterLoggingIn(const Bytes& messages)
{
    return UpToTheLogin() + KvmLoginAccepted() + messages;
}

// An update at once, then in quick-cursor mode with both kinds of cursor.
Bytes VideoSession(uint32_t id, const Bytes& update)
{
    const Bytes deferred = KvmFrameUpdate({kWidth, kHeight, id, 1}, update);
    return KvmFrameUpdate({kWidth, kHeight, id}, update) + deferred +
           KvmCursorShape({3, 2, 4, 4}, 0, RandomBytes(32, 1)) + KvmCursorMove({38, 22, 4, 4}) + deferred +
           KvmCursorShape({0, 0, 2, 3}, 1, RandomBytes(12, 2));
}

} // namespace

std::vector<Bytes> FuzzSeeds()
{
    // The decoders have fuzzers of their own, so these updates are as short as can be.
    const Picture picture = PhotoPicture(16, 8);
    const Picture flat(kWidth, kHeight);
    const Bytes tileList = EncodeYarkon(YarkonShortestTiles(flat, EveryTile(flat, 16)));
    std::vector<Bytes> seeds{UpToTheLogin() + Be32(1) + Be32(7) + Ascii("refused")};
    for (const Bytes& messages : {
             VideoSession(kAstDecoderId, EncodeAst(picture, {kAst444, 0, 0})),
             VideoSession(kAstDecoderId, EncodeAst(picture, {kAst420, 0, 0})),
             VideoSession(kHermonDecoderId, EncodeHermonFrame(picture, SourceFormat::Bgr222)),
             VideoSession(kYarkonDecoderId, tileList),
             VideoSession(kYarkonDecoderId, CompressYarkon(kYarkonHuffman, tileList)),
             VideoSession(kPilot3DecoderId, EncodePilot3Screen(flat, SourceFormat::Rgb565)),
             VideoSession(kPilot3DecoderId,
                          EncodePilot3Tiles(Picture(64, 32), {{1, 0}}, SourceFormat::Rgb888)),
             KvmFrameUpdate({1, 1, kHermonDecoderId, 1}, {0}) + KvmFrameUpdate({1, 1, kHermonDecoderId}, {0}),
             KvmKeepAlive() + KvmKeyboardInfo(2, 1, RandomBytes(16, 3)) + KvmMouseInfo(2, 1, 1),
             KvmPrivilegeInfo(1, 4, "operator") + KvmLanguage(1, 2, 3) + KvmLanguage(1),
         })
        seeds.push_back(AfterLoggingIn(messages));
    return seeds;
}

void FuzzOne(BytesView input)
{
    static Session session;
    if (!input.empty())
        session.run(input[0], input.subspan(1));
}
