// What a lent folder costs: reading it beside an image with the same bytes, mounting it, and how writing
// and writing back grow with the amount.
#include "bench/Bench.h"
#include "bench/Silence.h"
#include "tests/Dravena/Folder/Server.h"
#include "tests/support/DravenaHost.h"

#include <fstream>

namespace {

namespace fs = std::filesystem;

constexpr std::uint8_t kFolderMedia = 0x45;
constexpr std::uint32_t kMiB = 1 << 20, kCommandSectors = 128, kCommandBytes = kCommandSectors * kSector;
constexpr int kFiles = 1999, kFilesInFolder = 100;
constexpr int kFolderDevice = 0, kImageDevice = 3;

struct Session {
    Session()
    {
        host.Start(bmc);
        host.Offer(kFolderMedia);
    }

    void ReadSectors(int device, std::uint32_t count)
    {
        for (std::uint32_t first = 0; first < count; first += kCommandSectors)
            Require(bmc.Read(device, first, kCommandSectors).passed(), "a read failed");
    }

    const Silence silence;
    const Sandbox place;
    MediaBmc bmc;
    DravenaHost host;
};

// What this process has read from files so far.
double KiBRead()
{
    std::string label;
    double bytes = 0;
    Require(bool(std::ifstream("/proc/self/io") >> label >> bytes), "no count of the bytes read");
    return bytes / 1024;
}

struct Reading {
    double mountMilliseconds = 0;
    double mountKiB = 0;
    Comparison times;
};

Reading MeasureReading(std::uint32_t fileSize)
{
    Session session;
    const std::string contents = RandomText(fileSize, 1);
    for (int file = 0; file < kFiles; ++file)
        Plant(session.place.folder,
              {{std::to_string(file / kFilesInFolder) + "/file number " + std::to_string(file), contents}});

    Reading reading;
    const double readBefore = KiBRead();
    reading.mountMilliseconds =
        MillisecondsOf([&] { session.host.PlugIn(kFolderDevice, "Folder", session.place.folder); });
    reading.mountKiB = KiBRead() - readBefore;
    session.bmc.AwaitMounted(kFolderDevice);

    const std::uint32_t folders = kFiles / kFilesInFolder + 1;
    const std::uint32_t sectors = SectorOfCluster(2 + folders + kFiles * (fileSize / kClusterBytes));
    std::ofstream image(session.place.all / "same.img", std::ios::binary);
    for (std::uint32_t first = 0; first < sectors; first += kCommandSectors)
        image.write(reinterpret_cast<const char*>(
                        session.bmc.Read(kFolderDevice, first, kCommandSectors).data.data()),
                    kCommandBytes);
    Require(image.flush().good(), "no room for the image");
    session.host.Mount(kImageDevice, "IMA/IMG File", session.place.all / "same.img");

    reading.times = Compare(
        15, [&] { session.ReadSectors(kFolderDevice, sectors); },
        [&] { session.ReadSectors(kImageDevice, sectors); });
    return reading;
}

// The time of the write-back alone. An unmount is refused for a while after the server's last write,
// which is no part of the work.
double WriteBack(Session& session)
{
    double writingBack = 0;
    const auto unmounted = [&] {
        int result = 0;
        writingBack = MillisecondsOf([&] { result = session.host.VUSPlugOut(kFolderDevice); });
        return result == 1;
    };
    Require(WaitUntil(unmounted), "the write-back fails, or the unmount stays refused");
    Require(fs::is_empty(session.place.work), "the work files stay");
    return writingBack;
}

// The server writes one file. It does so from the end, which is the hardest order for a sorted index.
double WriteAndWriteBack(std::uint32_t size)
{
    Session session;
    session.host.Mount(kFolderDevice, "Folder", session.place.folder);
    Server server(DiskBehind(session.bmc, kFolderDevice));

    const Bytes data = RandomBytes(kCommandBytes, 1);
    const std::uint32_t clusters = size / kClusterBytes;
    Bytes fat = Hex("f8ff ffff");
    for (std::uint32_t cluster = 2; cluster < 2 + clusters; ++cluster)
        fat += Le16(cluster == 1 + clusters ? kEndOfChain : cluster + 1);

    const double writing = MillisecondsOf([&] {
        for (std::uint32_t end = SectorOfCluster(2 + clusters); end > kDataSector; end -= kCommandSectors)
            Require(session.bmc.Write(kFolderDevice, end - kCommandSectors, data).passed(), "a write failed");
        server.Patch(kFatSector * kSector, fat);
        server.AddToRoot(ShortEntry("LARGE      ", {0, 2, size}));
    });

    const double writingBack = WriteBack(session);
    Require(fs::file_size(session.place.folder / "LARGE") == size, "the file has not arrived");
    return writing + writingBack;
}

// The server leaves a new, empty folder whose directory takes `clusters` clusters, `step` apart.
double WriteBackDirectory(std::uint32_t clusters, std::uint32_t step)
{
    constexpr std::uint32_t kFirst = 100;
    Session session;
    session.host.Mount(kFolderDevice, "Folder", session.place.folder);
    Server server(DiskBehind(session.bmc, kFolderDevice));

    Bytes fat;
    for (std::uint32_t cluster = kFirst; cluster < kFirst + clusters * step; ++cluster) {
        const bool inChain = (cluster - kFirst) % step == 0;
        const bool last = cluster == kFirst + (clusters - 1) * step;
        fat += Le16(!inChain ? 0 : last ? kEndOfChain : cluster + step);
    }
    server.Patch(kFatSector * kSector + kFirst * 2, fat);
    server.AddToRoot(ShortEntry("SPREAD     ", {kFolderAttribute, kFirst}));

    const double writingBack = WriteBack(session);
    Require(fs::is_directory(session.place.folder / "SPREAD"), "the folder has not arrived");
    return writingBack;
}

} // namespace

int main()
{
    // What a mount reads is its own image, and so the same whatever the files' size.
    for (const std::uint32_t fileSize : {kClusterBytes, 8 * kClusterBytes}) {
        const std::string files = "1999 files of " + std::to_string(fileSize / 1024) + " KiB";
        const Reading reading = MeasureReading(fileSize);
        PrintFigure("mount " + files, reading.mountMilliseconds, "ms");
        PrintFigure("", reading.mountKiB, "KiB read");
        PrintComparison("read " + files, "an image", reading.times, 1.5);
    }

    std::vector<double> large, small;
    for (int round = 0; round < 3; ++round) {
        large.push_back(WriteAndWriteBack(1024 * kMiB));
        small.push_back(WriteAndWriteBack(256 * kMiB));
    }
    PrintComparison("write and write back 1 GiB", "256 MiB", {Median(large), Median(small)}, 5);

    // A directory's clusters may lie anywhere, and each of them is still read once.
    std::vector<double> scattered, contiguous;
    for (int round = 0; round < 3; ++round) {
        scattered.push_back(WriteBackDirectory(4000, 2));
        contiguous.push_back(WriteBackDirectory(4000, 1));
    }
    PrintComparison("write back a folder of 4000 scattered clusters", "contiguous",
                    {Median(scattered), Median(contiguous)}, 1.5);
}
