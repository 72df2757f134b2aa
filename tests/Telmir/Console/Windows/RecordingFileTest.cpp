// Recording files as Windows can spoil them: paths that name a device, a pipe or a folder.
#include "tests/Telmir/Console/ConsoleFixture.h"
#include "tests/support/Windows/OwnPipe.h"

#include <windows.h>

namespace {

using Capture = Recording;

TEST_F(Capture, OpensOnlyARegularFileAndNeverADeviceOrAPipe)
{
    Open();
    for (const std::string path :
         {R"(\\.\NUL)", "NUL", "CON", R"(\\?\NUL)", R"(\\?\GLOBALROOT\Device\Null)", "."}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(Ask("screenRecordingStartCapture", path));
        EXPECT_FALSE(Ask("screenRecordingLoad", path));
    }
    OwnPipe pipe("telmir-recording-");
    ASSERT_TRUE(pipe.made());
    for (const std::string& path : pipe.forms()) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(Ask("screenRecordingStartCapture", path));
        EXPECT_FALSE(Ask("screenRecordingLoad", path));
    }
    EXPECT_TRUE(pipe.untouched()) << "the pipe has been opened";
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));

    WriteWholeFile("a.rec", Ascii("kept until a capture"));
    ASSERT_TRUE(Ask("screenRecordingStartCapture", "a.rec"));
    EXPECT_THAT(ReadWholeFile("a.rec"), IsEmpty());
    Deliver(scenes[0].update);
    EndRecordingWith(scenes[1]);
    EXPECT_EQ(ReadWholeFile("a.rec"), Opening() + scenes[1].update);
    EXPECT_TRUE(Ask("screenRecordingLoad", "a.rec"));
    EXPECT_TRUE(Ask("screenRecordingUnload"));
}

} // namespace
