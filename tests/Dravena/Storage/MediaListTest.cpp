// The lists that Java shows for each device. The library is linked in, so that a test can add drives to those
// that the scan has found on this machine.
#include "Core/Storage/MediaList.h"
#include "Core/lib_VirtualStorage/Policy.h"
#include "tests/support/DravenaHost.h"

#include <gmock/gmock.h>

namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;
using Texts = std::vector<std::string>;

// No platform's scan ever gives this code, so its list holds only what a test adds.
constexpr std::uint8_t kSataDisk = 0x2A;

class MediaList : public testing::Test {
protected:
    void SetUp() override { host.Start(bmc); }

    // The list without this machine's own drives, all of which have a colon in their text.
    Texts List(int device, int mode = REFRESH_FILL)
    {
        Texts list = host.List(device, mode);
        std::erase_if(list, [](const std::string& text) { return text.find(':') != text.npos; });
        return list;
    }

    MediaBmc bmc;
    DravenaHost host{Library::ThisProgram()};
};

// Another Java thread may ask for a list while JASWInit is still at work; here the logger plays that thread.
TEST(EarlyMediaList, BeforeTheFirstScanHoldsNoDrives)
{
    DravenaHost host{Library::ThisProgram()};
    Texts list;
    host.type->method("dbgVMPrint", "([Ljava/lang/Object;)V", [&](const JavaCall& call) {
        if (call.arguments[0].object->elements.at(1)->text() == "UI_RefreshBtn_Main: scan mode")
            list = host.List(0);
        return 0;
    });
    host.JASWInit('Z', 4, 0);
    EXPECT_THAT(list, testing::AllOf(testing::Contains("ISO File"), testing::Not(testing::Contains(""))));
}

TEST_F(MediaList, HoldsTheOfferedFilesAndThenTheOfferedDrivesInTheDefaultOrder)
{
    for (std::uint8_t code = 0x20; code <= 0x2B; ++code)
        MapAndInsafter(code, std::to_string(code - 0x20).c_str());
    host.Offer(0x44);
    host.Offer(0x45);
    for (const std::uint8_t code : {0x00, 0x41, 0x20, 0x29})
        UI_SetMediaTypeStateForDev(1, code, 0);

    EXPECT_THAT(List(0), ElementsAreArray({"No Select", "Upload IMA", "IMA/IMG Read-Only", "IMA/IMG File",
                                           "ISO File", "Web ISO", "Folder", "2", "1", "0", "3", "4", "5", "6",
                                           "7", "8", "10", "11", "9"}));
    EXPECT_THAT(List(1), ElementsAreArray({"Upload IMA", "IMA/IMG File", "ISO File", "Web ISO", "Folder", "2",
                                           "1", "3", "4", "5", "6", "7", "8", "10", "11"}));
}

TEST_F(MediaList, AnIntegratorsOrderOffersAllThatItNamesUpToItsFirstGap)
{
    for (const char* drive : {"first", "second", "third"})
        MapAndInsafter(kSataDisk, drive);
    MapAndInsafter(0x20, "not in the order");
    UI_SetMediaTypeStateForDev(0, kSataDisk, 0);
    UI_SetMediaTypeSequenceForDev(0, kSataDisk, 0);
    UI_SetMediaTypeSequenceForDev(0, 0x45, 0);
    UI_SetMediaTypeSequenceForDev(0, 0x46, 1);
    UI_SetMediaTypeSequenceForDev(0, 0x40, 3);

    EXPECT_THAT(host.List(0), ElementsAre("No Select", "Folder", " ", "first", "third", "second"));

    // Code 0x46 has no row in the table.
    host.VUSPlugIn(0, "", 2, " ");
    EXPECT_THAT(host.AwaitMessage(0, 14), ElementsAre(42, 44, 14));
}

TEST_F(MediaList, EachIndexStandsForItsEntryUntilTheNextFill)
{
    constexpr int kGuiFree = 0x1D, kGuiFile = 0x7D, kGuiFolder = 0x27D;
    host.Offer(0x45);
    ASSERT_EQ(List(0).at(5), "Folder");
    UI_SetMediaTypeStateForDev(0, 0x45, 0);
    host.List(0, REFRESH_SCAN);

    host.ChangeCBSelect(0, 5);
    host.ChangeCBSelect(0, 4);
    host.List(0);
    host.ChangeCBSelect(0, 5);
    EXPECT_THAT(host.AwaitGuiState(0, kGuiFree), ElementsAre(kGuiFolder, kGuiFile, kGuiFree));
}

TEST_F(MediaList, EachModeScansFillsOrBoth)
{
    const struct {
        int mode;
        bool scans, fills;
        std::vector<int> messages;
    } cases[] = {
        {0, true, true, {42}}, {1, false, true, {42}}, {2, true, false, {41}}, {3, false, false, {}}};

    for (const auto& [mode, scans, fills, messages] : cases) {
        SCOPED_TRACE(mode);
        MapAndInsafter(kSataDisk, "since the last scan");
        EXPECT_EQ(!List(1, mode).empty(), fills);
        EXPECT_EQ(List(0).back() != "since the last scan", scans);

        // The fill of device 0 has come last through the one queue.
        host.AwaitMessage(0, 42);
        EXPECT_EQ(host.Messages(1), messages);
        host.Forget();
    }
}

TEST_F(MediaList, ADeviceThatDoesNotExistIsReported)
{
    EXPECT_THAT(host.List(4), IsEmpty());
    EXPECT_THAT(host.AwaitMessage(4, 40), ElementsAre(40));
    EXPECT_THAT(host.List(-1), IsEmpty());
    EXPECT_TRUE(host.Logged("out of range,4,dev_idx=-1"));
}

TEST_F(MediaList, NeitherTheStoreNorTheListOverflows)
{
    EXPECT_EQ(MapAndInsafter(0x1F, "not a source"), -1);
    const std::size_t ownDrives = host.List(0).size() - List(0).size();
    std::size_t added = 0;
    while (added < 1000 && MapAndInsafter(kSataDisk, "drive") != -1)
        ++added;
    EXPECT_EQ(ownDrives + added, 512u);

    const JavaRef list = MakeObjectArray(600);
    host.RefreshDevCBContents(0, REFRESH_FILL, list);
    EXPECT_EQ(std::ranges::count(list->elements, nullptr), 600 - 512);
}

} // namespace
