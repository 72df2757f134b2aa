// From JASWInit to JThterminate: the variants, the settings, the queues, the logger, and calls out of turn.
#include "tests/Dravena/Engine/Engine.h"

using testing::Contains;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

using Texts = std::vector<std::string>;

// Variant 1 lists "No Select", "IMA/IMG File" and "ISO File".
constexpr int kIsoOfVariant1 = 2;

// CallAllThatNeedsRecords calls these on the test's own thread, so outside a session each loop
// must return by itself or the test hangs there.
const std::vector<std::string> kLoops{
    "StartDev1Thread",      "StartDev2Thread",          "StartDev3Thread",    "StartDev4Thread",
    "StartDevStatusThread", "StartCheckDevExistThread", "StartShowMsgThread", "StartChangeGUIObjectThread"};

class Session : public Engine {
protected:
    // A drive of this machine is listed with a colon.
    Texts FileEntries(int device)
    {
        // Which drives a machine lists is unknown to a test, so every entry with a colon is
        // dropped and the rest can be compared exactly, order included.
        Texts entries = host.List(device);
        std::erase_if(entries, [](const std::string& entry) { return entry.find(':') != entry.npos; });
        return entries;
    }

    // The template argument fixes the signature by which the export is called, and nothing checks
    // it against the library, so it must change together with the library's function.
    int SetState(int device, std::uint8_t code, std::uint8_t value)
    {
        return host.Export<int(int, std::uint8_t, std::uint8_t)>("UI_SetMediaTypeStateForDev")(device, code,
                                                                                               value);
    }

    // Runs with no live session, both before the first JASWInit and after a JThterminate. It ends
    // with the two calls that close a session, so they too are tried with nothing to close.
    void CallAllThatNeedsRecords()
    {
        host.JASetUNamePwdIPPort("user", "password", bmc.address(), bmc.port());
        EXPECT_EQ(Query(0), 255);
        PlugIn(0);
        EXPECT_EQ(host.VUSPlugOut(0), -1);
        host.ChangeCBSelect(0, 0);
        EXPECT_THAT(host.List(0, 0), IsEmpty());
        host.SetEachVMLanPort(0, 1);
        EXPECT_EQ(SetState(0, 0x45, 1), -1);
        for (const std::string& loop : kLoops)
            host.Call(loop);
        host.JThterminate();
        host.ResetLANDisconnect();
    }
};

TEST_F(Session, EachVariantHasItsDevicesAndLists)
{
    const Texts standard{"No Select", "Upload IMA", "IMA/IMG File", "ISO File", "Web ISO"};
    const Texts lentOnly{"No Select", "IMA/IMG File", "ISO File"};
    const Texts disk{"No Select", "Upload IMA", "IMA/IMG File"};
    const Texts disc{"No Select", "ISO File", "Web ISO"};
    const Texts ownOrder{"ISO File", "IMA/IMG Read-Only"};
    const Texts readOnly{"No Select", "Upload IMA", "IMA/IMG Read-Only", "IMA/IMG File", "ISO File"};
    const struct {
        int product, funId, subId;
        // One list for each device, so the size is also the count that Java must hear. {3,
        // standard} means three equal lists, because 3 cannot turn into a Texts, while {disk,
        // disc} is a list of two and {} is no device at all.
        std::vector<Texts> lists;
    } cases[] = {
        {'Z', 0, 0, {3, standard}}, {'a', 0, 0, {disk, disc}},
        {'Y', 0, 0, {disk, disc}},  {'W', 0, 0, {4, lentOnly}},
        {'X', 0, 0, {4, lentOnly}}, {'U', 0, 0, {4, readOnly}},
        {'V', 0, 0, {4, readOnly}}, {'a', 3, 7, {3, ownOrder}},
        {'a', 0, 1, {3, standard}}, {'a', 5, 0, {}},
    };
    for (const auto& [product, funId, subId, lists] : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<char>(product) << funId << subId);
        // No JThterminate comes between the cases: each start replaces the one before it, and
        // back() below picks the call made by the latest.
        host.JASWInit(product, funId, subId);
        EXPECT_EQ(host.jvm.calls("NFGetVMCount").back().ints(), Ints{static_cast<int>(lists.size())});
        EXPECT_EQ(host.jvm.calls("NFFillVMVersion").back().arguments[0].object->text(), "1.51.r4");
        // Goes over four devices whatever the variant has, so missing devices are checked as well:
        // for 'Y', with two lists, devices 2 and 3 must come out empty.
        for (std::size_t device = 0; device < 4; ++device)
            EXPECT_EQ(FileEntries(device), device < lists.size() ? lists[device] : Texts{});
    }
}

TEST_F(Session, AVariantWithoutDevicesRunsItsLoopsAndTerminates)
{
    host.JASWInit('Z', 9, 0);
    host.JASetUNamePwdIPPort("user", "password", bmc.address(), bmc.port());
    for (const std::string& loop : kLoops)
        host.StartThread(loop);
    // The queue test below expects 41 between 38 and 39 from a start with devices; without devices
    // that message does not come.
    EXPECT_THAT(host.AwaitMessage(1, 39), ElementsAre(37, 38, 39));
    EXPECT_TRUE(WaitUntil([&] { return host.Logged("TCP_connect failed"); }));
}

TEST_F(Session, AnIntegratorChangesThePolicy)
{
    const auto setOrder = host.Export<int(int, std::uint8_t, int)>("UI_SetMediaTypeSequenceForDev");
    const auto setType = host.Export<int(int, std::uint8_t)>("UI_SetHostDevType");
    const auto setCount = host.Export<int(int)>("UI_SetGUIVMCount");
    host.JASWInit('W', 0, 0);

    // Index 4 is accepted although the devices are 0 to 3, while 5 and -1 are refused. It does not
    // mean one device: none of the four lists at the end still has the "No Select" with which this
    // variant starts.
    EXPECT_EQ(SetState(4, 0, 0), 0);
    EXPECT_EQ(SetState(4, 0x45, 1), 0);
    EXPECT_EQ(SetState(0, 0x41, 2), -1);
    EXPECT_EQ(SetState(5, 0x41, 1), -1);
    EXPECT_EQ(SetState(-1, 0x41, 1), -1);
    EXPECT_EQ(setType(1, 1), 0);
    EXPECT_EQ(setType(2, 2), 0);
    EXPECT_EQ(setType(5, 1), -1);
    EXPECT_EQ(setOrder(0, 0x2C, 0), -1);
    EXPECT_EQ(setOrder(0, 0x24, 12), -1);
    EXPECT_EQ(setOrder(0, 0x40, 7), -1);
    EXPECT_EQ(setOrder(0, 0x40, -1), -1);
    EXPECT_EQ(setOrder(0, 0x60, 0), -2);
    EXPECT_EQ(setOrder(3, 0x44, 0), -2);
    EXPECT_EQ(setCount(5), -1);
    EXPECT_EQ(setCount(2), -1) << "the records are those of four devices";
    EXPECT_EQ(setCount(4), 0);

    // setType(1, 1) leaves device 1 without the ISO entry and setType(2, 2) leaves device 2 with
    // nothing else, while device 0, whose type was not set, shows both kinds.
    EXPECT_THAT(FileEntries(0), ElementsAre("IMA/IMG File", "ISO File", "Folder"));
    EXPECT_THAT(FileEntries(1), ElementsAre("IMA/IMG File", "Folder"));
    EXPECT_THAT(FileEntries(2), ElementsAre("ISO File"));
    // The only call above that names device 3 by itself is the setOrder that returned -2, yet this
    // list is down to one entry. Do not read -2 as "nothing was changed".
    EXPECT_THAT(FileEntries(3), ElementsAre("Web ISO"));
}

TEST_F(Session, OemStringsNameTheDriveUntilThoseOfOneTypeAreSet)
{
    const auto setStrings =
        host.Export<void(int, int, int, std::uint8_t, const char*, const char*, const char*)>(
            "UI_SetOEMStrForDev");
    // Command 0x12 is the SCSI INQUIRY, with room for 0x24 = 36 bytes. Bytes 8 to 35 of the answer
    // hold the vendor (8 characters), the product (16) and the revision (4), which makes the 28
    // compared here.
    const auto identity = [&] { return Slice(bmc.In(0, Hex("12 000000 24 00"), 36).data, 8, 28); };
    WriteWholeFile(folder / "disc.iso", image);
    Start();
    host.Mount(0, "ISO File", folder / "disc.iso");

    // The disc is already mounted when the strings change, so the names must be looked up at each
    // INQUIRY and not kept from the mount.
    setStrings(4, 1, 0, 0, "Vendor78", "Product890123456", "Rev4");
    EXPECT_EQ(identity(), Ascii("Vendor78Product890123456Rev4"));
    // The strings are the same as before, but now go to one type, 0x40. From then on the general
    // ones no longer serve the mounted ISO, which falls back to the built-in name.
    setStrings(0, 0, 1, 0x40, "Vendor78", "Product890123456", "Rev4");
    EXPECT_EQ(identity(), Ascii("GENERIC Virtual CDROM   YS0J"));
}

TEST_F(Session, ASelectionShowsItsKindOnceUnlessTheDeviceWasFoundInUse)
{
    // The two types offered below are added behind the entries of the list, in the order of the
    // offers. 5 and 6 are right only as long as the list has five entries, 0 to 4, before them.
    enum { kWebIso = 5, kFolder };
    bmc.SetStatus(1, MediaBmc::kServedByClient);
    host.Start(bmc);
    host.Offer(0x44);
    host.Offer(0x45);
    host.List(0);
    host.List(1);

    host.ChangeCBSelect(1, kIso);
    // The unary plus makes each constant an int; enumerators of different enums would give the
    // braced list no single element type.
    for (const int entry : {+kIso, +kImage, +kWebIso, +kNoSelect, +kFolder})
        host.ChangeCBSelect(0, entry);
    // Five selections give three states: ISO, image and web ISO all show as a file, and only the
    // first of them is sent; then "No Select" shows free and the folder its own state.
    EXPECT_THAT(host.AwaitGuiState(0, kShownFolder), ElementsAre(kShownFile, kShownFree, kShownFolder));
    EXPECT_THAT(host.GuiStates(1), IsEmpty());

    // Once a query has found the device in use, "No Select" goes back to in use instead of free.
    bmc.SetStatus(0, MediaBmc::kServedByClient);
    Query(0);
    host.ChangeCBSelect(0, kIso);
    host.ChangeCBSelect(0, kNoSelect);
    host.ChangeCBSelect(0, kFolder);
    EXPECT_THAT(host.AwaitGuiState(0, kShownFolder),
                ElementsAre(kShownInUse, kShownFile, kShownInUse, kShownFolder));
}

TEST_F(Session, AQueueKeepsFourteenValuesInOrderAndDropsTheRest)
{
    host.JASWInit('W', 0, 0);
    // The start has queued four messages (37, 38, 41 and 39) and no thread takes them out yet. Ten
    // refreshes of device 3 bring the queue to fourteen, so the message for device 2 is the
    // fifteenth and is lost.
    for (int refresh = 0; refresh < 10; ++refresh)
        host.List(3);
    host.List(2);

    host.StartThread("StartShowMsgThread");
    EXPECT_THAT(host.AwaitMessage(1, 39), ElementsAre(37, 38, 41, 39));
    // This message is queued last, so once it arrives, all that was queued before it has been
    // delivered and the two checks below cannot come too early. It also shows that the emptied
    // queue takes values again.
    host.List(7);
    host.AwaitMessage(7, 40);
    EXPECT_EQ(host.Messages(3), Ints(10, 42));
    EXPECT_THAT(host.Messages(2), IsEmpty());
}

TEST_F(Session, AGuiStateThatAFullQueueRefusedIsSentWhenItIsChosenAgain)
{
    enum { kSelections = 15 };
    host.JASWInit('W', 0, 0);
    host.List(0);
    // Even selections choose the ISO and odd ones nothing, so each changes the state. Number 13 is
    // the fourteenth and last to fit, and shows free; number 14, the ISO, is refused. The delivery
    // thread must not start before this loop, or it would make room.
    for (int selection = 0; selection < kSelections; ++selection)
        host.ChangeCBSelect(0, selection % 2 == 0 ? kIsoOfVariant1 : kNoSelect);

    host.StartThread("StartChangeGUIObjectThread");
    ASSERT_TRUE(WaitUntil([&] { return host.GuiStates(0).size() == kSelections - 1; }));
    EXPECT_EQ(host.GuiStates(0).back(), kShownFree);
    // Chooses the entry that is already selected. It is sent only if the refused state was not
    // noted as shown.
    host.ChangeCBSelect(0, kIsoOfVariant1);
    EXPECT_TRUE(WaitUntil([&] { return host.GuiStates(0).back() == kShownFile; }));
}

TEST_F(Session, TheLogReachesJavaWithoutTheCredentials)
{
    host.JASWInit('U', 0, 0);
    host.JASetUNamePwdIPPort("the-cookie", "the-secret", bmc.address(), bmc.port());
    host.StartThread("StartDev1Thread");
    host.List(0);
    PlugIn(0);
    bmc.Await(Request::PlugIn);

    EXPECT_THAT(host.Log(), Contains(DravenaHost::LogLine{"[7]", "UI_GetDevStatusFromFW res=1\n"}));
    EXPECT_THAT(host.Log(), Contains(DravenaHost::LogLine{"[7]", "UI_Mount_VM res=1\n"}));
    // The address has to be there: it shows that the log does carry details of the connection,
    // without which the two absences below would prove little.
    EXPECT_TRUE(host.Logged(bmc.address()));
    EXPECT_FALSE(host.Logged("the-cookie"));
    EXPECT_FALSE(host.Logged("the-secret"));
}

TEST_F(Session, AMissingCallbackCostsOnlyItsOwnService)
{
    // With the member gone, the lookup of the method ID gives null. The members must be removed
    // before JASWInit.
    for (const char* name : {"NFFillVMVersion", "NFGetMsgID", "NFChangeGUIObject"})
        std::erase_if(host.type->members, [&](const auto& member) { return member.second.name == name; });
    host.JASWInit('W', 0, 0);
    // Called on this thread and not started on another: a loop without its callback has to return
    // at once, or the test stops here.
    host.Call("StartShowMsgThread");
    host.Call("StartChangeGUIObjectThread");
    EXPECT_EQ(FileEntries(0).size(), 3u);
    EXPECT_TRUE(host.Logged("NFGetMsgID got a null method ID\n"));
    EXPECT_TRUE(host.Logged("NFChangeGUIObject got a null method ID\n"));
    host.JThterminate();

    // Unlike the other three, this callback is needed for the devices: without it the start leaves
    // the lists empty.
    std::erase_if(host.type->members,
                  [](const auto& member) { return member.second.name == "NFGetVMCount"; });
    host.JASWInit('W', 0, 0);
    EXPECT_TRUE(host.Logged("NFGetVMCount got a null method ID\n"));
    EXPECT_THAT(FileEntries(0), IsEmpty());
}

TEST_F(Session, ACallbackThatThrowsStopsNothingAndIsHeardOfWhenTheNativeReturns)
{
    std::atomic<int> delivered = 0;
    host.type->method("NFGetMsgID", "(I)V", [&](const JavaCall&) -> jlong {
        throw JavaException(++delivered == 1 ? "First" : "Later");
    });
    host.JASWInit('W', 0, 0);
    host.StartThread("StartShowMsgThread");
    // A start of 'W' queues four messages, and each must be tried although every delivery throws.
    // Of the four exceptions only the first comes out of Stop.
    EXPECT_TRUE(WaitUntil([&] { return delivered == 4; }));
    EXPECT_THAT([&] { host.Stop(); }, testing::ThrowsMessage<JavaException>("First"));
}

TEST_F(Session, CallsOutsideASessionAreRefused)
{
    CallAllThatNeedsRecords();
    host.JASWInit('U', 0, 0);
    host.JThterminate();
    CallAllThatNeedsRecords();
    // The refused calls include queries with a valid address, so an empty record shows that they
    // were turned away before anything was sent.
    EXPECT_THAT(bmc.Received(Request::StatusQuery), IsEmpty());
    EXPECT_EQ(host.jvm.globalReferences(), 0);
}

TEST_F(Session, IndicesOutOfRangeAreRefused)
{
    Start();
    for (const int device : {-1, 4, 5, 6, INT_MAX, INT_MIN}) {
        PlugIn(device);
        EXPECT_EQ(host.VUSPlugOut(device), -1);
        EXPECT_EQ(Query(device), 255);
        host.ChangeCBSelect(device, kIso);
    }
    // The device is valid here and only the entry index is wrong.
    for (const int index : {-1, 512, INT_MAX, INT_MIN}) {
        PlugIn(0, index);
        host.ChangeCBSelect(0, index);
    }
    // The bounds differ by call: a device must be below 4, but status queries also take slots 4
    // and 5, so 6 is the first one refused. Registering a socket is tried only with -1 and 20.
    for (const int slot : {-1, 6, 20, INT_MAX}) {
        EXPECT_EQ(host.GetDevStatusFromFW(bmc.address(), bmc.port(), slot, 0), 255);
        host.SetEachVMLanPort(slot, 1);
    }
    for (const int slot : {-1, 20})
        host.registerFunctionForNativeCode(FakeTlsSocket(bmc.address(), bmc.port()), slot);
    EXPECT_THAT(Told(0), IsEmpty());
    // The one query is that of Start, so none of the refused ones reached the BMC.
    EXPECT_EQ(bmc.Received(Request::StatusQuery).size(), 1u);
    EXPECT_EQ(host.jvm.globalReferences(), 1) << "the logger's";

    // The array is shorter than the list. It is filled as far as it goes, and neither this nor a
    // null array may disturb the session, which the mount at the end confirms.
    const JavaRef shortList = MakeObjectArray(2);
    host.RefreshDevCBContents(0, 1, shortList);
    EXPECT_EQ(shortList->elements[1]->text(), "Upload IMA");
    host.RefreshDevCBContents(0, 2, nullptr);
    host.RefreshDevCBContents(0, 1, nullptr);
    Mount(0);
}

TEST_F(Session, NullStringsCountAsEmpty)
{
    Start();
    host.Call("VUSPlugIn", 0, JavaRef(), int{kNoSelect}, JavaRef());
    EXPECT_THAT(Told(0), ElementsAre(44, 14));
    host.Call("JASetUNamePwdIPPort", JavaRef(), JavaRef(), JavaRef(), bmc.port(), 0);
    EXPECT_THAT(Told(0), ElementsAre(12));
    EXPECT_EQ(host.Call<jint>("GetDevStatusFromFW", JavaRef(), bmc.port(), 4, 0), 255);
}

TEST_F(Session, TerminateUnmountsDespiteAWriteAndPlugsOutTheIdleDevices)
{
    Start({.polling = true});
    Mount(1);
    ASSERT_TRUE(bmc.Write(1, 0, Bytes(512)).passed());
    host.Stop();

    // Only device 1 is mounted, so it gets the unmount, and the idle devices 0, 2 and 3 get
    // plug-outs, which carry the device in their last byte. Their order is left open.
    EXPECT_EQ(bmc.Await(Request::Unmount), Hex("00000005 00000000"));
    bmc.Await(Request::PlugOut, 3);
    EXPECT_THAT(bmc.Received(Request::PlugOut),
                testing::UnorderedElementsAre(Hex("0000000d 00000000"), Hex("0000000d 00000002"),
                                              Hex("0000000d 00000003")));
}

TEST_F(Session, HoweverItEndsNothingIsLeftAndAnotherCanBegin)
{
    const std::function<void()> endings[] = {
        [&] { host.JThterminate(); },
        [&] { host.ResetLANDisconnect(); },
    };
    const auto session = [&](const std::function<void()>& end) {
        Start({.polling = true});
        Mount(0);
        EXPECT_EQ(bmc.Read(0, 3, 1).data, Slice(image, 3 * 512, 512));
        end();
        bmc.AwaitClosed(0);
        host.Stop();
        EXPECT_EQ(host.jvm.globalReferences(), 0);
    };
    // The system's own libraries may keep something from their first use of either ending, or make it at a
    // later session; what a session itself left behind would come again with every session.
    for (const auto& end : endings)
        session(end);
    // Taken after each ending has run once, so that first-use descriptors are already counted.
    const DescriptorKinds descriptors = OpenDescriptorKinds();
    constexpr int kSessions = 6;
    for (int round = 0; round < kSessions / 2; ++round)
        for (const auto& end : endings)
            session(end);
    // Six more sessions that each left one descriptor would leave six, which is over the margin of
    // five; a single late one stays within it.
    EXPECT_TRUE(DescriptorsReturnTo(descriptors, kSessions - 1));
}

// A lend that follows the end of another at once is served as the first was, however often: after an unplug
// that the BMC may not have answered yet, and after a whole session. A lend that stalls names its stage.
TEST_F(Session, LendsAgainAtOnceAfterEachEnd)
{
    const std::pair<const char*, std::function<void()>> endings[] = {
        {"a plug-out", [&] { EXPECT_EQ(host.VUSPlugOut(0), 1); }},
        {"a terminate",
         [&] {
             host.Stop();
             Start({.polling = true});
         }},
    };
    std::string stage = "the first start";
    try {
        Start({.polling = true});
        for (int round = 0; round < 10; ++round)
            for (const auto& [ending, end] : endings) {
                // Noted before each step, because an exception from a helper does not say in which
                // round or after which ending it was thrown.
                stage = "round " + std::to_string(round) + ", the lend before " + ending;
                Mount(0);
                ASSERT_EQ(bmc.Read(0, 3, 1).data, Slice(image, 3 * 512, 512)) << stage;
                stage = "round " + std::to_string(round) + ", " + ending;
                end();
            }
    } catch (const std::exception& error) {
        std::string log;
        for (const auto& [level, text] : host.Log())
            log += level + " " + text + (text.ends_with('\n') ? "" : "\n");
        FAIL() << stage << ": " << error.what() << "\nThe library's log:\n" << log;
    }
}

TEST_F(Session, TheThreadsThatJavaStartedServeEachLaterStart)
{
    // Starts again without JThterminate and without starting threads, so whatever is served
    // afterwards is served by the threads of the first Start. The wait lets the old connection of
    // device 0 close before the next mount.
    const auto restart = [&](int product) {
        host.JASWInit(product, 0, 0);
        host.JASetUNamePwdIPPort(DravenaHost::kUser, DravenaHost::kPassword, bmc.address(), bmc.port());
        bmc.AwaitClosed(0);
    };
    Start({.polling = true});
    Mount(0);
    for (const int product : {'a', 'U'}) {
        SCOPED_TRACE(static_cast<char>(product));
        restart(product);
        host.Mount(0, "IMA/IMG File", imagePath);
        ASSERT_TRUE(bmc.Write(0, 1, Slice(image, 0, 512)).passed());
        EXPECT_EQ(host.Unmount(0), 1) << "once the supervision has passed over the write";
        bmc.Await(Request::StatusQuery,
                  bmc.Received(Request::StatusQuery).size() + 2); // by the status thread
    }

    // The threads of devices 2 and 3 left when a start had no such devices.
    const std::size_t plugIns = bmc.Received(Request::PlugIn).size();
    // Called only to take away what device 2 has been told so far, so that the next check sees the
    // answer to this plug-in alone.
    Told(2);
    PlugIn(2);
    EXPECT_THAT(Told(2), ElementsAre(48));
    EXPECT_EQ(bmc.Received(Request::PlugIn).size(), plugIns);
    EXPECT_TRUE(host.Logged("Device 2 has no thread to serve it"));
}

TEST_F(Session, ALoopThatOutstaysTerminateKeepsTheRecordsUntilItLeaves)
{
    // This replaces the recording logger, so host.Log() stays without lines here; the next test
    // wraps it instead because it reads the log.
    host.type->method("dbgVMPrint", "([Ljava/lang/Object;)V", [&](const JavaCall& call) {
        if (call.arguments[0].object->elements[1]->text().ends_with("msgIdx=2"))
            gate.Pass();
        return 0;
    });
    Start({.polling = true});
    ASSERT_TRUE(gate.AwaitArrival()) << "the status thread, between two devices of its reply";

    // The status thread is still held at the gate, which this same thread opens on the next line,
    // so a terminate that waited for the loop without limit would never return.
    host.JThterminate();
    gate.Open();
    host.Stop();

    Start();
    Mount(0);
}

// A host that waits for the device count hears it also from a start that finds no devices to serve.
TEST_F(Session, AStartThatCannotClearTheLastSessionTellsJavaOfNoDevices)
{
    JavaMethod& log = std::ranges::find_if(host.type->members, [](const auto& member) {
                          return member.second.name == "dbgVMPrint";
                      })->second.body;
    // The old body is copied into the capture before the assignment takes place. Captured by
    // reference, it would be this lambda itself, calling itself without end.
    log = [&, record = log](const JavaCall& call) {
        if (call.arguments[0].object->elements[1]->text().ends_with("msgIdx=2"))
            gate.Pass();
        return record(call);
    };
    Start({.polling = true});
    ASSERT_TRUE(gate.AwaitArrival()) << "the status thread, between two devices of its reply";
    // Counted before the second start, so that the one further call of each can only be its own
    // and not a leftover of the first.
    const std::size_t counts = host.jvm.calls("NFGetVMCount").size();
    const std::size_t versions = host.jvm.calls("NFFillVMVersion").size();

    host.JASWInit('U', 0, 0);
    EXPECT_THAT(host.Log(),
                Contains(DravenaHost::LogLine{
                    "[3]", "The state cannot be cleared: a thread of the last session is still at work"}));
    ASSERT_EQ(host.jvm.calls("NFGetVMCount").size(), counts + 1);
    EXPECT_EQ(host.jvm.calls("NFGetVMCount").back().ints(), Ints{0});
    ASSERT_EQ(host.jvm.calls("NFFillVMVersion").size(), versions + 1);
    EXPECT_EQ(host.jvm.calls("NFFillVMVersion").back().arguments[0].object->text(), "1.51.r4");

    // Once the held thread can leave, the state can be cleared, and a full start and mount must
    // work again.
    gate.Open();
    host.Stop();
    Start();
    Mount(0);
}

} // namespace
