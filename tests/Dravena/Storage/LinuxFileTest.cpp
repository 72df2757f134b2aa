// Files that fail, or are huge, in ways that only Linux lets a test arrange.
#include "tests/Dravena/Storage/LentImage.h"

#include <sys/resource.h>

#include <csignal>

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

TEST_F(LinuxFile, AnImageThatCannotBeSyncedFailsTheUnmount)
{
    const auto path = LinkTo("/dev/null");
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
