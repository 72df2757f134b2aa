// Arbitrary bytes from the BMC against a mounted ISO or image. Besides the sanitizers, a model of the wire
// checks that each packet gets exactly its answer, that a read which passes gives the image's bytes, and that
// the file changes by the writes that pass and by nothing else.
//
// An input is a byte that chooses the source, a byte that gives the size of a short read, and the stream.
#include "Core/lib_VirtualStorage/State.h"
#include "tests/Dravena/Fuzz/DeviceWire.h"
#include "tests/Dravena/Fuzz/ScriptedHost.h"
#include "tests/support/Fuzz.h"

#include <fstream>

namespace {

constexpr std::uint8_t kRead10 = 0x28, kWrite10 = 0x2A, kRead12 = 0xA8;

struct Source {
    const char* entry;
    const char* name;
    std::size_t blockLength;
    bool writable;
};
constexpr Source kSources[] = {
    {"ISO File", "disc.iso", 2048, false},
    {"IMA/IMG Read-Only", "read-only.img", 512, false},
    {"IMA/IMG File", "writable.img", 512, true},
};

// Larger than the library's buffers, with a short last block and a volume size that claims too much.
const Bytes kImage = RandomBytes(0x8050, 1) + Le32(200) + RandomBytes(180'000, 2);

void CheckPassedCommand(const Demand& command, const Bytes& data, const Source& source, Bytes& image)
{
    const Bytes block = command.block();
    const std::uint64_t offset = BigEndianAt(block, 2, 4) * source.blockLength;
    const std::uint64_t length =
        (block[0] == kRead12 ? BigEndianAt(block, 6, 4) : BigEndianAt(block, 7, 2)) * source.blockLength;

    if (block[0] == kRead10 || block[0] == kRead12) {
        Promise(length == 0 || offset + length < image.size() + source.blockLength, "no read beyond the end");
        Bytes expected = length ? Slice(image, offset, std::min(length, image.size() - offset)) : Bytes();
        expected.resize(length);
        Promise(data == expected, "a read gives the image's bytes");
    } else if (block[0] == kWrite10 && length > 0) {
        Promise(source.writable && offset + length <= image.size() && length <= command.outData.size(),
                "a write passes only when it can be carried out");
        std::copy_n(command.outData.begin(), length, image.begin() + offset);
    }
}

struct Rig {
    Rig()
    {
        for (const Source& source : kSources)
            WriteWholeFile(folder / source.name, kImage);
        host.statusReply = Hex("00000009 05000000 04 ffffffff");
        host.Initialise(4);
        host.StartThread("StartDev1Thread");
        Promise(WaitUntil([] { return DeviceOf(0).HasThread_flg.load(); }), "the device thread starts");
    }

    TempFolder folder;
    ScriptedHost host;
    Bytes image = kImage;
};

// Compares in place, since a buffer of this size is slow to allocate under the sanitizers.
bool FileHolds(const std::filesystem::path& path, const Bytes& image)
{
    static Bytes contents(kImage.size() + 1);
    std::ifstream file(path, std::ios::binary);
    file.read(reinterpret_cast<char*>(contents.data()), contents.size());
    return std::equal(image.begin(), image.end(), contents.begin(), contents.begin() + file.gcount());
}

} // namespace

std::vector<Bytes> FuzzSeeds()
{
    const Bytes mounted = MountAccepted();
    const Bytes sense = In("03 000000 12 00", 18);
    const Bytes streams[] = {
        In("12 000000 24 00", 36) + Out("00 0000000000", 0, 0) + In("25 00 00000000 00 0000 00", 8),
        In("23 00 00000000 00 00fc 00", 252) + In("1a 00 3f 00 c0 00", 192) + Hex("00000004 00000000"),
        In("28 00 00000010 00 0001 00", 2048) + In("a8 00 00000067 00000001 0000", 2048) + sense,
        In("28 00 00000000 00 0180 00", 196'608) + In("be 00 00000010 000001 10 0000", 2048),
        Out("2a 00 00000002 00 0001 00", 512, 512) + In("28 00 00000002 00 0001 00", 512) + sense,
        Out("2a 00 00000000 00 0180 00", 196'608, 0),
        Out("2a 00 00000000 00 0190 00", 204'800, 0),
        In("43 02 00000000 00 000c 00", 12) + In("46 00 00000000 00 00ff 00", 255) + Hex("00000006 00000000"),
        In("4a 01 0000 10 0000 0008 00", 8) + In("5a 00 2a 00000000 0080 00", 128),
        In("51 00 00000000 00 0022 00", 34) + In("52 01 00000001 00 001c 00", 28) + Out("1b 000000 02", 0, 0),
        In("ad 00 00000000 00 00 0804 0000", 2052) + In("a4 00 00000000 0000 0008 08 00", 8),
    };
    std::vector<Bytes> seeds;
    for (std::uint8_t source = 0; source < std::size(kSources); ++source)
        for (const Bytes& stream : streams)
            seeds.push_back(Bytes{source, 0xFF} + mounted + stream);
    return seeds;
}

void FuzzOne(BytesView input)
{
    static Rig rig;
    if (input.size() < 2)
        return;
    ScriptedHost& host = rig.host;
    const Source& source = kSources[input[0] % std::size(kSources)];
    const std::filesystem::path file = rig.folder / source.name;
    host.pieceSize = input[1] + 1;
    host.deviceStream.assign(input.begin() + 2, input.end());
    const std::vector<Demand> demands = DemandsOf(host.deviceStream);

    host.PlugIn(0, source.entry, file);
    CheckAnswers(demands, host.AwaitDeviceAnswers(),
                 [&](const Demand& command, const Bytes& data, bool passed) {
                     if (passed)
                         CheckPassedCommand(command, data, source, rig.image);
                 });

    // The device thread holds this lock from before it closes the connection until it has closed the source.
    const std::lock_guard unmounted(DeviceOf(0).PipelineLock);
    Promise(DeviceOf(0).VM_Mt_Process_Stage == 0 && !DeviceOf(0).pImageFile.isOpen(), "the mount has ended");
    Promise(FileHolds(file, rig.image), "the file holds the writes that passed, and no others");
    if (rig.image != kImage)
        WriteWholeFile(file, rig.image = kImage);
    host.Forget();
    host.jvm.forgetCalls();
}
