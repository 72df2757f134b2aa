// How fast Dravena serves images over loopback, beside a bare loop that makes only the same receives, reads
// or writes, and sends; and what it costs in memory and when idle.
#include "bench/Bench.h"
#include "bench/Silence.h"
#include "tests/support/DravenaHost.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <future>

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMiB = 1 << 20;
constexpr std::size_t kImageSize = 512 * kMiB, kSmallImageSize = 1 * kMiB, kCommandSize = 64 << 10;
constexpr std::size_t kHeader = 8, kWrapper = 31, kStatusPdu = 21;
constexpr std::uint8_t kRead10 = 0x28, kWrite10 = 0x2A;
constexpr int kDevices = 4, kRounds = 15;
constexpr double kLimit = 1.15;

struct Job {
    const char* title;
    const char* entry;
    const char* name;
    std::uint32_t blockLength;
    std::uint8_t opcode;
};
constexpr Job kIso{"serve 512 MiB from an ISO", "ISO File", "large.iso", 2048, kRead10};
constexpr Job kImage{"serve 512 MiB from an image", "IMA/IMG File", "large.img", 512, kRead10};
constexpr Job kWrites{"take 512 MiB of writes", "IMA/IMG File", "large.img", 512, kWrite10};
constexpr Job kSmallIso{"", "ISO File", "small.iso", 2048, kRead10};

// Each command's worth of an image starts with its number, by which a read is checked.
void Stamp(std::uint8_t* data, std::uint32_t number)
{
    std::memcpy(data, &number, sizeof number);
}

void MakeImage(const fs::path& path, std::size_t size)
{
    Bytes piece = RandomBytes(kCommandSize, 1);
    std::ofstream file(path, std::ios::binary);
    for (std::uint32_t number = 0; number < size / kCommandSize; ++number) {
        Stamp(piece.data(), number);
        file.write(reinterpret_cast<const char*>(piece.data()), kCommandSize);
    }
    Require(file.flush().good(), "no room for the image");
}

// The server's side, one command at a time. It stays as light as it can, since its time counts on both sides
// of the comparison and would flatter the ratio.
void Drive(Peer& peer, const Job& job, std::size_t size = kImageSize)
{
    const bool reading = job.opcode == kRead10;
    const std::uint32_t blocks = kCommandSize / job.blockLength;
    Bytes request = BulkPdu(CommandWrapper(0, BlockCommand(job.opcode, 0, blocks), kCommandSize, reading));
    if (!reading)
        request += BulkPdu(RandomBytes(kCommandSize, 2));
    Bytes answer((reading ? kHeader + kCommandSize : 0) + kStatusPdu);

    for (std::uint32_t number = 0; number < size / kCommandSize; ++number) {
        Stamp(&request[kHeader + 17], htonl(number * blocks));
        if (!reading)
            Stamp(&request[kHeader + kWrapper + kHeader], number);
        peer.send(request);
        peer.receiveInto(answer);
        Require(answer.back() == 0, "a command failed");
        Require(!reading || LittleEndianAt(answer, kHeader, 4) == number, "a read gave the wrong blocks");
    }
}

// The least that a client can do.
class BareLoop {
public:
    BareLoop(const fs::path& image, const Job& job) : mFile(open(image.c_str(), O_RDWR))
    {
        Listener listener;
        const sockaddr_in address{AF_INET, htons(listener.port()), {htonl(INADDR_LOOPBACK)}};
        Require(connect(mSocket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0,
                "connect");
        mServer = listener.accept();
        mThread = std::thread([this, job] { Serve(job); });
    }

    ~BareLoop()
    {
        mServer->close();
        mThread.join();
        close(mSocket);
        close(mFile);
    }

    Peer& server() { return *mServer; }

private:
    bool Receive(std::uint8_t* into, std::size_t size) const
    {
        for (ssize_t count; size > 0; into += count, size -= count)
            if ((count = recv(mSocket, into, size, 0)) <= 0)
                return false;
        return true;
    }

    void Serve(const Job& job) const
    {
        const bool reading = job.opcode == kRead10;
        Bytes in(kHeader + kCommandSize), out((reading ? kHeader + kCommandSize : 0) + kStatusPdu);
        while (Receive(in.data(), kHeader) && Receive(in.data(), kWrapper)) {
            const off_t offset = off_t{BigEndianAt(in, 17, 4)} * job.blockLength;
            if (reading)
                out.back() = pread(mFile, &out[kHeader], kCommandSize, offset) != kCommandSize;
            else if (Receive(in.data(), in.size()))
                out.back() = pwrite(mFile, &in[kHeader], kCommandSize, offset) != kCommandSize;
            send(mSocket, out.data(), out.size(), MSG_NOSIGNAL);
        }
    }

    const int mFile;
    const int mSocket = socket(AF_INET, SOCK_STREAM, 0);
    std::unique_ptr<Peer> mServer;
    std::thread mThread;
};

// A mounted device whose connection is borrowed from the stand-in, so that it can be driven just as the bare
// loop's is. The stand-in's thread for that connection waits meanwhile.
class Mounted {
public:
    Mounted(MediaBmc& bmc, DravenaHost& host, int device, const fs::path& image, const Job& job)
        : mHost(host), mDevice(device)
    {
        bmc.Tamper(MediaBmc::Answer::MountStatus,
                   [this, returned = mReturned.get_future().share()](Peer& peer, const Bytes& status) {
                       peer.send(status);
                       peer.receive(16); // the endpoints
                       mBorrowed.set_value(&peer);
                       returned.wait();
                   });
        host.Mount(device, job.entry, image);
        mServer = mBorrowed.get_future().get();
        bmc.Behave();
    }

    ~Mounted()
    {
        mReturned.set_value();
        mHost.Unmount(mDevice);
    }

    Peer& server() { return *mServer; }

private:
    DravenaHost& mHost;
    const int mDevice;
    std::promise<Peer*> mBorrowed;
    std::promise<void> mReturned;
    Peer* mServer;
};

// The library with all its threads, as an application runs it.
struct Session {
    Session() { host.Start(bmc, {.polling = true}); }

    const Silence silence;
    MediaBmc bmc;
    DravenaHost host;
};

template <typename Clients>
void DriveAll(Clients& clients, const Job& job)
{
    std::vector<std::future<void>> drivers;
    for (auto& client : clients)
        drivers.push_back(std::async(std::launch::async, [&] { Drive(client.server(), job); }));
    for (auto& driver : drivers)
        driver.get();
}

Comparison Measure(const TempFolder& folder, const Job& job, int devices)
{
    Session session;
    std::list<Mounted> mounts;
    std::list<BareLoop> loops;
    for (int device = 0; device < devices; ++device) {
        mounts.emplace_back(session.bmc, session.host, device, folder / job.name, job);
        loops.emplace_back(folder / job.name, job);
    }
    return Compare(
        kRounds, [&] { DriveAll(mounts, job); }, [&] { DriveAll(loops, job); });
}

double ResidentKiB()
{
    double size = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> size >> resident;
    return resident * getpagesize() / 1024;
}

// How much more memory serving all of the large ISO takes than serving all of the small one.
double MemoryGrowthKiB(const TempFolder& folder)
{
    Session session;
    const auto residentAfter = [&](const Job& job, std::size_t size) {
        Mounted mounted(session.bmc, session.host, 0, folder / job.name, job);
        Drive(mounted.server(), job, size);
        return ResidentKiB();
    };
    const double small = residentAfter(kSmallIso, kSmallImageSize);
    return residentAfter(kIso, kImageSize) - small;
}

double PercentOfACore()
{
    const std::clock_t start = std::clock();
    const double elapsed = MillisecondsOf([] { std::this_thread::sleep_for(std::chrono::seconds(5)); });
    return 100 * (1000.0 * (std::clock() - start) / CLOCKS_PER_SEC) / elapsed;
}

double StandInPercent()
{
    const MediaBmc bmc;
    return PercentOfACore();
}

// The stand-in shares the process. What it takes by itself is left out; its answers to the polls are not.
double IdlePercent(const TempFolder& folder)
{
    const double standIn = StandInPercent();
    Session session;
    std::list<Mounted> mounts;
    for (int device = 0; device < kDevices; ++device)
        mounts.emplace_back(session.bmc, session.host, device, folder / kSmallIso.name, kSmallIso);
    return PercentOfACore() - standIn;
}

double MiBPerSecond(int devices, double milliseconds)
{
    return devices * (kImageSize / kMiB) / (milliseconds / 1000);
}

} // namespace

int main()
{
    const TempFolder folder;
    MakeImage(folder / kSmallIso.name, kSmallImageSize);
    MakeImage(folder / kIso.name, kImageSize);
    fs::create_hard_link(folder / kIso.name, folder / kImage.name);

    // Memory comes first, while the heap has nothing freed to hide a growth in.
    PrintFigure("memory, 512 MiB ISO less 1 MiB ISO", MemoryGrowthKiB(folder), "KiB");
    PrintFigure("idle, four devices mounted and polled", IdlePercent(folder), "% of a core");
    for (const Job& job : {kIso, kImage, kWrites}) {
        const Comparison times = Measure(folder, job, 1);
        PrintComparison(job.title, "bare loop", times, kLimit);
        PrintFigure("", MiBPerSecond(1, times.ours), "MiB/s");
    }
    const Comparison times = Measure(folder, kIso, kDevices);
    PrintComparison("serve 512 MiB on each of four devices", "bare loops", times);
    PrintFigure("", MiBPerSecond(kDevices, times.ours), "MiB/s");
}
