// The fixture of the engine's tests: the library between a Java host and a BMC, with a small image to lend.
#pragma once

#include "tests/support/DravenaHost.h"

#include <gmock/gmock.h>

using Ints = std::vector<int>;
using Request = MediaBmc::Request;
using BmcAnswer = MediaBmc::Answer;

// The GUI masks.
constexpr int kShownFree = 0x1D, kShownFile = 0x7D, kShownInUse = 0x0A, kShownFolder = 0x27D;

// The list of variant 4.
enum ListEntry : int { kNoSelect, kUpload, kReadOnlyImage, kImage, kIso };

// A place where a thread can be held until the test lets it go.
class Gate {
public:
    void Pass()
    {
        mReached = true;
        WaitUntil([&] { return mOpen.load(); });
    }
    bool AwaitArrival() const
    {
        return WaitUntil([&] { return mReached.load(); });
    }
    void Open() { mOpen = true; }

private:
    std::atomic<bool> mReached = false;
    std::atomic<bool> mOpen = false;
};

// Runs as the scope ends, however it ends: a test that fails early leaves no thread held.
class AtExit {
public:
    explicit AtExit(std::function<void()> action) : mAction(std::move(action)) {}
    AtExit(const AtExit&) = delete;
    ~AtExit() { mAction(); }

private:
    std::function<void()> mAction;
};

class Engine : public testing::Test {
protected:
    explicit Engine(Library library = Library("Dravena")) : host(library)
    {
        WriteWholeFile(imagePath, image);
    }

    void Start(const DravenaHost::Setup& setup = {})
    {
        host.Start(bmc, setup);
        for (int device = 0; device < bmc.deviceCount(); ++device)
            Told(device);
    }

    void PlugIn(int device, int entry = kImage, const std::filesystem::path& path = {})
    {
        host.VUSPlugIn(device, path.empty() ? imagePath : path, entry, "");
    }

    MediaBmc::PlugIn Mount(int device, int entry = kImage, const std::filesystem::path& path = {})
    {
        PlugIn(device, entry, path);
        host.AwaitMessage(device, 13);
        return bmc.AwaitMounted(device);
    }

    // All the messages that have been queued for the device since the last wait. The message of a list
    // refresh marks their end.
    Ints Told(int device)
    {
        host.List(device);
        Ints messages = host.AwaitMessage(device, 42);
        messages.pop_back();
        return messages;
    }

    void ReplyToQueriesWith(const Bytes& reply)
    {
        bmc.Tamper(BmcAnswer::Status, [reply](Peer& peer, const Bytes&) {
            peer.send(reply);
            peer.close();
        });
    }

    int Query(int device) { return host.GetDevStatusFromFW(bmc.address(), bmc.port(), 4, device); }

    // A file of its own with the image's bytes, for a device that writes while another has the image lent
    // writable.
    std::filesystem::path CopyOfImage(int device)
    {
        const std::filesystem::path copy = folder / ("disk " + std::to_string(device) + ".img");
        WriteWholeFile(copy, image);
        return copy;
    }

    // Sources and connections are descriptors; the BMC closes its ends in its own time. `strays` more may be
    // objects that the system makes once, at a first use of its own that a test cannot foresee.
    testing::AssertionResult DescriptorsReturnTo(const DescriptorKinds& kinds, int strays = 0)
    {
        if (WaitUntil([&] { return OpenDescriptorCount() <= CountOf(kinds) + strays; }))
            return testing::AssertionSuccess();
        return testing::AssertionFailure()
               << "the process holds " << testing::PrintToString(OpenDescriptorKinds()) << " where it held "
               << testing::PrintToString(kinds);
    }

    TempFolder folder;
    const std::filesystem::path imagePath = folder / "disk.img";
    const Bytes image = RandomBytes(400 * 512, 1);
    Gate gate;
    MediaBmc bmc;
    DravenaHost host;
};
