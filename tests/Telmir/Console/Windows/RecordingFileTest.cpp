// Recording files as Windows can spoil them: paths that name a device, a pipe or a folder.
#include "tests/Telmir/Console/ConsoleFixture.h"

#include <windows.h>

namespace {

// A pipe of this test's own, which tells whether anyone has opened it.
class OwnPipe {
public:
    OwnPipe()
        : mName(R"(\\.\pipe\telmir-recording-)" + std::to_string(GetCurrentProcessId())),
          mPipe(CreateNamedPipeA(mName.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED, PIPE_TYPE_BYTE, 1,
                                 4096, 4096, 0, nullptr))
    {
        EXPECT_NE(mPipe, INVALID_HANDLE_VALUE);
    }
    OwnPipe(const OwnPipe&) = delete;
    ~OwnPipe() { CloseHandle(mPipe); }

    const std::string& name() const { return mName; }

    // A client that came and went leaves ERROR_NO_DATA, one that stays ERROR_PIPE_CONNECTED.
    bool untouched()
    {
        OVERLAPPED waiting = {};
        waiting.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        const bool pending = !ConnectNamedPipe(mPipe, &waiting) && GetLastError() == ERROR_IO_PENDING;
        CancelIo(mPipe);
        CloseHandle(waiting.hEvent);
        return pending;
    }

private:
    std::string mName;
    HANDLE mPipe;
};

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
    OwnPipe pipe;
    // The pipe by its local name and in the long form.
    const std::string name = pipe.name().substr(std::string_view(R"(\\.\pipe\)").size());
    for (const std::string& path : {pipe.name(), R"(\\?\pipe\)" + name}) {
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
    EXPECT_EQ(ReadWholeFile("a.rec"), scenes[1].update);
    EXPECT_TRUE(Ask("screenRecordingLoad", "a.rec"));
    EXPECT_TRUE(Ask("screenRecordingUnload"));
}

} // namespace
