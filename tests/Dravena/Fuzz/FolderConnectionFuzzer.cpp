// Arbitrary bytes from the BMC against a lent folder. Besides the sanitizers, the model of the wire holds the
// answers to the folder's disk: a read past the disk's end fails, a block reads as it was last written, or as
// it read the first time when it was never written, and a session in which no write passed leaves the folder
// as it was, byte for byte. The session ends with its connection, and the folder is written back then; by
// then every connection that the lend made is closed.
//
// An input is a byte that gives the size of a short read, and the stream.
#include "Core/lib_VirtualStorage/State.h"
#include "tests/Dravena/Folder/Tree.h"
#include "tests/Dravena/Fuzz/DeviceWire.h"
#include "tests/Dravena/Fuzz/ScriptedHost.h"
#include "tests/support/Fuzz.h"

#include <map>

namespace {

constexpr std::uint8_t kRead10 = 0x28, kWrite10 = 0x2A;
constexpr std::uint32_t kBlock = 512;
// As READ CAPACITY gives it: the last block is 4096000.
constexpr std::uint64_t kDiskBlocks = 0x3E8001;

const Tree kFolder{{"a.txt", std::string(40000, 'a')},
                   {"dir/Long file name.txt", "b"},
                   {"dir/sub/c", RandomText(5000, 1)},
                   {"empty", ""}};

// What the server has seen of the disk in one session: each block as it was last written or first read.
struct Disk {
    std::map<std::uint64_t, Bytes> blocks;
    bool written = false;

    void Check(const Demand& command, const Bytes& data, bool passed)
    {
        const Bytes block = command.block();
        const std::uint64_t first = BigEndianAt(block, 2, 4), count = BigEndianAt(block, 7, 2);
        if (block[0] != kRead10 && block[0] != kWrite10)
            return;
        Promise(!passed || first + count <= kDiskBlocks, "no block beyond the end is read or written");
        if (!passed)
            return;
        if (block[0] == kWrite10) {
            written = written || count > 0;
            for (std::uint64_t i = 0; i < count; ++i)
                blocks[first + i] = Slice(command.outData, i * kBlock, kBlock);
            return;
        }
        for (std::uint64_t i = 0; i < count; ++i) {
            const Bytes seen = Slice(data, i * kBlock, kBlock);
            const auto [known, isNew] = blocks.try_emplace(first + i, seen);
            Promise(isNew || known->second == seen, "a block reads as it was last written");
        }
    }
};

struct Rig {
    Rig()
    {
        host.statusReply = Hex("00000009 05000000 04 ffffffff");
        host.Initialise(4);
        host.Offer(0x45);
        host.StartThread("StartDev1Thread");
        Promise(WaitUntil([] { return DeviceOf(0).HasThread_flg.load(); }), "the device thread starts");
    }

    Sandbox place{kFolder};
    ScriptedHost host;
};

} // namespace

std::vector<Bytes> FuzzSeeds()
{
    const Bytes sense = In("03 000000 12 00", 18);
    const Bytes streams[] = {
        In("25 00 00000000 00 0000 00", 8) + In("28 00 00000000 00 0001 00", 512) + sense,
        In("28 00 00000000 00 0180 00", 196'608) + In("28 00 003e8000 00 0002 00", 1024) + sense,
        In("28 00 003e8000 00 0001 00", 512) + In("28 00 ffffffff 00 0001 00", 512),
        Out("2a 00 00000300 00 0001 00", 512, 512) + In("28 00 00000300 00 0002 00", 1024) + sense,
        Out("2a 00 003e8000 00 0002 00", 1024, 1024) + Out("2a 00 00000001 00 0001 00", 512, 100),
        In("28 00 00000100 00 0004 00", 2048) + Out("2a 00 00000101 00 0001 00", 512, 512) +
            In("28 00 00000100 00 0004 00", 2048),
        In("1a 00 3f 00 c0 00", 192) + Out("00 0000000000", 0, 0) + Hex("00000004 00000000"),
    };
    std::vector<Bytes> seeds;
    for (const Bytes& stream : streams)
        seeds.push_back(Bytes{0xFF} + MountAccepted() + stream);
    return seeds;
}

void FuzzOne(BytesView input)
{
    static Rig rig;
    if (input.empty())
        return;
    ScriptedHost& host = rig.host;
    host.pieceSize = input[0] + 1;
    host.deviceStream.assign(input.begin() + 1, input.end());
    const std::vector<Demand> demands = DemandsOf(host.deviceStream);

    Disk disk;
    host.PlugIn(0, "Folder", rig.place.folder);
    CheckAnswers(
        demands, host.AwaitDeviceAnswers(),
        [&](const Demand& command, const Bytes& data, bool passed) { disk.Check(command, data, passed); });

    // The device thread holds this lock from before it closes the connection until the folder is written
    // back.
    {
        const std::lock_guard unmounted(DeviceOf(0).PipelineLock);
        Promise(DeviceOf(0).VM_Mt_Process_Stage == 0 && !DeviceOf(0).Folder, "the mount has ended");
    }
    Promise(host.OpenConnections() == 0, "every connection of a lend is closed once it has ended");
    const bool same = Differences(TreeOf(rig.place.folder), kFolder).empty();
    Promise(disk.written || same, "a session without a write that passed leaves the folder as it was");
    if (!same) {
        std::filesystem::remove_all(rig.place.folder);
        std::filesystem::create_directory(rig.place.folder);
        Plant(rig.place.folder, kFolder);
    }
    host.Forget();
    host.jvm.forgetCalls();
}
