// Dravena with a BMC that lives in memory, behind the TLS bridge: each connection delivers bytes that the
// fuzzer has chosen, and then ends.
#pragma once

#include "tests/support/DravenaHost.h"

#include <map>

// Aborts, which the fuzzer reports with its input.
void Promise(bool kept, const char* what);

class ScriptedHost : public DravenaHost {
public:
    ScriptedHost();
    ~ScriptedHost();

    // Initialises a variant and gives the credentials, which makes the first status query.
    void Initialise(int variant);

    // Waits until the library has closed the connection on which it sent a plug-in packet, and gives what it
    // sent after that packet. A connection still open after kLendEndLimit breaks a promise: every input
    // plays out within milliseconds, and its end is then the end of the lend.
    static constexpr std::chrono::seconds kLendEndLimit{20};
    Bytes AwaitDeviceAnswers();

    // How many of the connections that the library has made it has not closed.
    int OpenConnections();

    // What follows a status query and a plug-in packet, and how much of it a short read brings. They are
    // changed only while no connection is open.
    Bytes statusReply;
    Bytes deviceStream;
    std::size_t pieceSize = SIZE_MAX;

    std::function<void()> onStatusQuery;

    // How many connections have begun with a packet of that type, since the last Forget.
    int Asked(std::uint32_t type);
    void Forget();

private:
    struct Connection;

    void Script(FakeTlsSocket& socket);
    jlong Write(Connection& connection, BytesView bytes);
    jlong Read(Connection& connection, std::span<std::uint8_t> buffer);
    void Disconnect(Connection& connection);

    std::mutex mScriptMutex; // guards every connection and mDeviceAnswers
    std::condition_variable mScriptChanged;
    std::optional<Bytes> mDeviceAnswers;
    std::map<std::uint32_t, int> mAsked;
    int mOpen = 0;
};
