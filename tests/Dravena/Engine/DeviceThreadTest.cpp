// The device connection, byte by byte.
#include "tests/Dravena/Engine/Engine.h"

namespace {

constexpr SenseCode kInvalidField = 0x052400;

const Bytes kTestUnitReady = Hex("00 0000000000");
const Bytes kInquiry = Hex("12 000000 24 00");
const Bytes kReadCapacity = Hex("25 000000000000000000");

class DeviceThread : public Engine {
protected:
    void SetUp() override { Start(); }
};

TEST_F(DeviceThread, AnswersInTheWireFormat)
{
    Mount(0);
    EXPECT_EQ(bmc.KeepAlive(0), Hex("00000003 04000000 ffffffff"));

    // A header that is no command's is dropped. The signature, the unit and an excessive command length are
    // not held against a wrapper.
    bmc.Send(0, Hex("22000100 1e000000") + Hex("00000063 00000000"));
    bmc.Send(0, Hex("22000100 1f000000  78787878 a1b2c3d4 08000000 80 05 ff") + kReadCapacity + Bytes(6));
    EXPECT_EQ(bmc.NextPdu(0), Hex("22000100 08000000  0000018f 00000200"));
    EXPECT_EQ(bmc.NextPdu(0), Hex("220001ff 0d000000  55534253 a1b2c3d4 00000000 00"));

    bmc.Send(0, BulkPdu(CommandWrapper(7, kTestUnitReady, 0, false)));
    EXPECT_EQ(bmc.NextPdu(0), Hex("220001ff 0d000000  55534253 07000000 00000000 00"));
}

TEST_F(DeviceThread, NeverSendsMoreThanWasAskedFor)
{
    const struct {
        std::uint32_t transferLength;
        std::size_t sent;
        SenseCode sense;
    } cases[] = {
        {0, 0, 0},
        {5, 5, 0},
        {36, 36, 0},
        {96, 36, 0},
        {199971, 36, 0},
        {199972, 0, kInvalidField},
        {0x80000000, 0, kInvalidField},
        {0xFFFFFFFF, 0, kInvalidField},
    };
    Mount(0);
    for (const auto& [transferLength, sent, sense] : cases) {
        SCOPED_TRACE(transferLength);
        const ScsiResult result = bmc.In(0, kInquiry, transferLength);
        EXPECT_EQ(result.data.size(), sent);
        EXPECT_EQ(result.residue, transferLength - sent);
        EXPECT_EQ(result.sense, sense);
    }
    EXPECT_TRUE(bmc.Out(0, kInquiry).passed()) << "no data goes out for a wrapper that wants none";
}

TEST_F(DeviceThread, DrainsOutDataThatDoesNotFit)
{
    Mount(0);
    EXPECT_TRUE(bmc.Out(0, BlockCommand(0x2A, 0, 1), Slice(image, 0, 199992)).passed());
    for (const std::size_t size : {199993, 399992, 1000000}) {
        const ScsiResult result = bmc.Out(0, BlockCommand(0x2A, 0, 1), RandomBytes(size, 2));
        EXPECT_EQ(result.sense, kInvalidField);
        EXPECT_EQ(result.residue, size);
    }
    EXPECT_EQ(bmc.Read(0, 0, 390).data, Slice(image, 0, 390 * 512));
    EXPECT_EQ(ReadWholeFile(imagePath), image);
}

TEST_F(DeviceThread, StaysInStepWhenPacketsComeInPieces)
{
    int device = 0;
    for (const std::size_t pieceSize : {1, 5, 12}) {
        for (const auto kind : {BmcAnswer::MountStatus, BmcAnswer::KeepAlive, BmcAnswer::Command,
                                BmcAnswer::HttpPort, BmcAnswer::Status})
            bmc.Tamper(kind, Mischief{.pieceSize = pieceSize, .delay = std::chrono::milliseconds(1)});
        bmc.Tamper(BmcAnswer::OutData,
                   Mischief{.pieceSize = 100 * pieceSize, .delay = std::chrono::milliseconds(1)});
        const Bytes data = RandomBytes(4096, pieceSize);

        Mount(device, kImage, CopyOfImage(device));
        bmc.KeepAlive(device);
        EXPECT_TRUE(bmc.Write(device, 8, data).passed());
        EXPECT_EQ(bmc.Read(device++, 8, 8).data, data);
    }
}

TEST_F(DeviceThread, FourDevicesAreServedAtOnce)
{
    host.StartThread("StartDev1Thread"); // A second thread for a device must keep out of the first one's way.
    for (int device = 0; device < 4; ++device)
        Mount(device, kReadOnlyImage);
    std::vector<std::jthread> servers;
    for (int device = 0; device < 4; ++device)
        servers.emplace_back([this, device] {
            for (std::uint32_t first = device; first < 200; first += 4)
                ASSERT_EQ(bmc.Read(device, first, 128).data, Slice(image, first * 512, 65536));
        });
}

TEST_F(DeviceThread, AnswersOnTheEndpointOfTheCommand)
{
    Listener listener;
    host.SetEachVMLanPort(0, listener.port());
    std::jthread mounting([&] { PlugIn(0); });
    for (int query = 0; query < 2; ++query)
        listener.accept()->receive(8);
    const auto peer = listener.accept();
    mounting.join();
    host.SetEachVMLanPort(0, bmc.port());

    peer->receive(258);
    peer->send(Hex("00000002 00000000") + Bytes(9) + Hex("11227e44 1f000000") +
               CommandWrapper(1, kInquiry, 1, true));
    peer->receive(16);
    EXPECT_EQ(peer->receive(30),
              Hex("22007e00 01000000 00  22007eff 0d000000 55534253 01000000 00000000 00"));
}

// A BMC that takes nothing more from the device's connection and then unplugs the device has ended the lend,
// though the device thread cannot read that while an answer waits to go out. The link still ends, within the
// time that any send may go without progress, and Java hears that it is lost. The answers come to more than
// the sockets of both ends can hold.
TEST_F(DeviceThread, EndsTheLinkOfABmcThatTakesNothingMore)
{
    constexpr int kCommands = 256;
    constexpr std::uint32_t kBlocks = 390;
    // The BMC's thread may still look at it after the test.
    const auto reading = std::make_shared<std::atomic<bool>>(false);
    const AtExit resume([=] { *reading = true; });
    bmc.Tamper(BmcAnswer::MountStatus, [=](Peer& peer, const Bytes& packet) {
        peer.send(packet);
        WaitUntil([=] { return reading->load(); }, 3 * kPatience); // The BMC reads nothing meanwhile.
    });
    PlugIn(0);
    host.AwaitMessage(0, 13);

    Bytes commands;
    for (int tag = 0; tag < kCommands; ++tag)
        commands += BulkPdu(CommandWrapper(tag, BlockCommand(0x28, 0, kBlocks), kBlocks * 512, true));
    bmc.Send(0, commands + Hex("00000006 00000000"));
    EXPECT_THAT(host.AwaitMessage(0, 4), testing::Contains(12));
    EXPECT_FALSE(*reading) << "the BMC has still read nothing";
}

} // namespace
