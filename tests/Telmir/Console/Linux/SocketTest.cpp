// The plain socket in a process like a JVM: one with many descriptors, and with signals.
#include "tests/Telmir/Console/ConsoleFixture.h"

#include <csignal>
#include <future>

#include <sys/resource.h>
#include <sys/select.h>
#include <unistd.h>

namespace {

using PlainSocket = ConsoleFixture;

TEST_F(PlainSocket, WorksWithADescriptorBeyondTheReachOfSelect)
{
    rlimit limit;
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    std::vector<int> taken;
    do {
        taken.push_back(dup(STDERR_FILENO));
        ASSERT_GE(taken.back(), 0);
    } while (taken.back() < 2 * FD_SETSIZE);

    Open();
    EXPECT_EQ(Deliver(Scene(16, 16, 1).update), 0);

    std::ranges::for_each(taken, close);
}

TEST_F(PlainSocket, SignalsDoNotDisturbARead)
{
    struct sigaction withoutRestart = {};
    withoutRestart.sa_handler = [](int) {};
    sigaction(SIGUSR1, &withoutRestart, nullptr);
    Open();
    const Scene scene(4, 4, 1);

    auto pestering = std::async(std::launch::async, [&, reader = pthread_self()] {
        for (const std::uint8_t byte : scene.update) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            pthread_kill(reader, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            session->peer().send({&byte, 1});
        }
    });

    EXPECT_EQ(host.call<jint>("runImage"), 0);
    EXPECT_EQ(FrameStart(scene.pixels.size()), scene.pixels);
}

TEST_F(PlainSocket, VideoGoesOnWhenTheRecordingsDiskIsFull)
{
    Open();
    ASSERT_TRUE(host.call<jboolean>("screenRecordingStartCapture", MakeString("/dev/full")));
    Deliver(Scene(64, 64, 1).update);

    const Scene scene(64, 64, 2);
    EXPECT_EQ(Deliver(scene.update), 0);
    EXPECT_EQ(FrameStart(scene.pixels.size()), scene.pixels);
    EXPECT_THAT(host.takeLog(), Contains("[3] fwrite Error"));
}

} // namespace
