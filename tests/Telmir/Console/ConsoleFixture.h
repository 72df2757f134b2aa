// The library between a fake JVM and a stand-in BMC, with the steps that most console tests share.
#pragma once

#include "tests/support/DecoderIds.h"
#include "tests/support/TelmirHost.h"

#include <gmock/gmock.h>

using Lines = TelmirHost::Lines;
using Messages = std::vector<Bytes>;
using testing::Contains;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

class ConsoleFixture : public testing::Test {
protected:
    explicit ConsoleFixture(Library library = Library("Telmir")) : host(std::move(library)) {}

    void Open(KvmTransport transport = KvmTransport::Tcp) { session = host.open(bmc, transport); }

    // Every test ends its session, after which the library must hold nothing of Java's, and no TLS
    // connection may be open.
    void TearDown() override;

    // The BMC sends a message and the video loop runs once. Returns what runImage returned.
    int Deliver(const Bytes& message);

    // The messages that the BMC has received since the last look.
    Messages Sent();

    Bytes FrameStart(std::size_t size) const { return Slice(host.frame->bytes, 0, size); }

    TelmirHost host;
    KvmBmc bmc;
    std::unique_ptr<KvmSession> session;
};

// For behaviour that has to be the same over both kinds of socket.
class BothTransports : public ConsoleFixture, public testing::WithParamInterface<KvmTransport> {};

#define ON_BOTH_TRANSPORTS(suite)                                                                            \
    INSTANTIATE_TEST_SUITE_P(, suite, testing::Values(KvmTransport::Tcp, KvmTransport::Tls),                 \
                             [](const auto& row) { return row.param == KvmTransport::Tcp ? "Tcp" : "Tls"; })

// A whole Hermon frame of noise, and the frame buffer that shows it.
struct Scene {
    Scene(int width, int height, std::uint32_t seed, std::uint32_t quickCursorMode = 0);

    Bytes update;
    Bytes pixels;
};

Bytes UpdateRequest(bool incremental, int width, int height);
Bytes PlainKey(std::uint32_t key, bool pressed);

// The Hermon update with which a BMC refuses a further session.
Bytes SessionRefusal(std::uint32_t quickCursorMode = 0);

std::string StandardOutputOf(const std::function<void()>& action);

// A session that records and plays files in a temporary folder.
class Recording : public BothTransports {
protected:
    // Paths may have 63 bytes only, so they are given from inside the temporary folder.
    Recording() { std::filesystem::current_path(folder.path()); }
    ~Recording() override { std::filesystem::current_path(startingFolder); }

    bool Ask(const char* native) { return host.call<jboolean>(native); }
    bool Ask(const char* native, std::string_view path)
    {
        return host.call<jboolean>(native, MakeString(path));
    }

    // Runs one cycle without a message from the BMC.
    Lines Play()
    {
        host.takeCallbacks();
        host.call<jint>("runImage");
        return host.takeCallbacks();
    }

    // Recording begins after the next update, and ends after the one that follows the stop.
    void BeginRecording(std::string_view path)
    {
        ASSERT_TRUE(Ask("screenRecordingStartCapture", path));
        Deliver(scenes[0].update);
    }

    void EndRecordingWith(const Scene& last)
    {
        ASSERT_TRUE(Ask("screenRecordingStopCapture"));
        Deliver(last.update);
    }

    // What a recording of the scenes opens with: an update that settles the family and paints nothing.
    static Bytes Opening(int width = 64, int height = 64)
    {
        return KvmFrameUpdate({width, height, kHermonDecoderId}, {});
    }

    const std::filesystem::path startingFolder = std::filesystem::current_path();
    const TempFolder folder;
    const Scene scenes[4] = {{64, 64, 1}, {64, 64, 2}, {64, 64, 3}, {64, 64, 4}};
};
using Playback = Recording;
