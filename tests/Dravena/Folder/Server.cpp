// Copies the used part of the disk into a file for the tools, and plays their changes back.
#include "tests/Dravena/Folder/Server.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "tests/support/MediaBmc.h"

namespace {

// Bounds the pieces that ReadSectors asks for and the runs that Run writes.
constexpr std::uint32_t kMostSectorsAtOnce = 240;
constexpr std::uint32_t kEntry = 32;

// Runs ahead of each script. The copy ends after the last used cluster, so truncate first
// stretches it to the full disk with zeros. poke changes bytes in place, past mtools: it walks the
// cluster ranges that mshowfat prints. For <5-7> and offset 40000, 40000 / 32768 gives the second
// cluster, 6, and so byte 147456 + 4 * 32768 + 7232 = 285760.
const std::string kPreamble = R"sh(
truncate -s 2000M disk
echo 'drive v: file="disk"' >mtoolsrc
export MTOOLSRC=mtoolsrc MTOOLS_SKIP_CHECK=1 MCWD=mcwd
put() { printf %s "$2" >text; mcopy -D o text "v:$1"; }
# By way of another folder, since mmove may trip over its own cache within one.
move() { mmd v:/via; mmove "v:/$1" v:/via/x; mmove v:/via/x "v:/$2"; mrd v:/via; }
poke() {
    at=$(mshowfat "v:$1" | grep -o '<[0-9-]*>' | tr -d '<>' | awk -F- -v at="$2" '
        { for (c = $1; c <= $NF; c++) if (n++ == int(at / 32768)) print 147456 + (c - 2) * 32768 + at % 32768 }')
    printf %s "$3" | dd of=disk bs=1 seek="$at" conv=notrunc status=none
}
)sh";

// The sectors up to the end of the last cluster in use, given at least the FAT.
std::uint32_t UsedSectors(const Bytes& start)
{
    // A FAT that a server cleared to its first entries holds no cluster in use.
    std::uint32_t cluster = (kRootSector - kFatSector) * kSector / 2 - 1;
    // Walks back from the last two-byte entry to the last one that is not zero. The walk ends at
    // cluster 1 at the latest, so an empty volume still yields everything before cluster 2.
    for (const std::uint8_t* entry = &start.at(kFatSector * kSector + cluster * 2);
         cluster > 1 && !entry[0] && !entry[1]; entry -= 2)
        --cluster;
    return SectorOfCluster(cluster + 1);
}

Bytes ReadStart(const std::filesystem::path& file, std::uint32_t sectors)
{
    Bytes bytes(sectors * kSector);
    // A file shorter than asked for fails the read too, so no half-filled buffer gets out.
    if (!std::ifstream(file, std::ios::binary).read(reinterpret_cast<char*>(bytes.data()), bytes.size()))
        throw std::runtime_error("cannot read the copy of the disk");
    return bytes;
}

void Require(const Outcome& outcome, const std::string& script)
{
    if (!outcome.passed())
        throw std::runtime_error("the server failed at\n" + script + "\nwith\n" + outcome.output);
}

} // namespace

Bytes ShortEntry(const std::string& elevenBytes, const EntryFields& fields)
{
    // The parts come to 32 bytes: the 14 zeros fill 12 to 25, which puts the cluster at 26 and the
    // size at 28. Bytes(14) means fourteen zeros, whereas Bytes{14} would be one byte.
    return Padded(elevenBytes, 11) + Bytes{fields.attributes} + Bytes(14) + Le16(fields.cluster) +
           Le32(fields.size);
}

Bytes LongEntries(const std::u16string& name, const std::string& elevenBytes)
{
    std::uint8_t sum = 0;
    // Turns the sum right by one bit and adds the byte, modulo 256: 0x41 followed by a space gives
    // 0xA0 + 0x20 = 0xC0. The short name must come padded to eleven bytes, or the sum will not
    // match its entry.
    for (const std::uint8_t byte : elevenBytes)
        sum = (sum << 7 | sum >> 1) + byte;

    const std::size_t count = std::max<std::size_t>(1, (name.size() + 12) / 13);
    Bytes units;
    // A zero ends the name and 0xFFFF fills the rest. A name of exactly 13 units fills its entry
    // and gets neither.
    for (std::size_t at = 0; at < count * 13; ++at)
        units += Le16(at < name.size() ? name[at] : at == name.size() ? 0 : 0xFFFF);

    Bytes entries;
    // The last piece comes first and carries 0x40, so two pieces are numbered 0x42 and 0x01.
    for (std::size_t order = count; order > 0; --order) {
        const Bytes piece = Slice(units, (order - 1) * 26, 26);
        entries += Bytes{static_cast<std::uint8_t>(order == count ? order | 0x40 : order)} +
                   Slice(piece, 0, 10) + Bytes{0x0F, 0, sum} + Slice(piece, 10, 12) + Le16(0) +
                   Slice(piece, 22, 4);
    }
    return entries;
}

// A Linux client keeps one byte for each unit, where all the units of the name allow that.
std::string ClientNameOf(const std::string& shown)
{
    if (const std::size_t slash = shown.find('/'); slash != std::string::npos)
        return ClientNameOf(shown.substr(0, slash)) + '/' + ClientNameOf(shown.substr(slash + 1));
    // Lead bytes up to 0xC3 encode characters up to U+00FF, which fit in one byte. Each part of a
    // path is judged by itself.
    if (kOnWindows || std::ranges::any_of(shown, [](std::uint8_t byte) { return byte > 0xC3; }))
        return shown;
    std::string bytes;
    for (std::size_t at = 0; at < shown.size(); ++at) {
        const auto lead = static_cast<std::uint8_t>(shown[at]);
        // For "é", 0xC3 << 6 | 0x29 is 0x30E9, and the cast keeps 0xE9.
        bytes += static_cast<char>(lead < 0x80 ? lead : lead << 6 | (shown[++at] & 0x3F));
    }
    return bytes;
}

Bytes Server::ReadSectors(std::uint32_t first, std::uint32_t count)
{
    // Pieces of many lengths, so that reads begin and end everywhere within files and across them.
    Bytes bytes;
    bytes.reserve(count * kSector);
    for (std::uint32_t done = 0, piece = 1; done < count; done += piece) {
        // The lengths begin with 1, 38, 4 and 152, and stay between 1 and 240 until the last is
        // cut to fit.
        piece = std::min(count - done, 1 + done * 37 % kMostSectorsAtOnce);
        bytes += mDisk.read(first + done, piece);
    }
    return bytes;
}

Outcome Server::OnCopy(const TempFolder& scratch, const std::string& script)
{
    // The inner read fetches the FAT, which tells how far the outer one must go.
    WriteWholeFile(scratch / "disk", ReadSectors(0, UsedSectors(ReadSectors(0, kRootSector))));
    return RunScript(scratch.path(), kPreamble + script);
}

void Server::Run(const std::string& script)
{
    const TempFolder scratch;
    Require(OnCopy(scratch, script), script);

    // Measured again, since the script may have made the used part longer or shorter.
    const std::uint32_t used = UsedSectors(ReadStart(scratch / "disk", kRootSector));
    const Bytes before = ReadSectors(0, used), after = ReadStart(scratch / "disk", used);
    const auto differs = [&](std::uint32_t sector) {
        return sector < used && !std::equal(&after[sector * kSector], &after[sector * kSector] + kSector,
                                            &before[sector * kSector]);
    };
    // Sends back runs of changed sectors in rising order, so the FAT and the root go before the
    // clusters. A run of 500 goes as 240, 240 and 20; an equal sector gives a count of 0 and is
    // stepped over.
    for (std::uint32_t first = 0, count = 0; first < used; first += std::max(count, 1u)) {
        for (count = 0; count < kMostSectorsAtOnce && differs(first + count);)
            ++count;
        if (count > 0)
            mDisk.write(first, Slice(after, first * kSector, count * kSector));
    }
}

Outcome Server::Fsck()
{
    return OnCopy(TempFolder(), "fsck.fat -n disk");
}

Tree Server::Sees()
{
    // On an empty volume mcopy is skipped and the script still succeeds, with seen left empty.
    const std::string script = R"sh(mkdir seen; [ -z "$(mdir -ab v:)" ] || mcopy -s 'v:*' seen)sh";
    const TempFolder scratch;
    Require(OnCopy(scratch, script), script);

    Tree seen;
    for (auto& [path, contents] : TreeOf(scratch / "seen"))
        seen[ClientNameOf(path)] = std::move(contents);
    return seen;
}

Bytes Server::Peek(std::uint32_t offset, std::uint32_t size)
{
    // Rounds up to whole sectors. If a sector has 512 bytes, 4 bytes at offset 510 need (510 + 4 +
    // 511) / 512 = 2.
    return Slice(ReadSectors(offset / kSector, (offset % kSector + size + kSector - 1) / kSector),
                 offset % kSector, size);
}

void Server::Patch(std::uint32_t offset, const Bytes& bytes)
{
    // The disk takes whole sectors, so the bytes around the patch are read first and written back
    // unchanged.
    Bytes sectors = ReadSectors(offset / kSector, (offset % kSector + bytes.size() + kSector - 1) / kSector);
    std::ranges::copy(bytes, sectors.begin() + offset % kSector);
    mDisk.write(offset / kSector, sectors);
}

void Server::AddToRoot(const Bytes& entries)
{
    const Bytes root = ReadSectors(kRootSector, kDataSector - kRootSector);
    std::uint32_t at = 0;
    // A zero first byte marks the end of the entries. Deleted ones begin with 0xE5 and are passed
    // over, not reused; a root without an end makes at() throw.
    while (root.at(at) != 0)
        at += kEntry;
    Patch(kRootSector * kSector + at, entries);
}

std::uint32_t Server::EntryOf(const std::string& elevenBytes)
{
    const Bytes name = Ascii(elevenBytes);
    // Searches the root and the clusters below 64 without following folders, and returns the first
    // match as a byte offset on the disk.
    for (std::uint32_t first = kRootSector; first < SectorOfCluster(64); first += kClusterSectors) {
        const Bytes entries = ReadSectors(first, kClusterSectors);
        for (std::uint32_t at = 0; at < entries.size(); at += kEntry)
            if (std::equal(name.begin(), name.end(), &entries[at]))
                return first * kSector + at;
    }
    throw std::runtime_error("no entry is called " + elevenBytes);
}

std::uint32_t Server::ClusterOf(const std::string& elevenBytes)
{
    return LittleEndianAt(Peek(EntryOf(elevenBytes) + kEntryCluster, 2), 0, 2);
}

Bytes Server::Take(const std::string& elevenBytes, const std::string& newName)
{
    const std::uint32_t entry = EntryOf(elevenBytes);
    const Bytes old = Peek(entry, kEntry);
    Patch(entry, {0xE5});
    // The FAT is left alone, so the returned entry still leads to the contents. The new name must
    // have eleven bytes, as nothing pads it here.
    return Ascii(newName) + Bytes{old[kEntryAttributes], 0} + Slice(old, 13, kEntry - 13);
}

Server::Disk DiskBehind(MediaBmc& bmc, int device)
{
    const auto dataOf = [](ScsiResult result) {
        if (!result.passed())
            throw std::runtime_error("a command failed");
        return std::move(result.data);
    };
    // Both functions hold `bmc` by reference, so it must outlive the Disk. A failed command
    // throws, for writes as well as reads.
    return {[=, &bmc](std::uint32_t first, std::uint16_t count) {
                return dataOf(bmc.Read(device, first, count));
            },
            [=, &bmc](std::uint32_t first, const Bytes& data) { dataOf(bmc.Write(device, first, data)); }};
}
