// Arbitrary answers of the BMC to an upload and to the status queries of the unmounts of an upload and of a
// Web ISO, the two media that the BMC presents by itself. A medium is told as lent, or as plugged out, when
// and only when the BMC's answer accepts that: a refusal is never reported as done, and the image goes out
// whole or not at all.
//
// An input is a byte that chooses the medium, a byte that gives the size of a short read, a byte that gives
// the length of the answer to the upload's plug-in packet, that answer, and the status reply to the unmount.
#include "Core/lib_VirtualStorage/Queues.h"
#include "Core/lib_VirtualStorage/State.h"
#include "tests/Dravena/Fuzz/ScriptedHost.h"
#include "tests/support/Fuzz.h"

#include <algorithm>

namespace {

constexpr std::size_t kHeader = 8, kMountStatusSize = 17, kLongestBody = 20;
constexpr std::uint8_t kWebIsoCode = 0x44, kHoldsAnImage = 0x99;
constexpr std::uint32_t kPlugOutPacket = 13, kHttpGet = 0x47455420; // "GET "
constexpr int kUploaded = 20, kUploadPluggedOut = 21, kWebIsoMounted = 29, kWebIsoPluggedOut = 30;

const Bytes kFreeReply = Hex("00000009 05000000 04 ffffffff");
const Bytes kImage = RandomBytes(3000, 1);

struct Medium {
    const char* entry;
    int lent, pluggedOut;
    std::uint32_t plugOut; // the first word of the plug-out request
};
constexpr Medium kMedia[] = {
    {"Upload IMA", kUploaded, kUploadPluggedOut, kPlugOutPacket},
    {"Web ISO", kWebIsoMounted, kWebIsoPluggedOut, kHttpGet},
};

// Mount statuses 1 to 6 refuse a plug-in, and 0x99 an upload in particular; a short answer is none.
bool Accepts(const Bytes& answer)
{
    if (answer.size() < kMountStatusSize)
        return false;
    const std::uint8_t status = answer[kHeader];
    return (status == 0 || status > 6) && status != kHoldsAnImage;
}

// Whether the reply leaves the BMC holding device 0: it came back, and does not say that the device is free.
// The body counts only when it came whole, and the BMC may give any type.
bool Holds(const Bytes& reply)
{
    if (reply.size() < kHeader)
        return false;
    const std::size_t length = std::min<std::size_t>(LittleEndianAt(reply, 4, 4), kLongestBody);
    const bool told = reply.size() >= kHeader + length && length > 1 && reply[kHeader] > 0;
    return !told || reply[kHeader + 1] != MediaBmc::kFree;
}

// No thread delivers the messages, so the queue is read here, before it can fill.
std::vector<int> Drain()
{
    constexpr int kDeviceShift = 29;
    std::vector<int> told;
    for (int value = 0; UI_MsgIDQueue_Pop(&value) != -1;)
        if (value >> kDeviceShift == 0)
            told.push_back(value);
    return told;
}

bool Told(int message)
{
    return std::ranges::count(Drain(), message) > 0;
}

struct Rig {
    Rig() { WriteWholeFile(image, kImage); }

    TempFolder folder;
    const std::filesystem::path image = folder / "floppy.ima";
    ScriptedHost host;
};

} // namespace

std::vector<Bytes> FuzzSeeds()
{
    std::vector<Bytes> seeds;
    for (std::uint8_t medium = 0; medium < std::size(kMedia); ++medium)
        for (const char* status : {"00", "03", "07", "99"})
            for (const char* device : {"00", "04", "ff"})
                seeds.push_back(Bytes{medium, 0xFF, kMountStatusSize} + Hex("00000002 09000000") +
                                Hex(status) + Bytes(8) + Hex("00000009 05000000 04") + Hex(device) +
                                Hex("ffffff"));
    return seeds;
}

void FuzzOne(BytesView input)
{
    static Rig rig;
    if (input.size() < 3)
        return;
    ScriptedHost& host = rig.host;
    const Medium& medium = kMedia[input[0] % std::size(kMedia)];
    host.pieceSize = input[1] + 1;
    const std::size_t answerSize = std::min<std::size_t>(input[2], input.size() - 3);
    host.deviceStream = Slice(input, 3, answerSize);
    host.statusReply = kFreeReply;
    host.Initialise(4);
    host.Offer(kWebIsoCode);
    host.StartThread("StartDev1Thread");
    Promise(WaitUntil([] { return DeviceOf(0).HasThread_flg.load(); }), "the device thread starts");
    Drain();

    host.PlugIn(0, medium.entry, rig.image);
    const bool upload = medium.lent == kUploaded;
    const bool lent = !upload || Accepts(host.deviceStream);
    Promise(Told(medium.lent) == lent, "a medium is told as lent when the BMC has accepted it");
    if (upload)
        Promise(host.AwaitDeviceAnswers() == (lent ? kImage : Bytes()),
                "an image goes out whole or not at all");

    if (lent) {
        host.statusReply = Slice(input, 3 + answerSize, input.size() - 3 - answerSize);
        const bool held = Holds(host.statusReply);
        host.VUSPlugOut(0);
        Promise(Told(medium.pluggedOut) == held, "a medium is told as plugged out when the BMC held it");
        Promise(host.Asked(medium.plugOut) == int{held}, "it is plugged out only when the BMC holds it");
    }
    host.Stop();
    host.Forget();
    host.jvm.forgetCalls();
}
