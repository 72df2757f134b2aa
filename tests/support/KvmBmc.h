// A stand-in for a BMC's KVM service, written from the wire formats. It has no thread of its own: whoever
// uses it plays the BMC's side step by step. Every step throws PeerClosed when the connection ends.
#pragma once

#include "tests/support/Peer.h"

struct KvmSettings {
    std::string version = "RFB 003.008\n";
    Bytes securityTypes = {0x10};

    // A login with other credentials is refused with the code and the reason.
    std::string token = "one-time-token";
    std::string user = "operator";
    std::string password = "open sesame";
    std::uint32_t refusalCode = 1;
    std::string refusalReason = "Wrong user name or password";

    std::string desktopName = "Stand-in server";
    std::uint32_t sessionId = 7;
    Bytes viewerConfig = {1, 2, 3, 4};
};

// One viewer's connection. One thread may receive while others send.
class KvmSession {
public:
    KvmSession(std::unique_ptr<Peer> peer, KvmSettings settings);

    // The BMC's side of keepActive, and of checkValidUser; false when it refused the login.
    void handshake();
    bool login();

    // All that the viewer sent during those two.
    const Bytes& opening() const { return mOpening; }

    // The next client message, whole and with its type byte. Throws std::runtime_error on an unknown type.
    Bytes nextMessage(std::chrono::milliseconds limit = kPatience);

    // Sends a server message. The form of a language message settles the form that is expected back.
    void send(BytesView message);

    Peer& peer() { return *mPeer; }

private:
    Bytes receiveOpening(std::size_t size);

    std::unique_ptr<Peer> mPeer;
    KvmSettings mSettings;
    Bytes mOpening;
    bool mTokenMatched = false;
    std::atomic<bool> mLongLanguage = false;
};

class KvmBmc {
public:
    explicit KvmBmc(const std::string& address = "127.0.0.1") : mListener(address) {}

    const std::string& address() const { return mListener.address(); }
    int port() const { return mListener.port(); }

    // Null when nobody has come in time.
    std::unique_ptr<KvmSession> accept(std::chrono::milliseconds limit = kPatience);

    KvmSettings settings; // for the sessions still to come

private:
    Listener mListener;
};

// The types of the client messages that a BMC's main loop answers.
constexpr std::uint8_t kKvmUpdateRequest = 3;
constexpr std::uint8_t kKvmKey = 4;
constexpr std::uint8_t kKvmPointer = 5;
constexpr std::uint8_t kKvmMouseInfoRequest = 55;

// The server messages, each with its type byte.

struct KvmUpdateHeader {
    int width;
    int height;
    std::uint32_t decoderId;
    std::uint32_t quickCursorMode = 0;
};
Bytes KvmFrameUpdate(const KvmUpdateHeader& header, const Bytes& data);

// For a BMC that is bytes in memory: its greeting, one security type and the login prompt; and then its
// acceptance of the login and the desktop.
Bytes KvmUpToTheLogin();
Bytes KvmLoginAccepted();

struct KvmCursorPlace {
    std::uint32_t x;
    std::uint32_t y;
    std::uint32_t width;
    std::uint32_t height;
};
Bytes KvmCursorMove(const KvmCursorPlace& place);
Bytes KvmCursorShape(const KvmCursorPlace& place, std::uint32_t type, const Bytes& shape);

Bytes KvmKeepAlive();
Bytes KvmKeyboardInfo(std::uint8_t encryption, std::uint8_t type, const Bytes& key);
Bytes KvmMouseInfo(std::uint8_t encryption, std::uint8_t mode, std::uint8_t power);
Bytes KvmPrivilegeInfo(std::uint32_t first, std::uint32_t second, std::string_view text);
Bytes KvmLanguage(std::uint32_t first);
Bytes KvmLanguage(std::uint32_t first, std::uint32_t second, std::uint32_t third);
