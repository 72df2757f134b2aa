// Files that fail, or are huge, in ways that only Linux lets a test arrange.
#include "tests/Dravena/Storage/LentImage.h"
#include "tests/support/Linux/WaitingPipeEnd.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <future>

namespace {

// While it lives, the process can write to no file beyond this offset.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) : mOldHandler(std::signal(SIGXFSZ, SIG_IGN))
    {
        getrlimit(RLIMIT_FSIZE, &mOldLimit);
        const rlimit limit{bytes, mOldLimit.rlim_max};
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    }

    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &mOldLimit);
        std::signal(SIGXFSZ, mOldHandler);
    }

private:
    void (*mOldHandler)(int);
    rlimit mOldLimit{};
};

class LinuxFile : public LentImage {
protected:
    std::filesystem::path LinkTo(const char* target, const char* name = "link.img")
    {
        std::filesystem::create_symlink(target, folder / name);
        return folder / name;
    }
};

TEST_F(LinuxFile, AWriteThatTheSystemTakesOnlyInPartFails)
{
    constexpr std::uint32_t kLimitBlock = 1 << 21;
    const auto path = Image("disk.img", {});
    std::filesystem::resize_file(path, std::uint64_t{kLimitBlock + 10} * 512);
    host.Mount(0, kWritableImage, path);

    const FileSizeLimit limit(rlim_t{kLimitBlock} * 512);
    EXPECT_EQ(Outcome(bmc.Write(0, kLimitBlock - 1, Bytes(1024))), kWriteError);
    EXPECT_EQ(Outcome(bmc.Write(0, kLimitBlock - 2, Bytes(1024))), 0u);
}

// Everything that a path can name, made at the path. Whatever holds it open is let go with the row.
struct PathKind {
    const char* name;
    bool regular;
    std::function<int(const std::filesystem::path&)> make; // Returns a descriptor to close afterwards, or -1.
};

int MakeRegular(const std::filesystem::path& path)
{
    WriteWholeFile(path, RandomBytes(4 * 512, 1));
    return -1;
}

int MakePipe(const std::filesystem::path& path)
{
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
    return -1;
}

// Another process that holds both ends, so that a plain open of either would not wait.
int MakeHeldPipe(const std::filesystem::path& path)
{
    MakePipe(path);
    return open(path.c_str(), O_RDWR | O_NONBLOCK);
}

int MakeLinkTo(const std::filesystem::path& path, int (*make)(const std::filesystem::path&))
{
    const std::filesystem::path target = path.string() + ".target";
    const int held = make(target);
    std::filesystem::create_symlink(target, path);
    return held;
}

int MakeSocket(const std::filesystem::path& path)
{
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {.sun_family = AF_UNIX};
    path.string().copy(address.sun_path, sizeof address.sun_path - 1);
    EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(listen(listener, 1), 0);
    return listener;
}

int MakeLinkToDevice(const std::filesystem::path& path, const char* device)
{
    std::filesystem::create_symlink(device, path);
    return -1;
}

const PathKind kPathKinds[] = {
    {"a regular file", true, MakeRegular},
    {"a link to a regular file", true, [](const auto& path) { return MakeLinkTo(path, MakeRegular); }},
    {"a folder", false, [](const auto& path) { return std::filesystem::create_directory(path), -1; }},
    {"a pipe that nobody holds", false, MakePipe},
    {"a pipe that another process holds", false, MakeHeldPipe},
    {"a link to a pipe", false, [](const auto& path) { return MakeLinkTo(path, MakeHeldPipe); }},
    {"a socket", false, MakeSocket},
    {"/dev/null", false, [](const auto& path) { return MakeLinkToDevice(path, "/dev/null"); }},
    {"/dev/zero", false, [](const auto& path) { return MakeLinkToDevice(path, "/dev/zero"); }},
    {"/dev/full", false, [](const auto& path) { return MakeLinkToDevice(path, "/dev/full"); }},
};

// Each image row, with the name that passes its check and the message of a failed open.
const std::tuple<const char*, const char*, int> kImageRows[] = {
    {kIso, "it.iso", 10},
    {kReadOnlyImage, "it.img", 10},
    {kWritableImage, "it.img", 10},
    {kUpload, "it.ima", 11},
};

// A mount that waits for a pipe holds a Java thread; one that takes a device lends it as an image.
TEST_F(LinuxFile, AnImageIsOnlyARegularFileAndNoOpenWaits)
{
    for (const PathKind& kind : kPathKinds) {
        for (const auto& [entry, name, message] : kImageRows) {
            if (kind.regular && entry == std::string(kUpload))
                continue; // An upload that succeeds is the upload's tests' matter.
            SCOPED_TRACE(std::string(kind.name) + " as " + entry);
            const auto path = folder / name;
            const int held = kind.make(path);

            auto plugIn = std::async(std::launch::async, [&] {
                kind.regular ? host.Mount(0, entry, path) : host.PlugIn(0, entry, path);
            });
            if (plugIn.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
                ADD_FAILURE() << "the open waits";
                close(open(path.c_str(), O_RDWR | O_NONBLOCK)); // lets a wait for the other end go
            }
            plugIn.get();
            if (kind.regular)
                EXPECT_EQ(host.Unmount(0), 1);
            else
                EXPECT_THAT(host.AwaitMessage(0, message), testing::ElementsAre(42, 44, message));

            if (held >= 0)
                close(held);
            std::filesystem::remove(path);
            std::filesystem::remove(path.string() + ".target");
        }
    }
}

// A process that waits at the other end of a pipe goes on waiting, whatever the row opens the image for.
TEST_F(LinuxFile, NoImageRowLetsGoAProcessThatWaitsAtAPipe)
{
    using Side = WaitingPipeEnd::Side;
    for (const auto& [entry, name, message] : kImageRows) {
        for (const Side side : {Side::Reader, Side::Writer}) {
            SCOPED_TRACE(std::string(entry) + (side == Side::Reader ? ", a reader" : ", a writer") +
                         " waiting");
            const auto path = folder / name;
            MakePipe(path);
            {
                WaitingPipeEnd waiting(path, side);
                ASSERT_TRUE(waiting.waitsInOpen());
                host.PlugIn(0, entry, path);
                EXPECT_THAT(host.AwaitMessage(0, message), testing::ElementsAre(42, 44, message));
                EXPECT_FALSE(waiting.releasedByOthers());
            }
            std::filesystem::remove(path);
        }
    }
}

TEST_F(LinuxFile, AnImageThatCannotBeSyncedFailsTheUnmount)
{
    const auto path = LinkTo("/proc/self/mem");
    host.Mount(0, kWritableImage, path);
    EXPECT_EQ(host.Unmount(0), -1);

    host.Mount(0, kReadOnlyImage, path);
    EXPECT_EQ(host.Unmount(0), 1) << "a read-only image needs no sync";
}

TEST_F(LinuxFile, AnImageThatCannotBeReadIsNotUploaded)
{
    host.PlugIn(0, kUpload, LinkTo("/proc/self/mem"));
    EXPECT_THAT(host.AwaitMessage(0, 12), testing::ElementsAre(42, 44, 45, 46, 47, 12));
    EXPECT_EQ(bmc.Await(MediaBmc::Request::Upload), Bytes());
}

TEST_F(LinuxFile, AnIsoThatCannotBeReadGivesAReadError)
{
    host.Mount(0, kIso, LinkTo("/proc/self/mem", "link.iso"));
    Play({{"read", BlockCommand(0x28, 0, 1), 2048, {}, kReadError}});
}

TEST_F(LinuxFile, AnImageBeyondTwoTebibytesShowsAsMuchAsCanBeAddressed)
{
    constexpr std::uint32_t kLastBlock = 0xFFFFFFFE;
    const Bytes block = RandomBytes(512, 1);
    const auto path = Image("huge.img", {});
    Patch(path, std::uint64_t{kLastBlock} * 512, block + Bytes(4096));

    host.Mount(0, kReadOnlyImage, path);
    Play({
        {"capacity", Hex("25 0000000000000000 00"), 8, Be32(kLastBlock) + Be32(512)},
        {"the last block", BlockCommand(0x28, kLastBlock, 1), 512, block},
    });
}

} // namespace
