// Every client message as it leaves, and every server message other than video as it reaches Java.
#include "tests/Telmir/Console/ConsoleFixture.h"

#include "Telmir/Common/Aes128.h"

#include <future>

namespace {

const Bytes kKey = Hex("2b7e1516 28aed2a6 abf71588 09cf4f3c");

Bytes PlainPointer(std::uint8_t buttons, int x, int y)
{
    return Bytes{5, 0, buttons} + Be16(x) + Be16(y) + Bytes(11);
}

// The block of an encrypted event, as a BMC reads it.
Bytes Decrypted(const Bytes& message, const Bytes& key)
{
    Aes128::Block keyBlock;
    Aes128::Block block;
    std::copy_n(key.begin(), keyBlock.size(), keyBlock.begin());
    std::copy_n(message.begin() + 2, block.size(), block.begin());
    block = Aes128::Xor(Aes128(keyBlock).Decrypt(block), keyBlock);
    return {block.begin(), block.end()};
}

using ClientMessages = BothTransports;
ON_BOTH_TRANSPORTS(ClientMessages);

TEST_P(ClientMessages, LeaveByteForByte)
{
    const auto native = [this](const char* name, auto... arguments) {
        return std::function<void()>([=, this] { host.call(name, arguments...); });
    };
    const auto encryption = [this](int format, JavaRef key) {
        return std::function<void()>(
            [=, this] { EXPECT_EQ(host.call<jint>("setScreenEncryption", format, key), 0); });
    };
    const Bytes text = RandomBytes(70, 1);
    const Bytes up = PlainPointer(1, 10, 20);
    const Bytes wheelUp = PlainPointer(1 | 8, 10, 20);
    const Bytes wheelDown = PlainPointer(1 | 16, 10, 20);

    const std::pair<std::function<void()>, Messages> cases[] = {
        {native("keyboardAction", 0x41, 4, 0, 1), {Hex("04 00 01 0000 00000004") + Bytes(9)}},
        {native("keyboardAction", 0x41, 0x01020304, 1, 0), {Hex("04 00 00 0000 01020304") + Bytes(9)}},
        {native("mouseAction", 0x10123, 0x45, 0x102, 0), {Hex("05 00 02 0123 0045") + Bytes(11)}},
        {native("mouseAction", 10, 20, 1, 2), {wheelDown, up, wheelDown, up}},
        {native("mouseAction", 10, 20, 1, -1), {wheelUp, up}},
        {native("mouseAction", 10, 20, 1, 0x10000), {}},
        {native("mouseAction", 10, 20, 1, INT32_MIN), {}},
        {native("setMouseMode", 1), {}},
        {native("setMouseMode", 2), {Hex("36 00 02") + Bytes(16)}},
        {native("setMouseMode", 2), {}},
        {native("updateInfo"), {Hex("37")}},
        {native("hotPlug"), {Hex("3a")}},
        {native("setPowerOn", 0x1FF), {Hex("1a 01 ff")}},
        {native("setPowerOff"), {Hex("1a 00 00")}},
        {native("setSoftPowerOff"), {Hex("1a 03 00")}},
        {native("setPowerReset", 5), {Hex("1a 02 05")}},
        {native("sendPrivilegeCtrl", 7, 2, MakeByteArray(text)),
         {Hex("38 00000007 00000002") + Slice(text, 0, 64)}},
        {native("sendPrivilegeCtrl", 7, 2, MakeByteArray(Bytes(63))), {}},
        {native("sendPrivilegeCtrl", 7, 2, JavaRef()), {}},
        {native("sendKeepAliveAck"), {Hex("16 01")}},
        {native("setQosParameter", 1, 2, -3), {Hex("3b 00000001 00000002 fffffffd")}},
        {native("getScreenUILang"), {Hex("3c")}},
        {native("setScreenUILang", 1, 2, 3), {Hex("3d 00000001 00000003")}},
        {native("changeScreenInfo", 0x10004, 444), {Hex("32 0004 01bc")}},
        {native("changeScreenInfo", 0x10004, 444), {}},
        {native("updateImage"), {Hex("03 00 0000 0000 027f 01df")}},
        {encryption(1, MakeString("secret")), {Hex("3f 00000001") + Padded("secret", 16)}},
        {encryption(2, MakeString("secret 15 bytes")), {Hex("3f 00000002") + Padded("secret 15 bytes", 16)}},
        {encryption(2, MakeString("secret, 16 bytes")), {Hex("3f 00000002") + Bytes(16)}},
        {encryption(7, MakeString("secret")), {Hex("3f 00000000") + Bytes(16)}},
        {encryption(1, nullptr), {Hex("3f 00000001") + Bytes(16)}},
    };
    Open(GetParam());
    for (const auto& row : cases) {
        row.first();
        EXPECT_EQ(Sent(), row.second) << "row " << &row - cases;
    }
    EXPECT_THAT(host.takeLog(), Not(Contains(HasSubstr("secret"))));
}

using ServerMessages = BothTransports;
ON_BOTH_TRANSPORTS(ServerMessages);

TEST_P(ServerMessages, ReachTheirCallbacksAndLeaveTheStreamInStep)
{
    const std::pair<Bytes, Lines> cases[] = {
        {KvmKeepAlive(), {}},
        {KvmKeyboardInfo(0, 3, kKey), {}},
        {KvmMouseInfo(0, 2, 1), {}},
        {KvmCursorMove({1, 2, 3, 4}), {}},
        {KvmPrivilegeInfo(1, 4, "hi"), {"setNormalStart(0)", "privilegeCtrl(1, 4, [104 105, 254 zeros])"}},
        {KvmPrivilegeInfo(4, 1, ""), {"setNormalStart(1)", "privilegeCtrl(4, 1, [256 zeros])"}},
        {KvmPrivilegeInfo(1, 5, ""), {"setNormalStart(1)", "privilegeCtrl(1, 5, [256 zeros])"}},
        {KvmLanguage(1, 2, 3), {"getScreenUILangConf(1, 2, 3)"}},
        {KvmLanguage(9), {"getScreenUILangConf(9, 0, 15)"}},
        {Hex("36"), {}}, // unknown, so only its type is read
    };
    Open(GetParam());
    for (const auto& [message, callbacks] : cases) {
        EXPECT_EQ(Deliver(message), -1);
        EXPECT_EQ(host.takeCallbacks(), callbacks);
    }
    EXPECT_THAT(Sent(), IsEmpty());
    EXPECT_EQ(host.call<jint>("getMouseMode"), 2);
    EXPECT_EQ(host.call<jint>("getPowerStatus"), 1);
    EXPECT_EQ(Deliver(Scene(16, 16, 1).update), 0);
}

TEST_P(ServerMessages, TheLanguageSettingTakesTheFormOfTheLastLanguageMessage)
{
    Open(GetParam());

    Deliver(KvmLanguage(0, 0, 0));
    host.call("setScreenUILang", 1, 2, 3);
    EXPECT_EQ(Sent(), Messages{Hex("3d 00000001 00000002 00000003")});

    Deliver(KvmLanguage(0));
    host.call("setScreenUILang", 1, 2, 3);
    EXPECT_EQ(Sent(), Messages{Hex("3d 00000001 00000003")});
}

using Controls = ConsoleFixture;

TEST_F(Controls, ALanguageMessageThatComesInPiecesIsAwaitedToItsFourthByte)
{
    Open(KvmTransport::Tls);
    host.tls->connection->mostPerCall = 1;

    Deliver(KvmLanguage(0x01020304) + KvmMouseInfo(0, 2, 1));
    host.call<jint>("runImage");

    EXPECT_EQ(host.takeCallbacks(), Lines{"getScreenUILangConf(16909060, 0, 15)"});
    EXPECT_EQ(host.call<jint>("getMouseMode"), 2);
}

TEST_F(Controls, EventsAreEncryptedOnceTheBmcAnnouncesAType)
{
    Open();
    for (const std::uint8_t type : {1, 2, 3, 4, 9}) {
        SCOPED_TRACE(int{type});
        Deliver(KvmKeyboardInfo(type, 0, kKey));
        Deliver(KvmMouseInfo(type, 1, 1));

        host.call("keyboardAction", 0, 0x01020304, 0, 1);
        host.call("keyboardAction", 0, 0x01020304, 0, 1);
        host.call("mouseAction", 0x123, 0x45, 2, 0);

        const Messages sent = Sent();
        ASSERT_EQ(sent.size(), 3u);
        if (type == 9) {
            EXPECT_EQ(sent,
                      (Messages{Hex("0401") + Bytes(16), Hex("0401") + Bytes(16), Hex("0501") + Bytes(16)}));
            continue;
        }
        // The BMC never tells the mouse a key, so that one stays zero.
        const Bytes key = type == 1 ? Slice(sent[0], 2, 16) : Decrypted(sent[0], kKey);
        const Bytes pointer = type == 1 ? Slice(sent[2], 2, 16) : Decrypted(sent[2], Bytes(16));
        EXPECT_EQ(Slice(sent[0], 0, 2) + Slice(key, 0, 1) + Slice(key, 3, 4), Hex("0401 01 01020304"));
        EXPECT_EQ(Slice(sent[2], 0, 2) + Slice(pointer, 0, 5), Hex("0501 02 0123 0045"));
        EXPECT_NE(sent[0], sent[1]) << "the filler does not vary";
    }
}

TEST_F(Controls, AChangeOfMouseModeKeepsWhatTheBmcHasTold)
{
    Open();
    Deliver(KvmMouseInfo(1, 2, 1));

    host.call("setMouseMode", 3);

    EXPECT_EQ(Sent(), Messages{Hex("36 01 03") + Bytes(16)});
    EXPECT_EQ(host.call<jint>("getMouseMode"), 3);
    EXPECT_EQ(host.call<jint>("getPowerStatus"), 1);
}

TEST_F(Controls, CountersFollowTheDesktopsTrafficOnly)
{
    const auto counters = [&] {
        return std::vector<jint>{host.call<jint>("getNetTxBW"), host.call<jint>("getNetRxBW"),
                                 host.call<jint>("getFPS"), host.call<jint>("getFrameBufferTxRxCount")};
    };
    Open();
    EXPECT_EQ(counters(), (std::vector<jint>{19, 0, 0, 0}));
    host.call("resetNetBW");

    host.call("sendKeepAliveAck");
    host.call("getScreenUILang");
    Deliver(KvmKeepAlive());
    EXPECT_EQ(counters(), (std::vector<jint>{0, 0, 0, 0}));

    const Bytes update = Scene(16, 16, 1).update;
    host.call("updateImage");
    host.call("keyboardAction", 0, 4, 0, 1);
    Deliver(update);
    Deliver(KvmMouseInfo(0, 1, 1));
    EXPECT_EQ(counters(), (std::vector<jint>{10 + 18 + 10, static_cast<jint>(update.size()) - 1 + 3, 1, 1}));

    host.call("resetNetBW");
    host.call("resetFPS");
    EXPECT_EQ(counters(), (std::vector<jint>{0, 0, 0, 1}));
}

TEST_P(ClientMessages, AFailedWriteIsReportedAndBlocksNobody)
{
    Open(GetParam());
    session.reset();

    // The first writes after the peer has gone may still be taken.
    ASSERT_TRUE(WaitUntil([&] {
        host.call("sendKeepAliveAck");
        return host.takeCallbacks() == Lines{"errorHandler(-1)"};
    }));
    host.takeLog();

    const std::pair<std::function<void()>, const char*> cases[] = {
        {[&] { host.call("keyboardAction", 0, 4, 0, 1); }, "[KeyboardAction]"},
        {[&] { host.call("mouseAction", 1, 1, 0, 0); }, "[MouseAction]"},
        {[&] { host.call("setMouseMode", 2); }, "[setMouseMode()]"},
        {[&] { host.call("changeScreenInfo", 1, 2); }, "[changeScreenInfo()]"},
        {[&] { host.call("setPowerOff"); }, "[setPowerOff()]"},
        {[&] { host.call("updateImage"); }, "[updateImage()]"},
        {[&] { host.call<jint>("getDecodeImage", 0); }, "[getDecodeImage()]"},
        {[&] { host.init(); }, "[init()]"},
    };
    for (const auto& [action, name] : cases) {
        std::async(std::launch::async, action)
            .get(); // Another thread, since a Windows lock lets its holder in again.
        EXPECT_THAT(host.takeLog(),
                    Contains(testing::StartsWith(std::string("[1] ") + name + " Error Code: -1\t")));
    }
    EXPECT_THAT(host.takeCallbacks(), Contains("errorHandler(-1)").Times(2));
}

} // namespace
