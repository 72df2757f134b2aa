// Recording files as Windows can spoil them: a device in place of a file.
#include "tests/Telmir/Console/ConsoleFixture.h"

namespace {

TEST_F(Playback, OnlyARegularFileIsLoaded)
{
    Open();
    EXPECT_FALSE(Ask("screenRecordingLoad", R"(\\.\NUL)"));
}

} // namespace
