// Arbitrary status replies to each of the library's queries, and the mounts and unmounts that act on them.
// The one-shot query must give what the reply says, and a session must leave no file or reference behind.
//
// An input is a byte that chooses the variant, a byte that gives the size of a short read, and steps: a byte
// that chooses the call and the device, a length, and that many bytes of reply.
#include "Core/lib_VirtualStorage/State.h"
#include "tests/Dravena/Fuzz/ScriptedHost.h"
#include "tests/support/Fuzz.h"

namespace {

enum Step { kCredentials, kOneShot, kPoll, kMount, kUnmount, kStepCount };

constexpr int kVariants = 5;
constexpr int kFileEntries = 5; // of the longest media list, with "No Select"
constexpr std::size_t kHeader = 8, kLongestBody = 20;

int StatusIn(const Bytes& reply, std::size_t device)
{
    if (reply.size() < kHeader || reply[3] != 9)
        return MediaBmc::kFree;
    const std::size_t length = std::min<std::size_t>(LittleEndianAt(reply, 4, 4), kLongestBody);
    const bool hasStatus = reply.size() >= kHeader + length && device + 1 < length && device < reply[kHeader];
    return hasStatus ? reply[kHeader + 1 + device] : MediaBmc::kFree;
}

// Runs the status thread's loop on this thread, and stops it from inside its first query.
void PollOnce(ScriptedHost& host)
{
    host.onStatusQuery = [] { st_VMMainInfo.DevStatusThreadStop_flg = true; };
    host.Call("StartDevStatusThread");
    host.onStatusQuery = {};
    st_VMMainInfo.DevStatusThreadStop_flg = false;
}

void Take(ScriptedHost& host, Step step, int device, int listIndex, const std::filesystem::path& image)
{
    switch (step) {
    case kCredentials:
        return host.JASetUNamePwdIPPort(host.kUser, host.kPassword, "::1", 0, 1);
    case kOneShot:
        return Promise(host.GetDevStatusFromFW("::1", 0, DeviceCount(), device) ==
                           StatusIn(host.statusReply, device),
                       "a query gives the status in the reply");
    case kPoll:
        return PollOnce(host);
    case kMount:
        host.List(device);
        return host.VUSPlugIn(device, image, listIndex, "");
    default:
        host.VUSPlugOut(device);
    }
}

struct Rig {
    Rig()
    {
        WriteWholeFile(image, Bytes(4096));
        host.deviceStream = Hex("00000002 09000000") + Bytes(9);
        host.Initialise(0);
        host.Stop();
        references = host.jvm.globalReferences();
    }

    TempFolder folder;
    const std::filesystem::path image = folder / "disk.img";
    ScriptedHost host;
    int references;
};

} // namespace

std::vector<Bytes> FuzzSeeds()
{
    std::vector<Bytes> seeds;
    for (const char* statuses : {"ffffffff", "00010204", "04000900"}) {
        Bytes seed{4, 0xFF};
        for (std::uint8_t step = 0; step < 4 * kStepCount; ++step)
            seed += Bytes{step, 13} + Hex("00000009 05000000 04") + Hex(statuses);
        seeds.push_back(seed);
    }
    return seeds;
}

void FuzzOne(BytesView input)
{
    static Rig rig;
    if (input.size() < 2)
        return;
    ScriptedHost& host = rig.host;
    const int descriptors = OpenDescriptorCount();
    host.statusReply.clear();
    host.pieceSize = input[1] + 1;
    host.Initialise(input[0] % kVariants);
    // A device without its thread refuses every mount.
    for (int device = 0; device < DeviceCount(); ++device) {
        host.StartThread("StartDev" + std::to_string(device + 1) + "Thread");
        Promise(WaitUntil([&] { return DeviceOf(device).HasThread_flg.load(); }), "a device thread starts");
    }

    for (input = input.subspan(2); input.size() >= 2; input = input.subspan(2 + host.statusReply.size())) {
        host.statusReply = Slice(input, 2, std::min<std::size_t>(input[1], input.size() - 2));
        const int choice = input[0] / kStepCount;
        Take(host, Step(input[0] % kStepCount), choice % DeviceCount(), choice / DeviceCount() % kFileEntries,
             rig.image);
    }
    host.Stop();

    Promise(OpenDescriptorCount() == descriptors, "no source stays open");
    Promise(host.jvm.globalReferences() == rig.references, "no Java reference is left behind");
    host.Forget();
    host.jvm.forgetCalls();
}
