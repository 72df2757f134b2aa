// What the engine promises every back end, seen from rows of the test's own that stand in all the tables.
#include "Core/lib_VirtualStorage/Command.h"
#include "Core/lib_VirtualStorage/Descriptors.h"
#include "Core/lib_VirtualStorage/Mount.h"
#include "Core/lib_VirtualStorage/Policy.h"
#include "Core/lib_VirtualStorage/Supervision.h"
#include "tests/Dravena/Engine/Engine.h"

using testing::ElementsAre;
using testing::IsEmpty;

// This program is a library that was built without a key.
std::string_view PlugInKey()
{
    return {};
}

namespace {

// Codes below 0x40 are drives and go through the drive table; the others used here go through the
// file table. The tests take one of each where the two differ, as in flushing and supervision.
constexpr uint8_t kFlash = 0x20, kDiskImage = 0x42;
// The sense key, the additional code and its qualifier, one byte each: 02 is not ready and 3A 00
// is medium not present.
constexpr SenseCode kNoMedium = 0x023A00;
const Bytes kTestUnitReady = Hex("00 0000000000");

// The source of one device. It takes no lock, so the thread sanitizer sees it when the engine fails to.
struct Source {
    // A negative result makes the drive row's kind check or the opening fail; the exact value
    // decides the message.
    int kindResult = 1;
    int openResult = 1;
    std::function<void(VM_Info&)> onCommand;
    std::function<void(VM_Info&)> onClose;

    bool open = false;
    // The counters are atomic because the tests read them while the engine's threads are at work,
    // unlike the plain flag above.
    std::atomic<int> closes = 0;
    std::atomic<int> flushes = 0;
    std::atomic<int> commands = 0;
};

// The tables hold plain function pointers, which cannot carry a fixture along, so the rows find
// their sources here. It points into the running test and must not be used once that is gone.
std::array<Source, 4>* theSources;

int OpenSource(int dev)
{
    Source& source = theSources->at(dev);
    EXPECT_FALSE(source.open);
    // Both flags are set by the one comparison, so a negative result leaves the source closed for
    // the engine as well as for the test. The check before it catches a second opening without a
    // close between.
    source.open = DeviceOf(dev).b_DevCreate = source.openResult >= 0;
    return source.openResult;
}

void CloseSource(int dev)
{
    Source& source = theSources->at(dev);
    // The exchange yields the old flag, so a close counts 1 for an open source and 0 for one
    // already closed. It comes before the hook, so the close is counted even when the hook throws.
    source.closes += std::exchange(source.open, false);
    if (source.onClose)
        source.onClose(DeviceOf(dev));
}

void Execute(int dev)
{
    Source& source = theSources->at(dev);
    VM_Info& device = DeviceOf(dev);
    ++source.commands;
    // REQUEST SENSE is answered from the device's own sense data and does not reach the hook, so a
    // test can read what its last command left behind. It still adds to the command count.
    if (device.CBWCB[0] == 0x03) {
        std::ranges::copy(device.SenseData, InBuffer(device).begin());
        Answer(device, 18);
    } else if (source.onCommand) {
        source.onCommand(device);
    }
    // Checked after the hook has run: a source that was closed while its command was at work fails
    // here.
    EXPECT_TRUE(source.open);
}

class Rows : public Engine {
protected:
    // The engine used is the one linked into this program, since the tests put rows into its
    // tables and read its device state directly.
    Rows() : Engine(Library::ThisProgram()) { theSources = &sources; }
    // The engine has to be at rest before the fixture is destroyed, because its tables point into
    // the members below.
    void TearDown() override { host.Stop(); }

    void Start(const DravenaHost::Setup& setup = {})
    {
        Engine::Start(setup);
        // All rows are alike, so any valid code leads to the test's source, while mounting and
        // unmounting remain the engine's own functions. A drive row has two functions more, the
        // kind check and the flush.
        mFiles.fill({Execute, OpenSource, CloseSource, MtMethod_Media, UnMtMethod_Media});
        mDrives.fill({Execute, OpenSource, CloseSource, MtMethod_Media, UnMtMethod_Media,
                      [](int dev, char*) { return theSources->at(dev).kindResult; },
                      [](int dev) { ++theSources->at(dev).flushes; }});
        st_VMMainInfo.p_FileStorDevFP = mFiles.data();
        st_VMMainInfo.p_PhyStorDevFP.fill(mDrives.data());
    }

    void PlugIn(int device, uint8_t code)
    {
        // The code is written into the list entry that is plugged in next, and so decides which
        // row serves the device.
        DeviceOf(device).CBIdxToMediaType[kImage] = code;
        host.VUSPlugIn(device, imagePath, kImage, "X: Drive");
    }

    MediaBmc::PlugIn Mount(int device, uint8_t code = kDiskImage)
    {
        PlugIn(device, code);
        host.AwaitMessage(device, 13);
        return bmc.AwaitMounted(device);
    }

    std::array<Source, 4> sources;
    Source& source = sources[0];

private:
    std::array<FileStorDevRelativeFP, kFileStorRows> mFiles;
    std::array<PhyStorDevRelativeFP, kPhyStorRows> mDrives;
};

TEST_F(Rows, EachCodeHasItsClassCommandSetTimeOutAndFlush)
{
    // The order of the cases matters for 0x29: it follows 0x26 and repeats its command set 5.
    // Codes 0x23 and 0x40 appear twice, as their command set also depends on the host type.
    const struct {
        uint8_t code, hostType, deviceClass, subClass;
        int timeOut, flushes;
    } cases[] = {
        {0x20, 0, 2, 6, 2, 1},  {0x21, 0, 1, 6, 2, 1},  {0x22, 0, 1, 6, 2, 1},
        {0x23, 0, 3, 5, 10, 1}, {0x24, 0, 3, 5, 10, 1}, {0x25, 0, 3, 5, 10, 1},
        {0x26, 0, 3, 5, 10, 1}, {0x29, 0, 2, 5, 2, 0}, // It keeps the command set of the mount before.
        {0x27, 0, 2, 6, 2, 0},  {0x28, 0, 2, 6, 2, 1},  {0x2A, 0, 2, 6, 2, 0},
        {0x2B, 0, 2, 6, 2, 0},  {0x40, 2, 3, 5, 2, 0},  {0x40, 0, 3, 6, 2, 0},
        {0x41, 0, 1, 6, 2, 0},  {0x45, 0, 5, 6, 2, 0},  {0x23, 1, 3, 6, 10, 1},
    };
    Start({.supervision = false});
    for (const auto& [code, hostType, deviceClass, subClass, timeOut, flushes] : cases) {
        SCOPED_TRACE(int{code});
        UI_SetHostDevType(0, hostType);
        const MediaBmc::PlugIn plugIn = Mount(0, code);
        // The class follows the header, the two credentials, the stamp and the device byte: 8 + 34
        // + 34 + 4 + 1 = 81.
        EXPECT_EQ(plugIn.packet[81], deviceClass);
        // The interface descriptor follows the 9 bytes of the configuration descriptor and has its
        // subclass at offset 6, which makes 15. The same value must be the first byte after the
        // header of the endpoint request.
        EXPECT_EQ(plugIn.descriptors[1][15], subClass);
        EXPECT_EQ(bmc.Received(Request::SetEndpoints).back()[8], subClass);
        EXPECT_EQ(DeviceOf(0).ClientAccessTimeOut, timeOut);
        EXPECT_EQ(DeviceOf(0).CMDSetIdx, hostType == 0 ? 1 : 2);

        host.Unmount(0);
        // The state of being in use is taken first, so that the wait after it ends on the state
        // shown after the unmount.
        host.AwaitGuiState(0, kShownInUse);
        host.AwaitGuiState(0, code < 0x40 ? kShownFree : kShownFile);
        // Reading and resetting in one step lets each case count from zero.
        EXPECT_EQ(source.flushes.exchange(0), flushes);
        EXPECT_EQ(source.closes.exchange(0), 1);
    }
}

TEST_F(Rows, ASourceThatCannotBeLentStopsTheMount)
{
    // A kind result of -1 or -2 gives message 24 or 36. A failed opening says 51 for -2 and
    // nothing more for -1. The last three codes have no row and are told 14 like an entry that
    // cannot be used.
    const struct {
        uint8_t code;
        int kindResult, openResult;
        Ints told;
    } cases[] = {
        {0x23, -1, 1, {44, 24}}, {0x23, -2, 1, {44, 36}}, {0x20, 1, -1, {44}},    {0x45, 1, -2, {44, 51}},
        {0x45, 1, -1, {44}},     {0x2C, 1, 1, {44, 14}},  {0x46, 1, 1, {44, 14}}, {0x60, 1, 1, {44, 14}},
    };
    Start();
    for (const auto& [code, kindResult, openResult, told] : cases) {
        SCOPED_TRACE(int{code});
        source.kindResult = kindResult;
        source.openResult = openResult;
        PlugIn(0, code);
        EXPECT_EQ(Told(0), told);
        EXPECT_FALSE(source.open);
    }
    // The source is checked and opened before the BMC is asked for anything, so none of these
    // cases sends even the first request.
    EXPECT_THAT(bmc.Received(Request::HttpPortQuery), IsEmpty());
}

TEST_F(Rows, TheMountStatusRefusesOrAccepts)
{
    const std::pair<uint8_t, int> refusals[] = {{1, 1}, {2, 2}, {3, 3}, {4, 26}, {5, 33}, {6, 34}};
    Start();
    for (const auto& [status, message] : refusals) {
        bmc.SetMountStatus(status);
        PlugIn(0, kDiskImage);
        EXPECT_THAT(host.AwaitMessage(0, message), ElementsAre(44, 45, 46, 47, message));
        // The statuses run from 1 to 6, and each refusal closes the source once, so the running
        // count equals the status.
        EXPECT_EQ(source.closes, status);
        bmc.AwaitClosed(0);
    }
    // A status beyond the listed refusals lets the mount go through, here with 7.
    bmc.SetMountStatus(7);
    Mount(0);
}

TEST_F(Rows, WithoutAKeyAPacketThatIsToBeEncryptedIsNotSent)
{
    Start();
    UI_SetUSBPlugInPktEncrypt(1);
    PlugIn(0, kDiskImage);
    EXPECT_THAT(Told(0), ElementsAre(44, 45, 46, 47, 12));
    EXPECT_EQ(source.closes, 1);

    UI_SetUSBPlugInPktEncrypt(0);
    Mount(0);
    // The one packet is from the second mount. The first attempt got as far as message 47 but sent
    // nothing, and closed its source again.
    EXPECT_EQ(bmc.Received(Request::PlugIn).size(), 1u);
}

TEST_F(Rows, HoweverAMountEndsItsSourceIsClosedAndTheNextOneServed)
{
    const auto cutWithin = [&](const Bytes& bytes) {
        bmc.Send(0, bytes);
        bmc.Cut(0);
    };
    // The cuts are placed within these bytes: 5 end in the header, 30 are past it but short of the
    // 31-byte command wrapper, and the last cut leaves out just the final byte of the data.
    const Bytes write =
        BulkPdu(CommandWrapper(1, BlockCommand(0x2A, 0, 1), 512, false)) + BulkPdu(Bytes(512));
    const struct {
        const char* what;
        std::function<void()> end;
        Ints told;
    } cases[] = {
        {"unmounted", [&] { host.VUSPlugOut(0); }, {4}},
        {"unmounted after a query has found it in use", [&] { Query(0), host.VUSPlugOut(0); }, {23, 4}},
        {"unmounted when the BMC has freed it", [&] { bmc.SetStatus(0, 0xFF), host.VUSPlugOut(0); }, {31}},
        {"unmounted when the BMC does not say", [&] { ReplyToQueriesWith({}), host.VUSPlugOut(0); }, {12, 4}},
        {"unplugged", [&] { bmc.Unplug(0); }, {4}},
        {"cut", [&] { bmc.Cut(0); }, {12, 4}},
        {"cut within a header", [&] { cutWithin(Slice(write, 0, 5)); }, {12, 4}},
        {"cut within a wrapper", [&] { cutWithin(Slice(write, 0, 30)); }, {12, 4}},
        {"cut within OUT data", [&] { cutWithin(Slice(write, 0, write.size() - 1)); }, {12, 4}},
    };
    Start();
    for (const auto& [what, end, told] : cases) {
        SCOPED_TRACE(what);
        Mount(0);
        // One complete command is run in each mount. The count of 1 below then shows that a write
        // whose bytes did not all arrive was not handed to the source.
        EXPECT_TRUE(bmc.Out(0, kTestUnitReady).passed());
        end();
        EXPECT_EQ(told.empty() ? Told(0) : host.AwaitMessage(0, told.back()), told);
        EXPECT_EQ(source.closes.exchange(0), 1);
        EXPECT_EQ(source.commands.exchange(0), 1);
        bmc.AwaitClosed(0);
        // One case stops the replies to queries, and the next mount needs them again.
        bmc.Behave();
    }
}

TEST_F(Rows, TerminateClosesTheSourcesThatTheBmcNeverAnsweredFor)
{
    Start();
    Mount(0);
    // Device 1 is left in the middle of its mount: the BMC has the packet, but its answer is
    // dropped. Device 0 is fully mounted, so the stop meets both states.
    bmc.Tamper(BmcAnswer::MountStatus, [](Peer&, const Bytes&) {});
    PlugIn(1, kFlash);
    // The second packet is awaited, the first being that of device 0. Only then is it certain that
    // the mount of device 1 has its source open.
    bmc.Await(Request::PlugIn, 2);
    bmc.StopListening();

    host.Stop();
    EXPECT_EQ(sources[0].closes, 1);
    EXPECT_EQ(sources[1].closes, 1);
}

TEST_F(Rows, AnUnmountThatCouldNotKeepTheDataSaysSo)
{
    // A flag set by the row and an exception thrown from it must both be reported as -1. The plain
    // close comes last to show that an earlier failure does not stick to the device.
    const std::pair<std::function<void(VM_Info&)>, int> cases[] = {
        {[](VM_Info& device) { device.CloseFailed_flg = true; }, -1},
        {[](VM_Info&) { throw std::bad_alloc(); }, -1},
        {nullptr, 1},
    };
    Start();
    for (const auto& [close, result] : cases) {
        source.onClose = close;
        Mount(0);
        EXPECT_EQ(host.Unmount(0), result);
    }
}

TEST_F(Rows, ACommandsStatusIsItsOwnAndComesAfterIt)
{
    const Bytes data = RandomBytes(100, 4);
    // Each command brings 100 bytes. One that fails leaves a residue of 100, accepting 60 leaves
    // 40, and one that says nothing has taken them all. An exception becomes a failure with sense
    // 04 44 00. Successes follow failures, so a sense left over from the command before would
    // show.
    const struct {
        std::function<void(VM_Info&)> execute;
        int status;
        uint32_t residue;
        SenseCode sense;
    } cases[] = {
        {[](VM_Info& device) { Fail(device, Sense::WriteError); }, 1, 100, 0x030C00},
        {[&](VM_Info& device) { EXPECT_TRUE(std::ranges::equal(OutData(device), data)); }, 0, 0, 0},
        {[](VM_Info& device) {
             Fail(device, {0x0B, 0, 0});
         },
         1, 100, 0x0B0000},
        {[](VM_Info& device) { Accept(device, 60); }, 0, 40, 0},
        {[](VM_Info&) { throw std::bad_alloc(); }, 1, 100, 0x044400},
        {[](VM_Info& device) { Answer(device, 36); }, 0, 0, 0},
    };
    Start();
    // The second byte of the command picks the case, which lets one hook serve them all.
    source.onCommand = [&](VM_Info& device) { cases[device.CBWCB[1]].execute(device); };
    Mount(0);
    for (uint8_t each = 0; each < std::size(cases); ++each) {
        SCOPED_TRACE(int{each});
        const ScsiResult result = bmc.Out(0, {0x55, each}, data);
        EXPECT_EQ(result.status, cases[each].status);
        EXPECT_EQ(result.residue, cases[each].residue);
        EXPECT_EQ(bmc.RequestSense(0), cases[each].sense);
    }
}

TEST_F(Rows, TheSourceOutlivesARunningCommandAndLaterOnesFindNoMedium)
{
    source.onCommand = [&](VM_Info&) { gate.Pass(); };
    Start();
    Mount(0);
    // The BMC does not react to the unplug, so the old connection stays open and can still carry
    // commands after the source is closed.
    bmc.Tamper(BmcAnswer::Unplug, [](Peer&, const Bytes&) {});
    // Sent without waiting for a reply, as there is none until the gate opens.
    bmc.Send(0, BulkPdu(CommandWrapper(1, kTestUnitReady, 0, false)));
    ASSERT_TRUE(gate.AwaitArrival());

    // The unmount needs a thread of its own, since it waits for the command that this test still
    // holds at the gate.
    std::jthread unmounting([&] { host.VUSPlugOut(0); });
    // The unmount's lines wait for its end, but this is the last step before the source is closed.
    EXPECT_TRUE(WaitUntil([&] { return DeviceOf(0).UnplugAwaited != kNoConnection; }));
    EXPECT_EQ(source.closes, 0);
    gate.Open();
    unmounting.join();
    // The last byte of the reply is the command's status. Zero means that the command passed
    // although the unmount had begun.
    EXPECT_EQ(bmc.NextPdu(0).back(), 0);
    EXPECT_EQ(source.closes, 1);
    EXPECT_EQ(bmc.Read(0, 0, 1).sense, kNoMedium);
    EXPECT_EQ(bmc.Write(0, 0, Bytes(512)).sense, kNoMedium);
    // Still the one command from before the unmount: the read and the write were answered without
    // calling the row.
    EXPECT_EQ(source.commands, 1);

    // The old connection is still open, and its end is nothing to the next mount.
    Mount(0);
    EXPECT_EQ(bmc.RequestSense(0), 0u);
    EXPECT_THAT(Told(0), IsEmpty());
    EXPECT_EQ(source.closes, 1);
}

// The failure is set by the write itself, so the unmount must go ahead where a recent write would
// otherwise hold it back.
TEST_F(Rows, ADriveThatFailsIsUnmountedOnceDespiteAWrite)
{
    for (Source& each : sources)
        each.onCommand = [](VM_Info& device) { device.ErrorHandleState = ERRORHANDLE_FAILED; };
    Start();
    Mount(0, kDiskImage);
    Mount(1, kFlash);
    bmc.Tamper(BmcAnswer::Unplug, [](Peer&, const Bytes&) {});
    bmc.Write(0, 0, Bytes(512));
    bmc.Write(1, 0, Bytes(512));

    EXPECT_THAT(host.AwaitMessage(1, 25), ElementsAre(25));
    bmc.Await(Request::Unmount);
    // The supervision must have gone round a few more times before the checks below mean anything;
    // a second unmount of the failed drive would come in one of these passes.
    EXPECT_TRUE(WaitUntil([&] { return DeviceOf(1).BulkOutDataWaitCut >= 3; })) << "the passes that follow";
    EXPECT_THAT(Told(1), IsEmpty());
    EXPECT_EQ(sources[1].closes, 1);
    EXPECT_EQ(sources[0].closes, 0) << "only drives are supervised";

    Mount(1, kFlash);
    // The new mount starts without the failed state of the one before.
    EXPECT_EQ(ErrorHandle_Get(1), ERRORHANDLE_OK);
    bmc.Behave();
}

TEST_F(Rows, APlugInWithoutASourceCanDescribeACompositeDevice)
{
    Start();
    DisableSharedDescriptors();
    SetDevInterfaceSubClass(1, USB_SUBCLASS_SCSI);
    SetDevIADdescriptorStatus(1, true);
    SetDevIADdescriptorStatus(4, true);
    for (const int entry : {4, 5})
        SetDevInfandEPdescriptorStatus(entry, true);

    EXPECT_EQ(UI_PreVerifyVMInfo(1), 1);
    // Offset 103 is the length byte of the configuration, and 81 is that byte and the 80 it
    // announces. These are 9 for the configuration, 38 for the storage part (8 + 9 + 3 * 7) and 33
    // for the second part (8 + 9 + 9 + 7).
    EXPECT_EQ(Slice(bmc.Await(Request::PlugIn), 103, 81),
              Hex("50  09 02 5000 02 01 00 80 64") +
                  Hex("08 0b 01 01 08 06 50 00  09 04 00 00 03 08 06 50 00") +
                  Hex("07 05 01 02 0002 ff  07 05 82 02 0002 ff  07 05 83 03 0200 01") +
                  Hex("08 0b 02 01 03 01 01 00  09 04 02 00 01 03 01 01 00") +
                  Hex("09 21 0001 00 01 22 4000  07 05 87 03 0800 0a"));
    EXPECT_FALSE(GetDevInfandEPdescriptorStatus(1));

    // Status 2 is one of the refusals, and this call reports it by its result.
    bmc.SetMountStatus(2);
    EXPECT_EQ(UI_PreVerifyVMInfo(2), -1);
}

class RowsUnderLoad : public Rows, public testing::WithParamInterface<bool> {};

// Operators, the server and the BMC all act at once, and terminate comes in the middle of it. The rows and
// the sanitizers judge.
TEST_P(RowsUnderLoad, EverySourceIsClosedOnceAndNeverUnderACommand)
{
    Start({.tls = GetParam(), .polling = true});
    std::vector<std::jthread> threads;
    const auto repeat = [&](std::function<void(int device)> step) {
        // The start value is the number of threads so far, so the threads begin on different
        // devices. The lambda has to be mutable because it counts on from there.
        threads.emplace_back([step, device = static_cast<int>(threads.size())](std::stop_token stop) mutable {
            while (!stop.stop_requested()) {
                try {
                    step(++device % 4);
                } catch (const PeerClosed&) {
                    // The server's connection comes and goes.
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    };
    for (int twice = 0; twice < 2; ++twice) {
        // The base class's version is named because the one in Rows also writes the entry's code
        // into the device, which several threads would then do without a lock.
        repeat([&](int device) { Engine::PlugIn(device); });
        repeat([&](int device) { host.VUSPlugOut(device); });
    }
    repeat([&](int device) {
        bmc.Send(device, BulkPdu(CommandWrapper(1, BlockCommand(0x28, 0, 1), 512, true)));
    });
    repeat([&](int device) { host.GetDevStatusFromFW(bmc.address(), bmc.port(), device + 2, device); });
    repeat([&](int device) {
        host.List(device), host.ChangeCBSelect(device, kIso), host.Offer(0x45), host.Forget();
    });
    // Devices 0 and 1 lose their links from the BMC's side, while 2 and 3 are left alone, and the
    // progress awaited below is measured on those two.
    repeat([&](int device) { device == 0 ? bmc.Cut(device) : device == 1 ? bmc.Unplug(device) : void(); });

    EXPECT_TRUE(
        WaitUntil([&] { return sources[2].closes >= 10 && sources[2].commands + sources[3].commands >= 10; },
                  4 * kPatience));
    // The engine is stopped while the threads still call into it. They are joined next, and only
    // then are the plain flags read, as no other thread may touch them at that point.
    host.Stop();
    threads.clear();
    for (const Source& each : sources)
        EXPECT_FALSE(each.open);
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, RowsUnderLoad, testing::Bool());

} // namespace
