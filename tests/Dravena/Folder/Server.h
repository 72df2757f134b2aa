// The managed server's side of a lent folder. It works on the disk through mtools and fsck.fat, which
// know FAT by themselves, or byte by byte where it is to do what no FAT driver would.
#pragma once

#include "tests/Dravena/Folder/Tree.h"
#include "tests/support/Shell.h"

class MediaBmc;

// The disk of every lent folder, in sectors.
constexpr std::uint32_t kSector = 512;
constexpr std::uint32_t kFatSector = 6;
constexpr std::uint32_t kRootSector = 256;
constexpr std::uint32_t kDataSector = 288;
constexpr std::uint32_t kClusterSectors = 64;
constexpr std::uint32_t kVolumeSectors = 4096000;
constexpr std::uint32_t kClusterBytes = kClusterSectors * kSector;

// Within a short entry.
constexpr std::uint32_t kEntryAttributes = 11;
constexpr std::uint32_t kEntryAccessDate = 18;
constexpr std::uint32_t kEntryWriteTime = 22;
constexpr std::uint32_t kEntryCluster = 26;
constexpr std::uint32_t kEntrySize = 28;

constexpr std::uint8_t kFolderAttribute = 0x10;
constexpr std::uint16_t kEndOfChain = 0xFFFF;

constexpr std::uint32_t SectorOfCluster(std::uint32_t cluster)
{
    return kDataSector + (cluster - 2) * kClusterSectors;
}

struct EntryFields {
    std::uint8_t attributes = 0;
    std::uint16_t cluster = 0;
    std::uint32_t size = 0;
};

Bytes ShortEntry(const std::string& elevenBytes, const EntryFields& fields = {});

// The long-name entries that give this name to a short entry.
Bytes LongEntries(const std::u16string& name, const std::string& elevenBytes);

// The name that the client gives to what the volume shows under this one, both in UTF-8.
std::string ClientNameOf(const std::string& shown);

// Whatever fails throws.
class Server {
public:
    struct Disk {
        std::function<Bytes(std::uint32_t first, std::uint16_t count)> read;
        std::function<void(std::uint32_t first, const Bytes& data)> write;
    };

    explicit Server(Disk disk) : mDisk(std::move(disk)) {}

    // Runs a script on a copy of the disk, the drive v: of mtools, and writes the sectors that differ
    // afterwards. `put PATH TEXT` writes a file; `poke PATH OFFSET TEXT` overwrites bytes where they are;
    // `move FROM TO` renames, and puts a lower-case 8.3 name into capitals.
    void Run(const std::string& script);

    Outcome Fsck();

    // All that mtools reads from the disk, by the client's names.
    Tree Sees();

    Bytes Peek(std::uint32_t offset, std::uint32_t size);
    void Patch(std::uint32_t offset, const Bytes& bytes);
    void SetFat(std::uint32_t cluster, std::uint32_t value)
    {
        Patch(kFatSector * kSector + cluster * 2, Le16(value));
    }
    void AddToRoot(const Bytes& entries);

    // The offset of a short entry, in the root directory or in one of the first clusters.
    std::uint32_t EntryOf(const std::string& elevenBytes);
    std::uint32_t ClusterOf(const std::string& elevenBytes);

    // Deletes a short entry, and gives its bytes under another name.
    Bytes Take(const std::string& elevenBytes, const std::string& newName = "");

private:
    Bytes ReadSectors(std::uint32_t first, std::uint32_t count);
    Outcome OnCopy(const TempFolder& scratch, const std::string& script);

    Disk mDisk;
};

// The disk of a device as the BMC's commands reach it.
Server::Disk DiskBehind(MediaBmc& bmc, int device);
