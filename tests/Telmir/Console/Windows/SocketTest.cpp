// The plain socket over Winsock.
#include "tests/Telmir/Console/ConsoleFixture.h"

#include <winsock2.h>

namespace {

using PlainSocket = ConsoleFixture;

TEST_F(PlainSocket, SendsEachEventAtOnce)
{
    constexpr std::string_view kCreated = "Created Socket sd: ";
    const std::string printed = StandardOutputOf([&] { Open(); });
    const SOCKET socket = std::stoi(printed.substr(printed.find(kCreated) + kCreated.size()));

    int noDelay = 0;
    int size = sizeof noDelay;
    getsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char*>(&noDelay), &size);

    EXPECT_NE(noDelay, 0);
}

} // namespace
