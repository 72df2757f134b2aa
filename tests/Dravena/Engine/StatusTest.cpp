// The four status queries: the first, a mount's, an unmount's and the status thread's.
#include "tests/Dravena/Engine/Engine.h"

#include <latch>
#include <memory>
#include <thread>

using testing::Contains;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Not;

namespace {

using Status = Engine;

TEST_F(Status, TheFirstQueryReportsEveryDevice)
{
    bmc.SetStatus(1, MediaBmc::kUploadedImage);
    bmc.SetStatus(2, 2);
    bmc.SetStatus(3, MediaBmc::kWebIso);
    bmc.Tamper(BmcAnswer::Status, Mischief{.pieceSize = 1, .delay = std::chrono::milliseconds(1)});
    host.JASWInit('U', 0, 0);
    host.StartThread("StartShowMsgThread");
    host.StartThread("StartChangeGUIObjectThread");
    host.JASetUNamePwdIPPort("user", "password", bmc.address(), bmc.port());

    EXPECT_THAT(bmc.Received(Request::StatusQuery), ElementsAre(Hex("00000008 00000000")));
    EXPECT_THAT(Told(0), IsEmpty());
    EXPECT_THAT(Told(1), ElementsAre(37, 38, 41, 39, 22));
    EXPECT_THAT(Told(2), ElementsAre(23));
    EXPECT_THAT(Told(3), ElementsAre(23));
    EXPECT_THAT(host.AwaitGuiState(0, kShownFree), ElementsAre(kShownFree));
    for (const int device : {1, 2, 3})
        EXPECT_THAT(host.AwaitGuiState(device, kShownInUse), ElementsAre(kShownInUse));
}

TEST_F(Status, AnOddReplyIsReadAsFarAsItCanBeTrusted)
{
    // For device 2: what the first query says, what a one-shot query gives, and what it says.
    const struct {
        const char* what;
        Bytes reply;
        Ints first;
        int status;
        Ints told;
    } cases[] = {
        {"three devices", Hex("00000009 04000000 03 ffff01"), {23}, 1, {23}},
        {"a body too long", Hex("00000009 28000000 04 ffff00ff") + Bytes(15), {22}, 0, {22}},
        {"two devices", Hex("00000009 03000000 02 0101"), {12}, 255, {}},
        {"a count too low", Hex("00000009 05000000 02 01010101"), {12}, 255, {}},
        {"a body that ends early", Hex("00000009 05000000 04 010101"), {12}, 255, {}},
        {"a header that ends early", Hex("00000009 05"), {12}, 255, {}},
        {"no body", Hex("00000009 00000000"), {12}, 255, {}},
        {"nothing", {}, {12}, 255, {}},
        {"another type", Hex("00000007 05000000 04 01010101"), {12}, 255, {53}},
    };
    Start();
    for (const auto& [what, reply, first, status, told] : cases) {
        SCOPED_TRACE(what);
        ReplyToQueriesWith(reply);
        host.JASetUNamePwdIPPort("user", "password", bmc.address(), bmc.port());
        EXPECT_EQ(Told(2), first);
        EXPECT_EQ(Query(2), status);
        EXPECT_EQ(Told(2), told);
    }
}

// The body is part of the reply that the header begins, so the whole reply must come within the limit of its
// first byte, however the BMC spaces the bytes of the body: here it would be whole after 18 seconds.
TEST_F(Status, AReplyWhoseBodyTricklesFailsTheQueryWithinTheLimitOfItsFirstByte)
{
    constexpr std::size_t kHeaderSize = 8;
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "TCP");
        Start({.tls = tls, .supervision = false});
        bmc.SetStatus(2, MediaBmc::kServedByClient); // which a whole reply would give
        bmc.Tamper(BmcAnswer::Status, [](Peer& peer, const Bytes& reply) {
            peer.send(Slice(reply, 0, kHeaderSize));
            std::this_thread::sleep_for(std::chrono::seconds(8));
            for (std::size_t at = kHeaderSize; at < reply.size(); ++at) {
                peer.send(Slice(reply, at, 1));
                std::this_thread::sleep_for(std::chrono::milliseconds(2500));
            }
        });
        const auto began = std::chrono::steady_clock::now();
        EXPECT_EQ(Query(2), 255);
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(14));
        host.Stop();
        bmc.Behave();
    }
}

TEST_F(Status, AQueryOnTheSlotOfAMountedDeviceLeavesItMounted)
{
    Start();
    Mount(0);
    for (const int slot : {0, 1, 4, 5})
        EXPECT_EQ(host.GetDevStatusFromFW(bmc.address(), bmc.port(), slot, 0), MediaBmc::kServedByClient);
    EXPECT_TRUE(bmc.Read(0, 0, 1).passed());
}

TEST_F(Status, PollingTellsOfEachChangeOnce)
{
    Start({.polling = true});
    EXPECT_THAT(host.AwaitGuiState(2, kShownFile), ElementsAre(kShownFile));

    bmc.SetStatus(2, MediaBmc::kServedByClient);
    EXPECT_THAT(host.AwaitGuiState(2, kShownInUse), ElementsAre(kShownInUse));
    bmc.Await(Request::StatusQuery, bmc.Received(Request::StatusQuery).size() + 2);
    bmc.SetStatus(2, MediaBmc::kFree);
    EXPECT_THAT(host.AwaitGuiState(2, kShownFile), ElementsAre(kShownFile));
    EXPECT_THAT(Told(2), ElementsAre(23, 31));
    EXPECT_THAT(Told(1), IsEmpty());
}

// A poll's message comes only with the state that it tells, so a ring that stays full repeats nothing.
TEST_F(Status, APollTellsNothingWhileTheGuiRingIsFullAndOnceAfter)
{
    // The delivery thread goes on calling after the test.
    struct Hold {
        std::atomic<bool> on = false;
        Gate gate;
    };
    const auto hold = std::make_shared<Hold>();
    JavaMethod& deliver = host.type->members.at("NFChangeGUIObject(I)V").body;
    deliver = [hold, delivered = deliver](const JavaCall& call) {
        if (hold->on)
            hold->gate.Pass();
        return delivered(call);
    };
    Start();
    const AtExit release([hold] { hold->gate.Open(); });
    hold->on = true;
    host.ChangeCBSelect(0, kImage);
    ASSERT_TRUE(hold->gate.AwaitArrival());
    // Fourteen fill the ring behind the one held, and the fifteenth is lost; the last shown is the file's.
    for (int change = 1; change <= 15; ++change)
        host.ChangeCBSelect(0, change % 2 ? kNoSelect : kImage);

    bmc.SetStatus(2, MediaBmc::kServedByClient);
    const std::size_t asked = bmc.Received(Request::StatusQuery).size();
    host.StartThread("StartDevStatusThread");
    bmc.Await(Request::StatusQuery, asked + 4);
    EXPECT_THAT(Told(2), IsEmpty());

    hold->gate.Open();
    EXPECT_THAT(host.AwaitGuiState(2, kShownInUse), ElementsAre(kShownInUse));
    bmc.Await(Request::StatusQuery, bmc.Received(Request::StatusQuery).size() + 2);
    EXPECT_THAT(Told(2), ElementsAre(23));
    EXPECT_EQ(host.GuiStates(0).size(), 15u);
}

// A poll holds an older reply that says the device is free, while a one-shot query hears of another client's
// medium. Whichever order their steps take, the device is left as the newer finding says, and the unmount
// leaves that medium to its client.
TEST_F(Status, APollsOlderFindingNeverOverwritesAQuerysNewerOne)
{
    // The logger holds each thread at a line that it writes before it tells a device's state. It goes on
    // being called after the test.
    struct Seam {
        std::atomic<bool> armed = false;
        std::atomic<int> pollsAtDevice1 = 0;
        Gate firstPoll, secondPoll, query;
    };
    const auto seam = std::make_shared<Seam>();
    JavaMethod& log = host.type->members.at("dbgVMPrint([Ljava/lang/Object;)V").body;
    log = [seam, logged = log](const JavaCall& call) {
        const JavaValue result = logged(call);
        const std::string line = call.arguments[0].object->elements.at(1)->text();
        if (!seam->armed)
            return result;
        if (line == "GUIAtbQueueAPI -1 and dev_idx=1 msgIdx=2")
            (++seam->pollsAtDevice1 == 1 ? seam->firstPoll : seam->secondPoll).Pass();
        else if (line == "GUIAtbQueueAPI -1 and dev_idx=2 msgIdx=3")
            seam->query.Pass();
        return result;
    };
    Start();
    Mount(2);
    ASSERT_EQ(host.Unmount(2), 1);

    const std::size_t unmounts = bmc.Received(Request::Unmount).size();
    const AtExit release([seam] {
        seam->armed = false;
        seam->firstPoll.Open();
        seam->secondPoll.Open();
        seam->query.Open();
    });
    seam->armed = true;
    host.StartThread("StartDevStatusThread");
    ASSERT_TRUE(seam->firstPoll.AwaitArrival()) << "the poll, with device 2 free in its reply";
    bmc.SetStatus(2, MediaBmc::kServedByClient);
    std::jthread asking([&] { EXPECT_EQ(Query(2), MediaBmc::kServedByClient); });
    ASSERT_TRUE(seam->query.AwaitArrival());
    seam->firstPoll.Open();
    ASSERT_TRUE(seam->secondPoll.AwaitArrival()) << "the first poll has told of device 2";
    seam->query.Open();
    asking.join();

    EXPECT_EQ(host.VUSPlugOut(2), -1);
    EXPECT_THAT(Told(2), ElementsAre(23, 23));
    EXPECT_EQ(bmc.Received(Request::Unmount).size(), unmounts);
}

TEST_F(Status, PollingTellsOnceThatTheBmcIsNoLongerReachedAndAgainAfterItWas)
{
    const auto polled = [&](std::size_t more) {
        bmc.Await(Request::StatusQuery, bmc.Received(Request::StatusQuery).size() + more);
    };
    Start({.polling = true});
    polled(1);
    for (int outage = 0; outage < 2; ++outage) {
        ReplyToQueriesWith({});
        for (int device = 0; device < 4; ++device)
            EXPECT_THAT(host.AwaitMessage(device, 12), ElementsAre(12));
        polled(2);
        EXPECT_THAT(Told(0), IsEmpty());
        bmc.Behave();
        polled(2);
    }
}

// A query that the library itself cuts short, to start again, is no sign of a BMC out of reach.
TEST_F(Status, ASecondStartSaysNothingOfTheQueryThatItCutShort)
{
    Start({.polling = true});
    const std::size_t asked = bmc.Received(Request::StatusQuery).size();
    const auto answer = std::make_shared<std::latch>(1);
    bmc.Tamper(BmcAnswer::Status, [answer](Peer& peer, const Bytes& reply) {
        answer->wait(); // the answer is on its way until the next start has begun
        peer.send(reply);
    });
    bmc.Await(Request::StatusQuery, asked + 1);
    bmc.Behave();

    host.JASWInit('Z', 4, 0);
    answer->count_down();
    host.JASetUNamePwdIPPort(DravenaHost::kUser, DravenaHost::kPassword, bmc.address(), bmc.port());
    for (int device = 0; device < 4; ++device)
        EXPECT_THAT(Told(device), Not(Contains(12))) << "device " << device;
}

TEST_F(Status, PollingChangesNothingOnAReplyThatDoesNotFit)
{
    const std::vector<Bytes> replies{
        Hex("00000009 04000000 03 010101"),
        Hex("00000009 04000000 04 010101"),
        Hex("00000009 28000000 04 01010101") + Bytes(35),
        Hex("00000007 05000000 04 01010101"),
    };
    Start();
    bmc.Tamper(BmcAnswer::Status,
               [replies, next = std::make_shared<std::atomic<std::size_t>>()](Peer& peer, const Bytes&) {
                   peer.send(replies[(*next)++ % replies.size()]);
               });
    host.StartThread("StartDevStatusThread");

    const DravenaHost::LogLine complaint{"[3]", "Server no response for Get USB INFO\n"};
    EXPECT_TRUE(WaitUntil([&] { return std::ranges::count(host.Log(), complaint) >= std::ssize(replies); }));
    EXPECT_THAT(Told(0), IsEmpty());
    EXPECT_THAT(host.GuiStates(0), IsEmpty());

    bmc.StopListening();
    EXPECT_TRUE(WaitUntil([&] { return host.Logged("TCP_connect failed\n"); }));
}

} // namespace
