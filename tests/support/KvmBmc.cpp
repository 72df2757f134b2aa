// The KVM service's side of the opening, the lengths of the client messages, and the server messages.
#include "tests/support/KvmBmc.h"

#include <map>

namespace {

constexpr std::size_t kVersionSize = 12;
constexpr std::size_t kTokenSize = 32;
constexpr std::size_t kLoginPromptSize = 24;
constexpr std::size_t kCredentialSize = 34;

constexpr std::uint8_t kLanguageMessage = 60;
constexpr std::uint8_t kLanguageSetting = 61;
constexpr std::size_t kLongLanguageSize = 13;

// With the type byte.
const std::map<std::uint8_t, std::size_t> kClientMessageSizes = {
    {3, 10},  // frame-update request
    {4, 18},  // key
    {5, 18},  // pointer
    {7, 3},   // mouse synchronisation
    {8, 2},   // mouse reset
    {21, 9},  // set position
    {22, 2},  // keep-alive answer
    {23, 2},  // calibration
    {25, 1},  // cursor-position request
    {26, 3},  // power
    {50, 5},  // screen settings
    {52, 19}, // keyboard settings
    {53, 1},  // keyboard information request
    {54, 19}, // mouse mode
    {55, 1},  // mouse information request
    {56, 73}, // privilege control
    {58, 1},  // mouse hot plug
    {59, 13}, // QoS
    {60, 1},  // language request
    {61, 9},  // language setting, in its short form
    {63, 21}, // screen encryption
};

Bytes WithLength(const Bytes& bytes)
{
    return Be32(static_cast<std::uint32_t>(bytes.size())) + bytes;
}

Bytes ServerInitialisation(const KvmSettings& settings)
{
    const Bytes size = Be16(640) + Be16(480);
    const Bytes pixelFormat = Hex("20 18 00 01  00ff 00ff 00ff  10 08 00  000000");
    return size + pixelFormat + WithLength(Ascii(settings.desktopName)) + Bytes(4) +
           Be32(settings.sessionId) + settings.viewerConfig;
}

Bytes CursorHeader(const KvmCursorPlace& place, bool withShape)
{
    return Bytes{4} + Be32(place.x) + Be32(place.y) + Be32(place.width) + Be32(place.height) +
           Be32(withShape);
}

} // namespace

KvmSession::KvmSession(std::unique_ptr<Peer> peer, KvmSettings settings)
    : mPeer(std::move(peer)), mSettings(std::move(settings))
{
}

void KvmSession::handshake()
{
    mPeer->send(Ascii(mSettings.version));
    receiveOpening(kVersionSize);
    mPeer->send(Bytes{static_cast<std::uint8_t>(mSettings.securityTypes.size())} + mSettings.securityTypes);
    receiveOpening(1);
    mPeer->acknowledge(); // The token follows without an answer in between.
    mTokenMatched = receiveOpening(kTokenSize) == Padded(mSettings.token, kTokenSize);
}

bool KvmSession::login()
{
    mPeer->send(RandomBytes(kLoginPromptSize, mSettings.sessionId));
    const Bytes expected =
        Padded(mSettings.user, kCredentialSize) + Padded(mSettings.password, kCredentialSize);
    if (receiveOpening(expected.size()) != expected || !mTokenMatched) {
        mPeer->send(Be32(mSettings.refusalCode) + WithLength(Ascii(mSettings.refusalReason)));
        return false;
    }
    mPeer->send(Be32(0));
    receiveOpening(1);
    mPeer->send(ServerInitialisation(mSettings));
    return true;
}

Bytes KvmSession::nextMessage(std::chrono::milliseconds limit)
{
    const Bytes type = mPeer->receive(1, limit);
    const auto known = kClientMessageSizes.find(type[0]);
    if (known == kClientMessageSizes.end())
        throw std::runtime_error("the viewer sent a message of the unknown type " + std::to_string(type[0]));
    const std::size_t size = type[0] == kLanguageSetting && mLongLanguage ? kLongLanguageSize : known->second;
    return type + mPeer->receive(size - 1);
}

void KvmSession::send(BytesView message)
{
    if (!message.empty() && message[0] == kLanguageMessage)
        mLongLanguage = message.size() == kLongLanguageSize;
    mPeer->send(message);
}

Bytes KvmSession::receiveOpening(std::size_t size)
{
    const Bytes bytes = mPeer->receive(size);
    mOpening += bytes;
    return bytes;
}

std::unique_ptr<KvmSession> KvmBmc::accept(std::chrono::milliseconds limit)
{
    std::unique_ptr<Peer> peer = mListener.accept(limit);
    return peer ? std::make_unique<KvmSession>(std::move(peer), settings) : nullptr;
}

Bytes KvmUpToTheLogin()
{
    return Ascii("RFB 003.008\n") + Hex("01 10") + Bytes(24);
}

Bytes KvmLoginAccepted()
{
    return Be32(0) + Bytes(20) + Be32(4) + Ascii("name") + Bytes(4) + Be32(7) + Hex("01020304");
}

Bytes KvmFrameUpdate(const KvmUpdateHeader& header, const Bytes& data)
{
    const Bytes oneRectangleAtTheOrigin = Hex("00 0001 0000 0000");
    return Bytes{0} + oneRectangleAtTheOrigin + Be16(header.width) + Be16(header.height) +
           Be32(header.decoderId) + Be32(header.quickCursorMode) + WithLength(data);
}

Bytes KvmCursorMove(const KvmCursorPlace& place)
{
    return CursorHeader(place, false);
}

Bytes KvmCursorShape(const KvmCursorPlace& place, std::uint32_t type, const Bytes& shape)
{
    return CursorHeader(place, true) + Be32(type) + shape;
}

Bytes KvmKeepAlive()
{
    return {22, 1};
}

Bytes KvmKeyboardInfo(std::uint8_t encryption, std::uint8_t type, const Bytes& key)
{
    return Bytes{53, encryption, type} + key;
}

Bytes KvmMouseInfo(std::uint8_t encryption, std::uint8_t mode, std::uint8_t power)
{
    return {55, encryption, mode, power};
}

Bytes KvmPrivilegeInfo(std::uint32_t first, std::uint32_t second, std::string_view text)
{
    return Bytes{57} + Be32(first) + Be32(second) + Padded(text, 256);
}

Bytes KvmLanguage(std::uint32_t first)
{
    return Bytes{kLanguageMessage} + Be32(first);
}

Bytes KvmLanguage(std::uint32_t first, std::uint32_t second, std::uint32_t third)
{
    return KvmLanguage(first) + Be32(second) + Be32(third);
}
