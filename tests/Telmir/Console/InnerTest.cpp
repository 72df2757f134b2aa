// The operations below the JNI layer that no native reaches, or not with these values.
#include "Telmir/Base/RMConnection.h"
#include "Telmir/RFB/RFBCrypto.h"
#include "Telmir/RFB/RFBKeyboard.h"
#include "Telmir/RFB/RFBMouse.h"
#include "Telmir/RFB/RFBPrivilege.h"
#include "Telmir/RFB/RFBProtocol.h"
#include "Telmir/RFB/RFBScreen.h"
#include "tests/support/KvmBmc.h"

#include "Support/SafeC.h"

#include <gmock/gmock.h>

#include <future>

namespace {

TEST(EventCipher, IsAes128ChainedFromTheKey)
{
    const struct {
        Bytes key;
        Bytes plain;
        Bytes cipher;
    } cases[] = {
        // FIPS 197, appendix C.1, with the key folded into the plaintext to undo the chaining.
        {Hex("000102030405060708090a0b0c0d0e0f"), Hex("00102030405060708090a0b0c0d0e0f0"),
         Hex("69c4e0d86a7b0430d8cdb78070b4c55a")},
        // NIST SP 800-38A, F.2.1, with the first block moved from that vector's IV to the key.
        {Hex("2b7e151628aed2a6abf7158809cf4f3c"),
         Hex("40bea9f702eb4b374ac3619276515619 ae2d8a571e03ac9c9eb76fac45af8e51"),
         Hex("7649abac8119b246cee98e9b12e9197d 5086cb9b507219ee95db113a917678b2")},
    };
    RFBCrypto crypto;
    for (const auto& row : cases) {
        for (const int type : {2, 3, 4}) {
            Bytes out(row.plain.size());
            crypto.SetCipherKey(type, row.key);
            crypto.EnCrypto(row.plain, out);
            EXPECT_EQ(out, row.cipher);
            crypto.DeCrypto(out, row.cipher);
            EXPECT_EQ(out, row.plain);
        }
    }
}

TEST(EventCipher, TypeOneCopiesAndAnUnknownTypeDoesNothing)
{
    const Bytes key = RandomBytes(16, 1);
    const Bytes block = RandomBytes(16, 2);
    RFBCrypto crypto;
    Bytes out(16);
    Bytes expanded(40);

    crypto.SetCipherKey(1, key);
    crypto.DeCrypto(out, block);
    crypto._RC4KeysExpansion(expanded);
    EXPECT_EQ(out, block);
    EXPECT_EQ(expanded, key + key + Slice(key, 0, 8));

    crypto.SetCipherKey(7, key);
    crypto.EnCrypto(key, out);
    crypto._RC4KeysExpansion(expanded);
    EXPECT_EQ(out, block);
    EXPECT_EQ(expanded, Bytes(40));
}

TEST(VirtualKeys, AreTranslatedByTheFirstTableThatKnowsThem)
{
    const std::pair<KeyInfo_t, std::uint32_t> cases[] = {
        {{.vk = 0x90, .numLock = 1}, 0x2FF7F},
        {{.vk = 0x90, .numLock = 0x10000}, 0x2FF80},
        {{.vk = 0x14, .capsLock = 1}, 0x2FFE5},
        {{.vk = 0x91, .capsLock = 1}, 0x2FF15},
        {{.vk = 0x14, .pressed = 1}, 0},
        {{.vk = 0x5A, .key = 0x73}, 0x5A},
        {{.vk = 0xBD}, 0x5F},
        {{.vk = 0x41, .extended = 1}, 0},
        {{.vk = 0x41, .extended = 0x100}, 0x41},
        {{.vk = 0x23}, 0xFF9A},
        {{.vk = 0x23, .extended = 1}, 0xFF57},
        {{.vk = 0x6F}, 0xFFA5},
        {{.vk = 0x5C, .extended = 1}, 0xFFEC},
        {{.vk = 0x70}, 0xFFBE},
        {{.vk = 0x87}, 0xFFD5},
        {{.vk = 0xFF, .key = 0x5E, .extended = 1}, 0x8181},
        {{.vk = 0xFF, .key = 0x5E}, 0},
    };
    const RFBKeyboard keyboard(nullptr);
    for (const auto& row : cases)
        EXPECT_EQ(keyboard._ProcessVK(row.first), row.second) << "row " << &row - cases;
}

// Takes at most `most` bytes of a write, and keeps each write apart.
struct WriteLog : StreamSocket {
    WriteLog() : StreamSocket("", 0) {}
    bool Connect() override { return true; }
    void EndConnection() override {}
    size_t Read(MutableByteSpan, ReadWait) override { throw ErrMsg(ErrMsg::kSocketFailed, ""); }
    size_t Write(ByteSpan bytes) override
    {
        return writes.emplace_back(Slice(bytes, 0, std::min(bytes.size(), most))).size();
    }

    size_t most = SIZE_MAX;
    std::vector<Bytes> writes;
};

TEST(Stream, SendsAMessageInOneWriteWhileItFitsTheBuffer)
{
    const Bytes head = Hex("01020304");
    const struct {
        size_t bodySize;
        size_t mostPerWrite;
        std::vector<Bytes> writes;
    } cases[] = {
        {1514, SIZE_MAX, {head + Bytes(1514, 7)}},
        {1515, SIZE_MAX, {head, Bytes(1515, 7)}},
        {16, 10, {head + Bytes(6, 7), Bytes(10, 7)}},
    };
    for (const auto& row : cases) {
        NtwStream stream(std::make_unique<WriteLog>());
        auto& log = static_cast<WriteLog&>(stream.socket());
        log.most = row.mostPerWrite;

        stream.StreamWriteStart();
        stream.StreamWrite32(0x01020304);
        stream.StreamWrite(Bytes(row.bodySize, 7));
        stream.StreamWriteFlush();

        EXPECT_EQ(log.writes, row.writes);
    }
}

TEST(Stream, SkippedBytesLeaveAsZerosAndAnEmptyMessageNotAtAll)
{
    NtwStream stream(std::make_unique<WriteLog>());
    for (const size_t count : {0, 130}) {
        stream.StreamWriteStart();
        stream.StreamWriteSkip(count);
        EXPECT_EQ(stream.StreamWriteFlush(), count);
    }
    EXPECT_EQ(static_cast<WriteLog&>(stream.socket()).writes, std::vector<Bytes>{Bytes(130)});
}

class Desktop : public testing::Test {
protected:
    void SetUp() override
    {
        RMConnInfo_t info{.port = bmc.port()};
        CopyField(info.address, bmc.address());
        CopyField(info.token, bmc.settings.token);
        auto connected = std::async(std::launch::async, [&] { return connection.ConnKeepActive(info); });
        session = bmc.accept();
        session->handshake();
        ASSERT_TRUE(connected.get());

        UserInfo_t user;
        CopyField(user.userName, bmc.settings.user);
        CopyField(user.password, bmc.settings.password);
        auto accepted = std::async(std::launch::async, [&] { return session->login(); });
        ASSERT_EQ(connection.CheckValidUser(user), 0);
        ASSERT_TRUE(accepted.get());
    }

    // For a desktop object that is about to read a message: the dispatcher would have taken the type byte.
    void SendBodyOf(const Bytes& message) { session->peer().send(std::span(message).subspan(1)); }

    KvmBmc bmc;
    std::unique_ptr<KvmSession> session;
    RMConnection connection;
    RMProtocol* protocol = connection.ConnGetProtocol();
};

TEST_F(Desktop, TheMessagesThatNoNativeSendsLeaveByteForByte)
{
    RFBScreen screen(protocol);
    RFBMouse mouse(protocol);
    RFBKeyboard keyboard(protocol);
    RFBPrivilege privilege(protocol);

    const std::pair<std::function<void()>, Bytes> cases[] = {
        {[&] { screen.ScreenCalibration(); }, Hex("17 01")},
        {[&] { screen.ScreenSetPosition({.x = 1, .y = -2}); }, Hex("15 00000001 fffffffe")},
        {[&] { mouse.MouseSetPT({.mode = 2, .encType = 3, .encKey = {9}}); }, Hex("36 03 02 09") + Bytes(15)},
        {[&] { mouse.MouseReset(); }, Hex("08 02")},
        {[&] { keyboard.KeyboardSetType({.type = 5, .encType = 1, .encKey = {9}}); },
         Hex("34 01 05 09") + Bytes(15)},
        {[&] { keyboard.KeyboardUpdateInfo(); }, Hex("35")},
        {[&] {
             privilege.SendKickRequest(3, {'h', 'i'});
         },
         Hex("38 00000003 00000000") + Padded("hi", 64)},
        {[&] { protocol->ProcAlive(false); }, Hex("16 00")},
        {[&] { connection.QosControl(1, 2, 3); }, Hex("3b 00000001 00000002 00000003")},
    };
    for (const auto& [send, message] : cases) {
        send();
        EXPECT_EQ(session->nextMessage(), message);
    }
}

TEST_F(Desktop, KeyboardSyncTapsTheLockKeysOnWindowsOnly)
{
    RFBKeyboard(protocol).KeyboardSync();
    protocol->ProcAlive(true);

    Bytes keys;
    for (Bytes message; (message = session->nextMessage())[0] == kKvmKey;)
        keys += {message[8], message[2]};
    const Bytes tappedOnWindows{57, 1, 57, 0, 83, 1, 83, 0, 71, 1, 71, 0};
    EXPECT_EQ(keys, kOnWindows ? tappedOnWindows : Bytes());
}

TEST_F(Desktop, KeyboardSettingsAreValidFromTheAnswerToTheNextQuestion)
{
    RFBKeyboard keyboard(protocol);
    SendBodyOf(KvmKeyboardInfo(2, 5, Bytes(16, 9)));

    keyboard.ProcKeyboardInfo();
    const KeyTypeInfo_t told = keyboard.KeyboardGetType();
    keyboard.KeyboardUpdateInfo();

    EXPECT_THAT(told, testing::FieldsAre(1, 5, 2, testing::Each(9)));
    EXPECT_EQ(keyboard.KeyboardGetType().valid, 0);
}

TEST_F(Desktop, RectanglesUseTheDecodersRowsAndStayInsideTheFrame)
{
    constexpr size_t kHermonRowBytes = 1280 * 4;
    Bytes frame(2 * kHermonRowBytes);
    RFBScreen screen(protocol);
    screen.ScreenSetFrameBuff(frame, {});
    SendBodyOf(KvmFrameUpdate({1600, 2, 0x59}, {}));
    screen.ScreenDecode();
    const Bytes pixels = RandomBytes(16, 1);
    Bytes copy(16);

    EXPECT_TRUE(screen._ScreenSetRect({1278, 0, 2, 2}, pixels));
    EXPECT_TRUE(screen._ScreenGetRect({1278, 0, 2, 2}, copy));
    EXPECT_EQ(Slice(frame, kHermonRowBytes - 8, 8) + Slice(frame, 2 * kHermonRowBytes - 8, 8), pixels);
    EXPECT_EQ(copy, pixels);
    EXPECT_TRUE(screen._ScreenGetRect({0, 2, 2, 0}, {}));

    const Bytes before = frame;
    for (const ScreenReqInfo_t& outside :
         {ScreenReqInfo_t{1279, 0, 2, 2}, {0, 1, 2, 2}, {-1, 0, 2, 2}, {1, 0, INT32_MAX, 1}})
        EXPECT_FALSE(screen._ScreenSetRect(outside, pixels));
    EXPECT_EQ(frame, before);
}

} // namespace
