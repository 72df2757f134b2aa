// The Java TLS socket behind either library's bridge, for the fake JVM. It carries the bytes in the clear
// over loopback; real TLS is tested in a real JVM.
#pragma once

#include "tests/support/FakeJvm.h"
#include "tests/support/Peer.h"

struct FakeTlsSocket {
    // Makes a class of its own with connect, disconnect, sslWrite and sslRead. A test may replace any of them
    // through `type` before it registers the object.
    FakeTlsSocket(const std::string& address, int port, std::size_t bufferSize = 16384);

    // Like a Java object that keeps one socket in a field, a connect over an open connection opens another
    // and loses the old one, which stays open: the far end sees it. Disconnect closes the newest.
    struct Connection {
        std::atomic<int> connects = 0;
        std::atomic<int> disconnects = 0;
        std::atomic<int> connectsOverOpen = 0; // connects while an earlier connection was still open
        std::atomic<std::size_t> mostPerCall = SIZE_MAX; // makes reads and writes short
        // A read that waits this long fails, as at a Java socket's read time-out; by default none comes.
        std::atomic<std::chrono::milliseconds> readTimeOut{std::chrono::hours(1)};

        // The newest open connection, through which reads and writes go; null when none is open.
        std::shared_ptr<Peer> current() const;

        // How many that connect opened are not closed.
        std::size_t openCount() const;

        std::shared_ptr<Peer> open(const std::string& address, int port);
        void closeNewest();

    private:
        mutable std::mutex mMutex; // guards mOpen
        std::vector<std::shared_ptr<Peer>> mOpen;
    };

    std::shared_ptr<Connection> connection = std::make_shared<Connection>();
    JavaRef type = MakeClass("FakeTlsSocket");
    JavaRef object = MakeObject(type);
    JavaRef readBuffer;
    JavaRef writeBuffer;
};
