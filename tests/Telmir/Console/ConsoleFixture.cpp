// The shared steps of the console tests.
#include "tests/Telmir/Console/ConsoleFixture.h"

#include "tests/support/TileEncoders.h"

#include <future>
#include <random>

void ConsoleFixture::TearDown()
{
    host.call("destory");
    EXPECT_EQ(host.jvm.globalReferences(), 0);
    for (const auto& tls : host.registeredTls) {
        EXPECT_EQ(tls->openCount(), 0) << "a TLS connection outlives its session";
        EXPECT_EQ(tls->connectsOverOpen, 0) << "a TLS object was connected over an open connection";
    }
}

int ConsoleFixture::Deliver(const Bytes& message)
{
    // A large message does not fit the sockets' buffers, so it has to be read while it is being sent.
    auto sending = std::async(std::launch::async, [&] { session->send(message); });
    const int result = host.call<jint>("runImage");
    sending.get();
    return result;
}

// A QoS message marks the end, so that "nothing was sent" takes no waiting. It is not counted as traffic.
Messages ConsoleFixture::Sent()
{
    constexpr int kMark = 0x4D41524B;
    const Bytes mark = Hex("3b") + Be32(kMark) + Be32(kMark) + Be32(kMark);
    host.call("setQosParameter", kMark, kMark, kMark);

    Messages messages;
    for (Bytes message; (message = session->nextMessage()) != mark;)
        messages.push_back(message);
    return messages;
}

Scene::Scene(int width, int height, std::uint32_t seed, std::uint32_t quickCursorMode)
{
    Picture picture(width, height);
    std::mt19937 random(seed);
    const auto channel = [&] { return static_cast<std::uint8_t>(random()); };
    for (Colour& pixel : picture.pixels)
        pixel = {channel(), channel(), channel()};
    update = KvmFrameUpdate({width, height, kHermonDecoderId, quickCursorMode}, EncodeHermonFrame(picture));
    pixels = FrameShowing(picture, SourceFormat::Rgb555);
}

Bytes UpdateRequest(bool incremental, int width, int height)
{
    return Bytes{3, incremental} + Be16(0) + Be16(0) + Be16(width) + Be16(height);
}

Bytes PlainKey(std::uint32_t key, bool pressed)
{
    return Bytes{4, 0, pressed, 0, 0} + Be32(key) + Bytes(9);
}

Bytes SessionRefusal(std::uint32_t quickCursorMode)
{
    return Scene(1, 1, 0, quickCursorMode).update;
}

std::string StandardOutputOf(const std::function<void()>& action)
{
    testing::internal::CaptureStdout();
    action();
    return testing::internal::GetCapturedStdout();
}
