// Recording files as Linux can spoil them: files that are not regular, a read that fails, a write that fails.
#include "tests/Telmir/Console/ConsoleFixture.h"

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <future>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST_F(Playback, OnlyARegularFileIsLoadedAndAPipeIsNotWaitedFor)
{
    ASSERT_EQ(mkfifo("pipe", 0600), 0);
    Open();
    for (const char* path : {"pipe", "/dev/null", "/dev/zero"}) {
        SCOPED_TRACE(path);
        auto loading = std::async(std::launch::async, [&] { return Ask("screenRecordingLoad", path); });
        if (loading.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
            ADD_FAILURE() << "the load waits for a writer";
            close(open("pipe", O_WRONLY | O_NONBLOCK));
        }
        EXPECT_FALSE(loading.get());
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

using Capture = Recording;

TEST_F(Capture, AnUpdateThatCannotBeWrittenWhollyIsTakenOutAndTheRecordingGoesOn)
{
    Open();
    BeginRecording("a.rec");
    Deliver(scenes[1].update);
    {
        const FileSizeLimit limit(scenes[1].update.size() + scenes[2].update.size() / 2);
        EXPECT_EQ(Deliver(scenes[2].update), 0);
    }
    EXPECT_THAT(host.takeLog(), Contains("[3] fwrite Error"));
    EndRecordingWith(scenes[3]);

    EXPECT_EQ(ReadWholeFile("a.rec"), scenes[1].update + scenes[3].update);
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
    EXPECT_EQ(ReadWholeFile("a.rec").size(), (kUpdates + 1) * small.update.size());
}

#endif

} // namespace
