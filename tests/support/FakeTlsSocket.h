// The Java TLS socket behind either library's bridge, for the fake JVM. It carries the bytes in the clear
// over loopback; real TLS is tested in a real JVM.
#pragma once

#include "tests/support/FakeJvm.h"
#include "tests/support/Peer.h"

struct FakeTlsSocket {
    // Makes a class of its own with connect, disconnect, sslWrite and sslRead. A test may replace any of them
    // through `type` before it registers the object.
    FakeTlsSocket(const std::string& address, int port, std::size_t bufferSize = 16384);

    struct Connection {
        std::atomic<int> connects = 0;
        std::atomic<int> disconnects = 0;
        std::atomic<std::size_t> mostPerCall = SIZE_MAX; // makes reads and writes short
        std::unique_ptr<Peer> peer;
    };

    std::shared_ptr<Connection> connection = std::make_shared<Connection>();
    JavaRef type = MakeClass("FakeTlsSocket");
    JavaRef object = MakeObject(type);
    JavaRef readBuffer;
    JavaRef writeBuffer;
};
