// The plain socket in a process like a JVM: one with many descriptors, and with signals.
#include "tests/Telmir/Console/ConsoleFixture.h"

#include <csignal>
#include <cstring>
#include <future>

#include <dlfcn.h>
#include <netdb.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <unistd.h>

namespace {

// A name that the resolver below turns into two loopback addresses, on these two ports in this order.
constexpr char kTwoAddresses[] = "two-addresses.invalid";
std::atomic<int> gFirstPort;
std::atomic<int> gSecondPort;

using Resolver = int (*)(const char*, const char*, const addrinfo*, addrinfo**);

} // namespace

// The library finds this in the test program before the system's, since the build exports it.
extern "C" [[gnu::visibility("default")]] int getaddrinfo(const char* node, const char* service,
                                                          const addrinfo* hints, addrinfo** result)
{
    static const auto system = reinterpret_cast<Resolver>(dlsym(RTLD_NEXT, "getaddrinfo"));
    if (!node || std::strcmp(node, kTwoAddresses) != 0)
        return system(node, service, hints, result);
    addrinfo* second = nullptr;
    if (const int error = system("127.0.0.1", std::to_string(gSecondPort).c_str(), hints, &second))
        return error;
    if (const int error = system("127.0.0.1", std::to_string(gFirstPort).c_str(), hints, result)) {
        freeaddrinfo(second);
        return error;
    }
    addrinfo* last = *result;
    while (last->ai_next)
        last = last->ai_next;
    last->ai_next = second;
    return 0;
}

namespace {

using PlainSocket = ConsoleFixture;

TEST_F(PlainSocket, TriesOnlyTheFirstAddressOfAName)
{
    const ClosedPort closed;
    host.aimAt(bmc);
    host.connInfo->fields["ip"] = MakeString(kTwoAddresses);

    gFirstPort = closed.port();
    gSecondPort = bmc.port();
    EXPECT_FALSE(host.keepActive());
    EXPECT_EQ(bmc.accept(std::chrono::milliseconds(0)), nullptr);

    // The same name, in the other order, shows that the library does ask this resolver.
    gFirstPort = bmc.port();
    gSecondPort = closed.port();
    auto connected = std::async(std::launch::async, [&] { return host.keepActive(); });
    session = bmc.accept();
    ASSERT_NE(session, nullptr);
    session->handshake();
    EXPECT_TRUE(connected.get());
}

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

// Under Wine a send to a full socket does not time out as it does here, so this runs on Linux only.
TEST_F(PlainSocket, AWriteThatTheBmcDoesNotTakeForThirtySecondsEndsTheConnection)
{
    Open();
    constexpr std::size_t kPointerSize = 18;
    const auto pointer = [](std::size_t x) {
        return Hex("05 00 00") + Be16(x % 0x10000) + Be16(0) + Bytes(11);
    };

    // The BMC reads nothing more, so the pointer messages fill the socket's buffers until one gives up.
    std::size_t calls = 0;
    for (const auto deadline = std::chrono::steady_clock::now() + 2 * kPatience;;) {
        const auto start = std::chrono::steady_clock::now();
        host.call("mouseAction", static_cast<jint>(calls++ % 0x10000), 0, 0, 0);
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(10))
            break;
        ASSERT_LT(start, deadline);
    }
    EXPECT_THAT(host.takeLog(), Contains(HasSubstr("Reason: Socket Write Timeout")));
    host.call("mouseAction", 1, 1, 0, 0);

    // The BMC sees the messages whole and in order up to the one cut short, nothing after it, and the end.
    const Bytes received = session->peer().receiveUntilClosed();
    const std::size_t whole = received.size() / kPointerSize;
    ASSERT_LT(whole, calls);
    for (std::size_t index = 0; index < whole; ++index)
        ASSERT_EQ(Slice(received, index * kPointerSize, kPointerSize), pointer(index)) << index;
    const std::size_t rest = received.size() - whole * kPointerSize;
    EXPECT_EQ(Slice(received, whole * kPointerSize, rest), Slice(pointer(whole), 0, rest));

    EXPECT_EQ(host.call<jint>("runImage"), -1);
    EXPECT_EQ(host.takeCallbacks(), Lines{"errorHandler(-1)"});
}

} // namespace
