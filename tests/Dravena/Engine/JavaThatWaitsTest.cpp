// A host's logger, or any other of its methods that the library calls, may wait for another thread of the
// host that calls a native. So no lock of the library may be held while Java is called, whatever the library
// is doing at the time. The library is linked in, so that each call can also ask whether its thread holds
// one.
#include "Support/Lock.h"
#include "tests/Dravena/Engine/Engine.h"
#include "tests/Dravena/Folder/Server.h"

#include <future>

namespace {

using testing::IsEmpty;

constexpr auto kAnswerBound = std::chrono::seconds(3);

// The one-shot slot of the four devices' variant.
constexpr int kQuerySlot = 4;

// The device that the other thread asks about, and that the paths below leave alone: the answers tell Java
// nothing new, but for the 42 of its list, which Java's side then does not answer with natives of its own.
constexpr int kAskedAbout = 3;

constexpr int kDeviceShift = 29;

class JavaThatWaits : public Engine {
protected:
    // Every method of VirtualStorage notes a call on a thread that holds a lock, has another thread call the
    // natives, and waits for it, but not forever.
    JavaThatWaits() : Engine(Library::ThisProgram())
    {
        for (auto& [key, member] : host.type->members) {
            member.body = [this, name = member.name, inner = member.body](const JavaCall& call) {
                if (HeldLocks::Any())
                    Note(mUnderALock, Described(name, call));
                if (!IsAboutTheDeviceAskedAbout(name, call))
                    WaitForTheNatives(Described(name, call));
                if (inner)
                    return inner(call);
                host.jvm.record(call);
                return JavaValue();
            };
        }
    }

    void TearDown() override
    {
        host.Stop();
        for (std::future<void>& natives : mNatives)
            natives.wait(); // Those that waited too long come through once the lock is let go.
        EXPECT_THAT(mUnderALock, IsEmpty());
        EXPECT_THAT(mWaitedTooLong, IsEmpty());
        EXPECT_GT(mNatives.size(), 0u);
    }

    // With the folder and the Web ISO, which the variant hides.
    void Start(const DravenaHost::Setup& setup = {})
    {
        Engine::Start(setup);
        host.Offer(kFolderMedia);
        host.Offer(kWebIsoMedia);
    }

    // The entry's index in device 0's list, once Java has heard the list's 42.
    int IndexOf(const std::string& entry)
    {
        const std::vector<std::string> list = host.List(0);
        host.AwaitMessage(0, 42);
        const auto found =
            std::ranges::find_if(list, [&](const auto& text) { return text.starts_with(entry); });
        return static_cast<int>(found - list.begin());
    }

    static constexpr std::uint8_t kFolderMedia = 0x45;
    static constexpr std::uint8_t kWebIsoMedia = 0x44;

private:
    // Each takes locks of the library: the records', the lists', the settings', and those of the queries on
    // each slot, which also try the device's pipeline.
    void CallTheNatives()
    {
        for (int slot = 0; slot <= kQuerySlot; ++slot)
            host.GetDevStatusFromFW(bmc.address(), bmc.port(), slot, kAskedAbout);
        host.List(kAskedAbout);
    }

    void WaitForTheNatives(const std::string& what)
    {
        // What the natives of that thread cause on it says nothing new.
        if (gCalling)
            return;
        std::future<void> natives = std::async(std::launch::async, [this] {
            gCalling = true;
            CallTheNatives();
        });
        if (natives.wait_for(kAnswerBound) != std::future_status::ready)
            Note(mWaitedTooLong, what);
        const std::lock_guard lock(mMutex);
        mNatives.push_back(std::move(natives));
    }

    void Note(std::vector<std::string>& calls, const std::string& what)
    {
        const std::lock_guard lock(mMutex);
        calls.push_back(what);
    }

    static bool IsAboutTheDeviceAskedAbout(const std::string& method, const JavaCall& call)
    {
        return method.starts_with("NF") && call.arguments.size() == 1 && !call.arguments[0].object &&
               call.arguments[0].number >> kDeviceShift == kAskedAbout;
    }

    static std::string Described(const std::string& method, const JavaCall& call)
    {
        if (method == "dbgVMPrint")
            return "the line \"" + call.arguments[0].object->elements.at(1)->text() + "\"";
        if (call.arguments.at(0).object)
            return method + "(\"" + call.arguments[0].object->text() + "\")";
        return method + "(" + std::to_string(call.arguments[0].number) + ")";
    }

    static inline thread_local bool gCalling = false;
    std::mutex mMutex; // Guards the three vectors, as the library's threads call Java together.
    std::vector<std::future<void>> mNatives;
    std::vector<std::string> mUnderALock;
    std::vector<std::string> mWaitedTooLong;
};

TEST_F(JavaThatWaits, HearsOfAMountOfEachKindAndItsUnmountOnlyOnceTheLibraryHoldsNoLock)
{
    const struct {
        const char* entry;
        std::filesystem::path path;
        std::uint32_t blockBytes;
    } kinds[] = {
        {"IMA/IMG File", imagePath, 512},
        {"ISO File", folder / "disc.iso", 2048},
        {"Folder", folder / "lent", 512},
    };
    WriteWholeFile(folder / "disc.iso", RandomBytes(120 * 2048 + 100, 2));
    std::filesystem::create_directory(folder / "lent");
    Start();
    for (const auto& [entry, path, blockBytes] : kinds) {
        SCOPED_TRACE(entry);
        host.Mount(0, entry, path);
        EXPECT_TRUE(bmc.Read(0, 0, 1, blockBytes).passed());
        EXPECT_EQ(host.Unmount(0), 1);
    }
}

TEST_F(JavaThatWaits, HearsOfAFolderWrittenBackOnlyOnceTheLibraryHoldsNoLock)
{
    const std::filesystem::path lent = folder / "lent";
    std::filesystem::create_directory(lent);
    Start();
    host.Mount(0, "Folder", lent);
    Server(DiskBehind(bmc, 0)).Run("put NEW written");
    EXPECT_EQ(host.Unmount(0), 1);
    EXPECT_EQ(Differences(TreeOf(lent), {{"NEW", "written"}}), "");
}

TEST_F(JavaThatWaits, HearsOfMediaThatTheBmcHoldsPluggedInAndOutOnlyOnceTheLibraryHoldsNoLock)
{
    const std::filesystem::path floppy = folder / "floppy.ima";
    WriteWholeFile(floppy, RandomBytes(1474560, 3));
    const struct {
        const char* entry;
        std::filesystem::path path;
        int pluggedIn;
        int pluggedOut;
    } media[] = {
        {"Upload IMA", floppy, 20, 21},
        {"Web ISO", {}, 29, 30},
    };
    Start();
    for (const auto& [entry, path, pluggedIn, pluggedOut] : media) {
        SCOPED_TRACE(entry);
        host.PlugIn(0, entry, path);
        host.AwaitMessage(0, pluggedIn);
        EXPECT_EQ(host.VUSPlugOut(0), 1);
        host.AwaitMessage(0, pluggedOut);
    }
}

TEST_F(JavaThatWaits, HearsOfADeviceThatThePollsFindInUseAndFreeOnlyOnceTheLibraryHoldsNoLock)
{
    Start({.polling = true});
    host.AwaitGuiState(2, kShownFile);
    bmc.SetStatus(2, MediaBmc::kServedByClient);
    host.AwaitGuiState(2, kShownInUse);
    bmc.Await(Request::StatusQuery, bmc.Received(Request::StatusQuery).size() + 2);
    bmc.SetStatus(2, MediaBmc::kFree);
    host.AwaitGuiState(2, kShownFile);
    EXPECT_EQ(Told(2), (Ints{23, 31}));
}

TEST_F(JavaThatWaits, HearsOfAMountOverTlsOnlyOnceTheLibraryHoldsNoLockButTheBridges)
{
    Start({.tls = true});
    host.Mount(0, "IMA/IMG File", imagePath);
    EXPECT_TRUE(bmc.Read(0, 0, 1, 512).passed());
    EXPECT_EQ(host.Unmount(0), 1);
}

TEST_F(JavaThatWaits, HearsOfATerminateWithAMountOnlyOnceTheLibraryHoldsNoLock)
{
    Start();
    host.Mount(0, "IMA/IMG File", imagePath);
    host.Mount(1, "IMA/IMG File", CopyOfImage(1));
    host.Stop();
    bmc.AwaitClosed(0);
}

TEST_F(JavaThatWaits, HearsOfAFailedMountOnlyOnceTheLibraryHoldsNoLock)
{
    const ClosedPort nobody;
    const struct {
        const char* what;
        std::function<void()> arrange;
        const char* entry;
        Ints told;
    } failures[] = {
        {"refused by the source", [] {}, "ISO File", {44, 8}},
        {"in use", [&] { bmc.SetStatus(0, 3); }, "IMA/IMG File", {44, 45, 46, 23}},
        {"unreachable", [&] { host.SetEachVMLanPort(0, nobody.port()); }, "IMA/IMG File", {44, 45, 46, 12}},
    };
    Start();
    for (const auto& [what, arrange, entry, told] : failures) {
        SCOPED_TRACE(what);
        arrange();
        PlugIn(0, IndexOf(entry));
        EXPECT_EQ(Told(0), told);
        bmc.SetStatus(0, MediaBmc::kFree);
        host.SetEachVMLanPort(0, bmc.port());
    }
}

} // namespace
