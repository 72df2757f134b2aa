// Recording files as Linux can spoil them: paths that name no regular file, a read that fails, a write that
// fails.
#include "tests/Telmir/Console/ConsoleFixture.h"
#include "tests/support/AstEncoder.h"
#include "tests/support/Linux/WaitingPipeEnd.h"

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <optional>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using Capture = Recording;

// Everything that a path can name. Each is made in the current folder, as "it", and whatever holds it open is
// let go with the row.
struct PathKind {
    const char* name;
    bool regular;
    std::function<int()> make; // Returns a descriptor to close afterwards, or -1.
};

int MakeRegular()
{
    WriteWholeFile("it", Ascii("kept until a capture"));
    return -1;
}

int MakePipe()
{
    EXPECT_EQ(mkfifo("it", 0600), 0);
    return -1;
}

// Another process that holds both ends, so that a plain open of either would not wait.
int MakeHeldPipe()
{
    MakePipe();
    return open("it", O_RDWR | O_NONBLOCK);
}

int MakeLinkTo(const char* target, const std::function<int()>& make)
{
    const int held = make();
    std::filesystem::rename("it", target);
    std::filesystem::create_symlink(target, "it");
    return held;
}

int MakeSocket()
{
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {.sun_family = AF_UNIX, .sun_path = "it"};
    EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(listen(listener, 1), 0);
    return listener;
}

int MakeLinkToDevice(const char* device)
{
    std::filesystem::create_symlink(device, "it");
    return -1;
}

const PathKind kPathKinds[] = {
    {"a regular file", true, MakeRegular},
    {"a link to a regular file", true, [] { return MakeLinkTo("target", MakeRegular); }},
    {"a folder", false, [] { return std::filesystem::create_directory("it"), -1; }},
    {"a pipe that nobody holds", false, MakePipe},
    {"a pipe that another process holds", false, MakeHeldPipe},
    {"a link to a pipe", false, [] { return MakeLinkTo("target", MakeHeldPipe); }},
    {"a socket", false, MakeSocket},
    {"/dev/null", false, [] { return MakeLinkToDevice("/dev/null"); }},
    {"/dev/full", false, [] { return MakeLinkToDevice("/dev/full"); }},
    {"/dev/zero", false, [] { return MakeLinkToDevice("/dev/zero"); }},
};

// What a native did within the time that an open may take.
std::optional<bool> Within(std::future<bool>& call)
{
    if (call.wait_for(std::chrono::seconds(10)) == std::future_status::ready)
        return call.get();
    close(open("it", O_RDWR | O_NONBLOCK)); // lets a wait for the other end of a pipe go
    return std::nullopt;
}

// The video loop goes on beside the capture, which therefore must not keep the recordings' lock while it
// opens.
TEST_F(Capture, OpensOnlyARegularFileAndNeitherItNorTheVideoWaitsForAPipe)
{
    Open();
    for (const PathKind& kind : kPathKinds) {
        SCOPED_TRACE(kind.name);
        const int held = kind.make();
        auto capture =
            std::async(std::launch::async, [&] { return Ask("screenRecordingStartCapture", "it"); });
        auto cycle = std::async(std::launch::async, [&] { return Deliver(scenes[0].update) == 0; });

        EXPECT_EQ(Within(capture), std::optional(kind.regular)) << "the capture";
        EXPECT_EQ(Within(cycle), std::optional(true)) << "the video cycle beside it";
        if (kind.regular) {
            EXPECT_THAT(ReadWholeFile("it"), testing::AnyOf(IsEmpty(), Opening()))
                << "it holds no update yet";
            Deliver(scenes[1].update);
            EndRecordingWith(scenes[2]);
            const Bytes recorded = ReadWholeFile("it"); // It began with the one cycle or with the other.
            EXPECT_TRUE(recorded == Opening() + scenes[2].update ||
                        recorded == Opening() + scenes[1].update + scenes[2].update);
        } else {
            EXPECT_FALSE(std::filesystem::is_regular_file("it")) << "it has not been replaced";
        }
        Sent();
        close(held);
        std::filesystem::remove("it");
        std::filesystem::remove("target");
    }
}

TEST_F(Playback, LoadsOnlyARegularFileAndDoesNotWaitForAPipe)
{
    Open();
    for (const PathKind& kind : kPathKinds) {
        SCOPED_TRACE(kind.name);
        const int held = kind.make();
        auto load = std::async(std::launch::async, [&] { return Ask("screenRecordingLoad", "it"); });

        EXPECT_EQ(Within(load), std::optional(kind.regular));
        EXPECT_EQ(Ask("screenRecordingUnload"), kind.regular);
        close(held);
        std::filesystem::remove("it");
        std::filesystem::remove("target");
    }
}

// The process at the other end of a pipe must go on waiting: a writer that a load let go would die of
// SIGPIPE, a reader that a capture let go would read a false end of file.
TEST_F(Capture, NeitherACaptureNorALoadLetsGoAProcessThatWaitsAtAPipe)
{
    using Side = WaitingPipeEnd::Side;
    Open();
    for (const char* native : {"screenRecordingStartCapture", "screenRecordingLoad"}) {
        for (const Side side : {Side::Reader, Side::Writer}) {
            for (const char* path : {"it", "link"}) {
                SCOPED_TRACE(std::string(native) + (side == Side::Reader ? ", a reader" : ", a writer") +
                             " waiting, through " + path);
                MakePipe();
                std::filesystem::create_symlink("it", "link");
                {
                    WaitingPipeEnd waiting("it", side);
                    ASSERT_TRUE(waiting.waitsInOpen());
                    EXPECT_FALSE(Ask(native, path));
                    EXPECT_FALSE(waiting.releasedByOthers());
                }
                std::filesystem::remove("it");
                std::filesystem::remove("link");
            }
        }
    }
}

TEST_F(Playback, AFileThatCannotBeReadIsDamagedOnEveryCycle)
{
    Open();
    ASSERT_TRUE(Ask("screenRecordingLoad", "/proc/self/mem")); // whose first page is never mapped

    for (int cycle = 0; cycle < 3; ++cycle)
        EXPECT_EQ(Play(), Lines{"errorHandler(-5)"}) << "cycle " << cycle;
    EXPECT_THAT(host.takeLog(), Not(Contains(HasSubstr("Read: File closed"))));
}

// The file size limit stands in for a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) : mSignal(std::signal(SIGXFSZ, SIG_IGN))
    {
        getrlimit(RLIMIT_FSIZE, &mBefore);
        rlimit limit = mBefore;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &mBefore);
        std::signal(SIGXFSZ, mSignal);
    }

private:
    void (*mSignal)(int);
    rlimit mBefore;
};

TEST_F(Capture, AnUpdateThatCannotBeWrittenWhollyIsTakenOutAndTheRecordingOpensAgain)
{
    Open();
    BeginRecording("a.rec");
    Deliver(scenes[1].update);
    Sent();
    {
        const FileSizeLimit limit(Opening().size() + scenes[1].update.size() + scenes[2].update.size() / 2);
        EXPECT_EQ(Deliver(scenes[2].update), 0);
    }
    EXPECT_THAT(host.takeLog(), Contains("[3] fwrite Error"));
    EXPECT_EQ(Sent(), Messages{UpdateRequest(false, 64, 64)}) << "the next update is a whole screen";
    EndRecordingWith(scenes[3]);

    EXPECT_EQ(ReadWholeFile("a.rec"), Opening() + scenes[1].update + Opening() + scenes[3].update);
}

// Updates that name no tables lean on the one that the full disk kept out of the file.
TEST_F(Capture, PlaysBackAsItWasShownAfterAnUpdateThatTheDiskCouldNotTake)
{
    constexpr int kSide = 64;
    constexpr std::uint8_t kNoAstSelector = 12;
    const auto ast = [](const Bytes& data) { return KvmFrameUpdate({kSide, kSide, kAstDecoderId}, data); };
    const Picture photo = PhotoPicture(kSide, kSide);
    const Picture desktop = DesktopPicture(kSide, kSide);
    const AstHeader tables2{kAst444, 2, 2};
    const AstHeader namesNone{kAst444, kNoAstSelector, kNoAstSelector};
    const std::vector<Bytes> recorded = {ast(EncodeAst(desktop)), ast(EncodeAst(photo, tables2)),
                                         ast(EncodeAst(desktop, tables2, namesNone)),
                                         ast(EncodeAst(photo, tables2, namesNone))};
    constexpr std::size_t kFrameBytes = kSide * kSide * 4;
    Open();
    ASSERT_TRUE(Ask("screenRecordingStartCapture", "a.rec"));
    Deliver(ast(EncodeAst(photo)));
    std::vector<Bytes> shown;
    for (std::size_t i = 0; i < recorded.size(); ++i) {
        std::optional<FileSizeLimit> full;
        if (i == 1)
            full.emplace(std::filesystem::file_size("a.rec"));
        if (i + 1 == recorded.size()) {
            ASSERT_TRUE(Ask("screenRecordingStopCapture"));
        }
        Deliver(recorded[i]);
        shown.push_back(FrameStart(kFrameBytes));
    }
    EXPECT_THAT(host.takeLog(), Contains("[3] fwrite Error"));

    ASSERT_TRUE(Ask("screenRecordingLoad", "a.rec"));
    std::vector<Bytes> played;
    for (Lines heard; played.size() < 8 && (heard = Play()) != Lines{"errorHandler(-4)"};) {
        EXPECT_THAT(heard, Not(Contains(HasSubstr("errorHandler"))));
        played.push_back(FrameStart(kFrameBytes));
    }
    ASSERT_FALSE(played.empty());
    for (std::size_t i = 0; i < played.size(); ++i)
        EXPECT_THAT(shown, Contains(played[i])) << "played frame " << i << " was never shown";
    EXPECT_TRUE(played.back() == shown.back()) << "the recording ends on another picture";
}

TEST_F(Capture, TheVideoGoesOnWhenTheDiskIsFull)
{
    Open();
    const FileSizeLimit limit(0);
    BeginRecording("a.rec");

    EXPECT_EQ(Deliver(scenes[1].update), 0);
    EXPECT_EQ(FrameStart(scenes[1].pixels.size()), scenes[1].pixels);
    EXPECT_THAT(host.takeLog(), Contains("[3] fwrite Error"));
}

// AddressSanitizer probes memory by writing it to a pipe of its own, from the thread that it checks, so
// there the kernel's count of a thread's write calls holds the sanitizer's too and tells nothing.
#ifndef __SANITIZE_ADDRESS__

// The write calls that the calling thread has made so far. A send on a socket is not one.
std::uint64_t WritesOfThisThread()
{
    std::ifstream io("/proc/thread-self/io");
    std::string label;
    std::uint64_t count = 0;
    while (io >> label >> count && label != "syscw:") {
    }
    EXPECT_EQ(label, "syscw:") << "this kernel counts no write calls";
    return count;
}

TEST_F(Capture, AnUpdateReachesTheFileInOneWrite)
{
    constexpr std::uint64_t kUpdates = 20;
    const Scene small(16, 16, 5);
    Open();
    BeginRecording("a.rec");

    const std::uint64_t before = WritesOfThisThread();
    for (std::uint64_t update = 0; update < kUpdates; ++update)
        EXPECT_EQ(Deliver(small.update), 0);
    const std::uint64_t writes = WritesOfThisThread() - before;

    EXPECT_LE(writes, kUpdates);
    EndRecordingWith(small);
    EXPECT_EQ(ReadWholeFile("a.rec").size(), Opening().size() + (kUpdates + 1) * small.update.size());
}

#endif

} // namespace
