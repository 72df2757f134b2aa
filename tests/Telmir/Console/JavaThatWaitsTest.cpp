// A host's logger, or any other of its methods that the library calls, may wait for another thread of the
// host that calls a getter. So no lock of the library may be held while Java is called, whatever the library
// has to say at the time. The library is linked in, so that each call can also ask whether its thread holds
// one.
#include "Support/Lock.h"
#include "tests/Telmir/Console/ConsoleFixture.h"
#include "tests/support/AstEncoder.h"
#include "tests/support/DecoderIds.h"

#include <future>

namespace {

// Each getter takes one of the locks: the screen's, the mouse's, the next request's, the stream's.
const char* const kGetters[] = {"getScreenLevel", "getScreenMode", "getScreenEncMode",
                                "getMouseMode",   "getPlatVer",    "getPowerStatus"};

constexpr auto kPatience = std::chrono::seconds(3);

class JavaThatWaits : public ConsoleFixture, public testing::WithParamInterface<KvmTransport> {
protected:
    JavaThatWaits() : ConsoleFixture(Library::ThisProgram()) {}

    // Every method of the viewer notes a call on a thread that holds a lock, asks another thread to call each
    // getter, and waits for it, but not forever.
    void SetUp() override
    {
        for (auto& [key, member] : host.viewerClass->members) {
            member.body = [this, name = member.name, inner = member.body](const JavaCall& call) {
                if (HeldLocks::Any())
                    Note(mUnderALock, name);
                WaitForTheGetters(name);
                if (inner)
                    return inner(call);
                host.jvm.record(call);
                return JavaValue();
            };
        }
    }

    void TearDown() override
    {
        for (std::future<void>& getters : mGetters)
            getters.wait(); // Those that waited too long come through once the lock is let go.
        EXPECT_THAT(mUnderALock, IsEmpty());
        EXPECT_THAT(mWaitedTooLong, IsEmpty());
        ConsoleFixture::TearDown();
    }

    // The line that the path logs, seen by Java after the lock has been let go.
    void ExpectLogged(const std::string& line) { EXPECT_THAT(host.takeLog(), Contains(HasSubstr(line))); }

    std::vector<std::string> mUnderALock;
    std::vector<std::string> mWaitedTooLong;

private:
    void WaitForTheGetters(const std::string& method)
    {
        // A getter may run a deferred decode, whose lines are tried in turn; the getters of those log
        // nothing.
        if (gDepth == kDepth)
            return;
        std::future<void> getters = std::async(std::launch::async, [this, depth = gDepth + 1] {
            gDepth = depth;
            for (const char* getter : kGetters)
                host.call<jint>(getter);
            host.call<JavaRef>("getScreenEncKey");
        });
        if (getters.wait_for(kPatience) != std::future_status::ready)
            Note(mWaitedTooLong, method);
        const std::lock_guard lock(mMutex);
        mGetters.push_back(std::move(getters));
    }

    void Note(std::vector<std::string>& calls, const std::string& method)
    {
        const std::lock_guard lock(mMutex);
        calls.push_back(method);
    }

    static constexpr int kDepth = 2;
    static inline thread_local int gDepth = 0;
    std::mutex mMutex; // Guards the three vectors, as Java's threads call in together.
    std::vector<std::future<void>> mGetters;
};

Bytes AstUpdate(int width, int height, std::uint32_t id = kAstDecoderId, std::uint32_t quickCursorMode = 0)
{
    const Bytes data = EncodeAst(DesktopPicture(width, height));
    return KvmFrameUpdate({width, height, id, quickCursorMode}, data);
}

TEST_P(JavaThatWaits, HearsTheLinesOfAnAstDecodeOnlyOnceTheScreenIsFree)
{
    Open(GetParam());
    EXPECT_EQ(Deliver(AstUpdate(64, 48)), 0);
    ExpectLogged("Decode and update blocks...");
}

TEST_P(JavaThatWaits, HearsTheLinesOfADeferredDecodeOnlyOnceTheScreenIsFree)
{
    Open(GetParam());
    Deliver(AstUpdate(64, 48, kAstDecoderId, 2));
    host.call<jint>("getScreenLevel"); // The decode runs in the first getter, under the screen's lock.
    ExpectLogged("Decode and update blocks...");
}

TEST_P(JavaThatWaits, HearsOfADecoderThatIsNotSupportedOnlyOnceTheScreenIsFree)
{
    Open(GetParam());
    Deliver(AstUpdate(64, 48, kAstUnsupportedDecoderId));
    ExpectLogged("Decoder ID : 0x58 is not supported");
    Deliver(AstUpdate(64, 48, kHermonDecoderId));
    ExpectLogged("No AstDecoderPtr found");
}

TEST_P(JavaThatWaits, HearsOfAFrameTooLargeForItsBufferOnlyOnceTheScreenIsFree)
{
    Open(GetParam());
    Deliver(AstUpdate(1024, 1024));
    ExpectLogged("does not fit the frame buffer");
}

TEST_P(JavaThatWaits, HearsOfANewCursorSizeOnlyOnceTheScreenIsFree)
{
    Open(GetParam());
    Deliver(AstUpdate(64, 48, kAstDecoderId, 1));
    for (const std::uint32_t side : {2, 3}) {
        Deliver(KvmCursorShape({1, 1, side, side}, 0, Bytes(side * side * 2)));
        host.call<jint>("getDecodeImage", 0);
    }
    ExpectLogged("Change mCursorBack size. Old: 16, New: 36");
}

ON_BOTH_TRANSPORTS(JavaThatWaits);

} // namespace
