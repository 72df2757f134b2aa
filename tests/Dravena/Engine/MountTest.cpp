// Mounting and unmounting, as the BMC and the operator see them.
#include "tests/Dravena/Engine/Engine.h"

using testing::ElementsAre;
using testing::IsEmpty;

namespace {

using Mounting = Engine;
using Unmounting = Engine;

// Builds a USB string descriptor behind one extra byte that repeats its length. A character takes
// two bytes, and the length and type bytes add two more, so the 16 characters of a padded name
// give 34. The length has to fit into one byte, which limits the text to 126 characters.
Bytes StringRecord(std::string_view text)
{
    Bytes record{static_cast<std::uint8_t>(2 + 2 * text.size()),
                 static_cast<std::uint8_t>(2 + 2 * text.size()), 3};
    for (const char character : text)
        record += Le16(character);
    return record;
}

// All of a plug-in packet but its header, for a disk image.
Bytes PlugInBody(const Bytes& stamp, const Bytes& deviceByte)
{
    // Counted with the 8-byte header, the user name starts at 8, the password at 42, the stamp at
    // 76 and the device byte at 80; the tests slice packets by these offsets. Each descriptor
    // follows a byte with its length, such as hex 27 before the 39 bytes (9 + 9 + 3 * 7) of the
    // configuration, its interface and its three endpoints.
    return Padded("admin", 34) + Padded("open sesame", 34) + stamp + deviceByte + Hex("01 0000") +
           Hex("12  12 01 0002 000000 40 0912 0100 0002 000000 01") +
           Hex("27  09 02 2700 01 01 00 80 64  09 04 00 00 03 08 06 50 00") +
           Hex("    07 05 01 02 0002 ff  07 05 82 02 0002 ff  07 05 83 03 0200 01") + Hex("04  04 03 0904") +
           StringRecord("Flash Disk      ") + StringRecord("4E8F092C3FD7F8F7") +
           StringRecord("SN000PQI009 ") + Hex("01  00") + Hex("0a  0a 06 0002 000000 40 01 00");
}

TEST_F(Mounting, SendsThePlugInPacketAndReportsEachStep)
{
    Start();
    PlugIn(0);

    // The order of the messages is part of the expectation. What this call returns is used up, so
    // the later look at the messages finds just what came after it.
    EXPECT_THAT(host.AwaitMessage(0, 13), ElementsAre(44, 45, 46, 47, 13));
    EXPECT_THAT(host.AwaitGuiState(0, kShownInUse), ElementsAre(kShownInUse));
    EXPECT_THAT(bmc.Received(Request::HttpPortQuery), ElementsAre(Hex("0000000a 00000000")));
    const Bytes packet = bmc.Await(Request::PlugIn);
    // The four bytes at 76 are not known beforehand, so they are copied from the packet itself and
    // match whatever they are. All the other bytes are compared with fixed values.
    EXPECT_EQ(packet, Hex("00000001 2c000000") + PlugInBody(Slice(packet, 76, 4), {0x83}));
    EXPECT_EQ(bmc.Await(Request::SetEndpoints), Hex("00000007 08000000 06 03 0110 0220 0330"));

    // A second plug-in on a mounted device gets message 43 and must leave the first medium in
    // place. Block 1 still reads as bytes 512 to 1023 of the disk image, not as data from the ISO
    // entry.
    PlugIn(0, kIso);
    EXPECT_THAT(Told(0), ElementsAre(43));
    EXPECT_EQ(bmc.Read(0, 1, 1).data, Slice(image, 512, 512));
}

TEST_F(Mounting, EncryptsThePacketWhenAskedTo)
{
    // A fatal check, because without the 20-character key the comparisons below would fail for a
    // reason that has nothing to do with the engine.
    ASSERT_EQ(std::string(TEST_KEY).size(), 20u) << "the tests need a build with DRAVENA_PLUGIN_KEY";
    bmc.SetKey(TEST_KEY);
    Start();
    host.Export<void(std::uint8_t)>("UI_SetUSBPlugInPktEncrypt")(1);
    host.Export<void(std::uint8_t)>("UI_SetUSBPlugInPktSIDAuth")(0);

    for (const int device : {1, 3}) {
        const Bytes packet = Mount(device).packet;
        // The 80 in the second header byte is what sets this header apart from that of a plain
        // packet. The body is compared in plain form, as the BMC got the same key. The device byte
        // is 2 * device + 3, so device 1 gives 05 and device 3 gives 09; the 0x80 seen in the
        // plain packet of device 0 is absent with these two switches.
        EXPECT_EQ(packet, Hex("00800001 2c000000") +
                              PlugInBody(Slice(packet, 76, 4), Hex(device == 1 ? "05" : "09")));
    }
}

// The packet's fields hold 34 bytes each, a credential with its NUL. What does not fit is refused, never cut
// or sent as another.
TEST_F(Mounting, ACredentialIsSentWholeOrRefused)
{
    const auto users = [](std::size_t length) { return std::string(length, 'u'); };
    const auto passwords = [](std::size_t length) { return std::string(length, 'p'); };
    const auto repeated = [](std::string_view text, std::size_t count) {
        std::string all;
        while (count-- > 0)
            all += text;
        return all;
    };
    // The limit is 33 bytes, as the NUL takes the last of the 34. With both fields too long just
    // message 5 comes, so the user name is checked before the password. In the last two cases 17 *
    // 2 and 11 * 3 + 1 both make 34 bytes, one too many, although the characters would fit.
    const struct {
        std::string user;
        std::string password;
        Ints refusal; // for a mount and for an unmount
    } cases[] = {
        {"", "", {}},
        {users(32), passwords(33), {}},
        {users(33), passwords(32), {}},
        {users(34), passwords(5), {5}},
        {users(5), passwords(34), {6}},
        {users(35), passwords(35), {5}},
        {users(33), passwords(35), {6}},
        {users(1000), passwords(5), {5}},
        {users(5), passwords(1000), {6}},
        // Bytes are counted, not characters.
        {users(5), repeated("\u00e9", 17), {6}},           // 17 characters
        {repeated("\u20ac", 11) + "u", passwords(5), {5}}, // 12 characters
    };
    Start();
    // The three accepted cases take devices 0, 1 and 2 and leave them mounted. Device 3 stays free
    // for the refusals, so a new accepted case would need a device of its own.
    int device = 0;
    std::size_t sent = 0;
    for (const auto& [user, password, refusal] : cases) {
        SCOPED_TRACE(std::to_string(user.size()) + " and " + std::to_string(password.size()) + " bytes");
        host.JASetUNamePwdIPPort(user, password, bmc.address(), bmc.port());
        if (refusal.empty()) {
            EXPECT_EQ(Slice(Mount(device++).packet, 8, 68), Padded(user, 34) + Padded(password, 34));
            ++sent;
            continue;
        }
        PlugIn(3);
        EXPECT_EQ(Told(3), refusal);
        // The unmount checks the credentials too, even with nothing mounted on the device, and
        // reports the same refusal as the mount.
        EXPECT_EQ(host.VUSPlugOut(3), -1);
        EXPECT_EQ(Told(3), refusal);
        // The count stands still over a refusal, which shows that no shortened packet went out.
        EXPECT_EQ(bmc.Received(Request::PlugIn).size(), sent);
    }
}

TEST_F(Mounting, EachDeviceUsesItsOwnPort)
{
    MediaBmc other;
    Start();
    // Only device 2 is moved to the second BMC; device 1 is mounted on the first one afterwards to
    // show that its port was not changed along with it.
    host.SetEachVMLanPort(2, other.port());
    PlugIn(2);
    other.AwaitMounted(2);
    Mount(1);

    // Index 4 belongs to no device, as these run from 0 to 3. With a zero there, device 3, which
    // was given no port of its own, falls back to 623. The log line is enough to show this, so
    // nothing has to listen on that port.
    host.SetEachVMLanPort(4, 0);
    PlugIn(3);
    EXPECT_TRUE(host.Logged("dev_idx: 3, ip: 127.0.0.1, port: 623\n"));
    host.SetEachVMLanPort(4, bmc.port());
}

TEST_F(Mounting, AFailureLeavesTheDeviceIdleAndNothingOpen)
{
    const ClosedPort nobody;
    // The messages show how far a mount came. After 44 alone the entry or its source was at fault;
    // 45 and 46 come before the failures that depend on the BMC, whether it holds something on the
    // device or cannot be reached.
    const struct {
        const char* what;
        std::function<void()> arrange;
        int entry;
        Ints told;
    } cases[] = {
        {"nothing chosen", [] {}, kNoSelect, {44, 14}},
        {"beyond the list", [] {}, 511, {44, 14}},
        {"refused by the source", [] {}, kIso, {44, 8}},
        {"in use", [&] { bmc.SetStatus(0, 3); }, kImage, {44, 45, 46, 23}},
        {"holds an upload", [&] { bmc.SetStatus(0, 0); }, kImage, {44, 45, 46, 22}},
        {"unreachable", [&] { host.SetEachVMLanPort(0, nobody.port()); }, kImage, {44, 45, 46, 12}},
    };
    Start();
    // Device 1 stays mounted through all the rounds, so the descriptors of a working link belong
    // to the count that the failures must return to.
    Mount(1);
    const auto failEach = [&](const DescriptorKinds* descriptors, int strays) {
        for (const auto& [what, arrange, entry, told] : cases) {
            SCOPED_TRACE(what);
            arrange();
            PlugIn(0, entry);
            EXPECT_EQ(Told(0), told);
            if (descriptors) {
                EXPECT_TRUE(DescriptorsReturnTo(*descriptors, strays));
            }
            // Undoes whatever the case arranged, so that the next one meets a free device and a
            // BMC that can be reached.
            bmc.SetStatus(0, MediaBmc::kFree);
            host.SetEachVMLanPort(0, bmc.port());
        }
    };
    failEach(nullptr, 0); // The system's own libraries may keep something from their first use on some path.
    // They may also make a few objects of their own once, later; what a failed mount left would come again
    // with each of the twelve.
    const DescriptorKinds descriptors = OpenDescriptorKinds();
    // One descriptor left behind by each failed mount would make 6 by the end of the first checked
    // round and 12 by the end of the second, both more than the 5 that are let pass.
    constexpr int kStrays = 5;
    failEach(&descriptors, kStrays);
    failEach(&descriptors, kStrays);
    // The device that failed eighteen times, six cases in three rounds, must still take a mount.
    Mount(0);
}

// The BMC answers a poll before the plug-in reaches it; the answer that comes back after the mount was told
// is out of date.
TEST_F(Mounting, IsNotUndoneByAPollThatItOvertook)
{
    Start({.polling = true});
    const auto answer = std::make_shared<Gate>();
    // The first status reply is held at the gate and the later ones go straight out. The flag is
    // shared through a pointer because an atomic cannot be copied, while a handler kept in a
    // std::function must be copyable.
    bmc.Tamper(BmcAnswer::Status,
               [answer, held = std::make_shared<std::atomic<bool>>()](Peer& peer, const Bytes& reply) {
                   if (!held->exchange(true))
                       answer->Pass();
                   peer.send(reply);
               });
    // The held reply was made before the mount starts, so it still calls the device free. Without
    // this wait the mount could come first and nothing would be out of date.
    ASSERT_TRUE(answer->AwaitArrival()) << "a poll";
    Mount(1);
    answer->Open();

    const size_t asked = bmc.Received(Request::StatusQuery).size();
    // Two further queries are awaited, not one: by the second, the status thread has had the late
    // reply and gone on to poll again. Looking earlier could miss a message that the reply was
    // about to cause.
    ASSERT_TRUE(WaitUntil([&] { return bmc.Received(Request::StatusQuery).size() > asked + 1; }));
    EXPECT_THAT(Told(1), IsEmpty());
    EXPECT_EQ(host.GuiStates(1).back(), kShownInUse);
}

TEST_F(Mounting, GoesOnWhenItsQueriesFail)
{
    Start();
    ReplyToQueriesWith({});
    // Three bytes are less than the 8-byte header, so this reply is cut off before it says
    // anything. Neither this nor the empty status replies may stop the mount.
    bmc.Tamper(BmcAnswer::HttpPort, Mischief{.cutAfter = 3});
    Mount(0);
    EXPECT_TRUE(bmc.Read(0, 0, 1).passed());
}

TEST_F(Unmounting, WaitsOutTheLastWriteAndThenUnplugs)
{
    // The supervision thread stays off until it is started by name below. The unmount is therefore
    // still refused when the checks after it run, however slow the machine is.
    Start({.supervision = false});
    Mount(3);
    ASSERT_TRUE(bmc.Write(3, 0, Bytes(512)).passed());

    EXPECT_EQ(host.VUSPlugOut(3), -1) << "the medium stays lent";
    EXPECT_THAT(Told(3), ElementsAre(28));
    EXPECT_THAT(bmc.Received(Request::Unmount), IsEmpty());
    EXPECT_TRUE(bmc.Read(3, 0, 1).passed());

    host.StartThread("StartCheckDevExistThread");
    // Once the thread runs, the write is waited out and the unmount goes through. The single
    // request expected below belongs to this attempt, as the refused one sent none.
    EXPECT_EQ(host.Unmount(3), 1);
    EXPECT_EQ(host.Messages(3).back(), 4);
    EXPECT_THAT(host.AwaitGuiState(3, kShownFile), ElementsAre(kShownInUse, kShownFile));
    EXPECT_THAT(bmc.Received(Request::Unmount), ElementsAre(Hex("00000005 00000000")));
    bmc.AwaitClosed(3);
}

// Only a write that passed can still be on its way to the medium; OUT data that was refused wrote nothing.
TEST_F(Unmounting, WaitsOutOnlyAWriteThatPassed)
{
    // A result of 1 means that the unmount went ahead, and -1 that it was put off with message 28.
    // The write that passed has to stay last, because it leaves device 3 mounted and a further
    // case could not use it.
    const struct {
        const char* what;
        int entry;
        Bytes command;
        int result;
    } cases[] = {
        {"refused as write-protected", kReadOnlyImage, BlockCommand(0x2A, 0, 1), 1},
        {"beyond the end", kImage, BlockCommand(0x2A, 400, 1), 1},
        {"not a command of the device", kImage, Hex("55 00 00000000 00 0200 00"), 1},
        {"a write that passed, which comes last", kImage, BlockCommand(0x2A, 0, 1), -1},
    };
    Start({.supervision = false});
    for (const auto& [what, entry, command, result] : cases) {
        SCOPED_TRACE(what);
        Mount(3, entry);
        // A read that passed comes before every command, so the cases with result 1 also show that
        // a read does not hold an unmount back.
        ASSERT_TRUE(bmc.Read(3, 0, 1).passed());
        EXPECT_EQ(bmc.Out(3, command, Slice(image, 0, 512)).passed(), result == -1);
        EXPECT_EQ(host.VUSPlugOut(3), result);
        if (result == -1) {
            EXPECT_THAT(Told(3), ElementsAre(28));
        } else {
            EXPECT_EQ(host.AwaitMessage(3, 4).back(), 4);
            bmc.AwaitClosed(3);
        }
    }
    // The one write that passed put the image's own first block back where it was, so the file
    // must be unchanged after all four cases.
    EXPECT_EQ(ReadWholeFile(imagePath), image);
}

TEST_F(Unmounting, FromABmcThatHasFallenSilentEndsTheLinkAndSaysSo)
{
    Start({.polling = true});
    Mount(1);
    bmc.Silence(1);
    // Both ways to the BMC are shut: the link of device 1 by the line before, and the status
    // queries here.
    ReplyToQueriesWith({});
    EXPECT_THAT(host.AwaitMessage(1, 12), ElementsAre(12)) << "from the status thread";

    EXPECT_EQ(host.VUSPlugOut(1), 1);
    // The first 12 was used up above, so this one is told by the unmount itself, before the 4 that
    // ends the link.
    EXPECT_THAT(host.AwaitMessage(1, 4), ElementsAre(12, 4));
    host.AwaitGuiState(1, kShownFile);
    bmc.AwaitClosed(1);

    bmc.Behave();
    Mount(1);
    EXPECT_TRUE(bmc.Read(1, 0, 1).passed());
}

TEST_F(Unmounting, ThatTheBmcNeverAnswersEndsTheLinkAndSaysSo)
{
    Start();
    Mount(2);
    // Unlike in the test before, status queries are still answered. Just the device's own link is
    // silent, so the 12 comes from an unplug that was awaited in vain.
    bmc.Silence(2);
    EXPECT_EQ(host.VUSPlugOut(2), 1);
    EXPECT_THAT(host.AwaitMessage(2, 4), ElementsAre(12, 4)) << "after some seconds without an unplug";
    host.AwaitGuiState(2, kShownFile);
    bmc.AwaitClosed(2);
}

// A status reply that says nothing of the device still shows that the BMC is there, and nothing in it says
// that the device is free.
TEST_F(Unmounting, PastAStatusReplyThatDoesNotCoverTheDeviceGoesOnAsForAHeldOne)
{
    // A reply has an 8-byte header, whose last four bytes give the body's length with the low byte
    // first, then the number of devices and one status byte for each. Device 2 would need the
    // third status. The replies have in turn two statuses, one status where four were announced, a
    // body of two bytes where five were announced, and nothing.
    const struct {
        const char* what;
        Bytes reply;
    } cases[] = {
        {"fewer devices than the variant", Hex("00000009 03000000 02 ffff")},
        {"a body that stops before the device", Hex("00000009 02000000 04 ff")},
        {"a body that ends early", Hex("00000009 05000000 04 ff")},
        {"no body", Hex("00000009 00000000")},
    };
    Start({.supervision = false});
    for (const auto& [what, reply] : cases) {
        SCOPED_TRACE(what);
        Mount(2);
        ReplyToQueriesWith(reply);
        EXPECT_EQ(host.VUSPlugOut(2), 1);
        EXPECT_THAT(host.AwaitMessage(2, 4), ElementsAre(53, 4));
        bmc.AwaitClosed(2);
        bmc.Behave();
    }
    EXPECT_EQ(bmc.Received(Request::Unmount).size(), std::size(cases));

    // The same gap in the reply must not lift the wait for a write either: 53 is told, then 28,
    // and the number of unmount requests stays as it was.
    Mount(2);
    ASSERT_TRUE(bmc.Write(2, 0, Bytes(512)).passed());
    ReplyToQueriesWith(cases[0].reply);
    EXPECT_EQ(host.VUSPlugOut(2), -1);
    EXPECT_THAT(Told(2), ElementsAre(53, 28));
    EXPECT_EQ(bmc.Received(Request::Unmount).size(), std::size(cases));
    EXPECT_TRUE(bmc.Read(2, 0, 1).passed()) << "the medium stays lent";
}

TEST_F(Unmounting, OfADeviceWithoutASourceGoesByWhatTheBmcHolds)
{
    // Two devices are covered, both with status 1, so this reply says nothing of device 2.
    const Bytes twoDevices = Hex("00000009 03000000 02 0101");
    // The status of device 2 at the query before the unmount, and what the BMC does before it answers the
    // unmount's own query.
    const struct {
        // When the unmount's own query fails, the result is -1 with message 12, whatever was known
        // before. When the reply leaves the device out, the earlier finding counts: status 1 still
        // refuses with 23, and an upload is still plugged out with 21.
        const char* what;
        std::uint8_t held;
        std::function<void()> meanwhile;
        int result;
        Ints told;
    } cases[] = {
        {"free", MediaBmc::kFree, [] {}, -1, {49, 23}},
        {"another client's", 1, [] {}, -1, {23}},
        {"another client's too", 3, [] {}, -1, {23}},
        {"freed since", 1, [&] { bmc.SetStatus(2, MediaBmc::kFree); }, 1, {31}},
        {"no longer reached", 1, [&] { ReplyToQueriesWith({}); }, -1, {12}},
        {"no longer told of", 1, [&] { ReplyToQueriesWith(twoDevices); }, -1, {53, 23}},
        {"of no known kind", 5, [] {}, -1, {50, 23}},
        {"an upload", MediaBmc::kUploadedImage, [] {}, 1, {21}},
        {"an upload no longer reached", MediaBmc::kUploadedImage, [&] { ReplyToQueriesWith({}); }, -1, {12}},
        {"an upload no longer told of",
         MediaBmc::kUploadedImage,
         [&] { ReplyToQueriesWith(twoDevices); },
         1,
         {53, 21}},
        {"a Web ISO", MediaBmc::kWebIso, [] {}, 1, {30}},
        {"a Web ISO no longer reached", MediaBmc::kWebIso, [&] { ReplyToQueriesWith({}); }, -1, {12}},
    };
    std::size_t plugOuts = 0;
    Start();
    for (const auto& [what, held, meanwhile, result, told] : cases) {
        SCOPED_TRACE(what);
        bmc.SetStatus(2, held);
        // This query gives the engine its earlier finding, and the next line drops the messages it
        // caused. What is compared below then comes from the unmount alone.
        Query(2);
        Told(2);
        meanwhile();
        EXPECT_EQ(host.VUSPlugOut(2), result);
        EXPECT_EQ(Told(2), told);
        bmc.Behave();
        // Just the upload cases that return 1 send this request, one each. Waiting for the counted
        // number keeps a late packet from being missed or taken for that of another case.
        if (held == MediaBmc::kUploadedImage && result == 1)
            bmc.Await(Request::PlugOut, ++plugOuts);
    }
    bmc.Await(Request::WebIsoPlugOut);
    EXPECT_THAT(bmc.Received(Request::PlugOut),
                ElementsAre(Hex("0000000d 00000002"), Hex("0000000d 00000002")));
    // This request is for a medium that this client has lent, and here it has lent none.
    EXPECT_THAT(bmc.Received(Request::Unmount), IsEmpty());
}

// A medium that only the status thread has seen on the device is another client's as much as one that a
// query has found there.
TEST_F(Unmounting, OfAnotherClientsMediumThatOnlyThePollsHaveSeenTakesNothingBack)
{
    Start({.polling = true});
    Mount(2);
    EXPECT_EQ(host.VUSPlugOut(2), 1);
    host.AwaitMessage(2, 4);
    bmc.AwaitClosed(2);

    bmc.SetStatus(2, 3);
    EXPECT_THAT(host.AwaitMessage(2, 23), ElementsAre(23)) << "from the status thread";
    EXPECT_EQ(host.VUSPlugOut(2), -1);
    EXPECT_THAT(Told(2), ElementsAre(23));
    // The one request is from this client's own unmount at the start; the refused attempt added
    // none.
    EXPECT_EQ(bmc.Received(Request::Unmount).size(), 1u);

    // The device is shown free in between, so that the upload is a new finding for the status
    // thread and brings a new message 23 to wait for.
    bmc.SetStatus(2, MediaBmc::kFree);
    EXPECT_THAT(host.AwaitMessage(2, 31), ElementsAre(31)) << "from the status thread";
    bmc.SetStatus(2, MediaBmc::kUploadedImage);
    EXPECT_THAT(host.AwaitMessage(2, 23), ElementsAre(23)) << "from the status thread";
    EXPECT_EQ(host.VUSPlugOut(2), 1) << "what the BMC holds by itself is plugged out";
    EXPECT_THAT(Told(2), ElementsAre(21));
    EXPECT_EQ(bmc.Await(Request::PlugOut), Hex("0000000d 00000002"));
}

// What a query found of this client's own medium is gone with it, and does not steer the unmount of the next.
TEST_F(Unmounting, OfTheNextMediumAfterAnUnplugGoesByThatMedium)
{
    Start();
    Mount(0);
    // This is the finding that must be forgotten. If it outlived the unplug, the last unmount
    // would treat the upload as a medium served by this client.
    EXPECT_EQ(Query(0), MediaBmc::kServedByClient);
    bmc.Unplug(0);
    host.AwaitMessage(0, 4);

    ReplyToQueriesWith({}); // the next mount's query learns nothing
    PlugIn(0, kUpload);
    EXPECT_THAT(host.AwaitMessage(0, 20), ElementsAre(44, 45, 46, 47, 20));
    // Queries are answered again before the unmount. It must end in a plug-out request for device
    // 0 with message 21, as for any upload that the BMC holds.
    bmc.Behave();
    EXPECT_EQ(host.VUSPlugOut(0), 1);
    EXPECT_THAT(Told(0), ElementsAre(21));
    EXPECT_EQ(bmc.Await(Request::PlugOut), Hex("0000000d 00000000"));
}

} // namespace
