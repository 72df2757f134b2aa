// Arbitrary writes to a lent folder's disk, then the write-back. Nothing outside the folder may change,
// nor anything in it that the server never saw; a write-back that fails must keep every old file; and
// one that succeeds must leave in the folder every file that mtools finds on the volume.
//
// An input is a list of patches: a byte for the sector, one for the entry in it, a length and data.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "tests/Dravena/Folder/LentFolder.h"
#include "tests/support/Fuzz.h"

namespace {

constexpr std::uint32_t kSlot = 32;

// The folders take clusters 2 and 3, and the files 4 to 7.
const Tree kShown{{"folder/a.txt", std::string(40000, 'a')},
                  {"folder/dir/Long file name.txt", "b"},
                  {"folder/dir/sub/c", "c"},
                  {"folder/empty", ""}};
const Tree kUnseen{
    {"folder/.hidden", "h"}, {"folder/dir/.git/config", "g"}, {"folder/what?", "w"}, {"outside/x", "x"}};

// Most values choose a sector that matters to the write-back; the others are spread over the disk.
std::uint32_t SectorOf(std::uint8_t choice)
{
    constexpr std::uint32_t kStart[] = {0, kFatSector, kRootSector, kRootSector + 1};
    if (choice < 4)
        return kStart[choice];
    return choice < 128 ? SectorOfCluster(2 + (choice - 4) % 16) + (choice - 4) / 16
                        : (choice - 128) * 32250 + 1;
}

Bytes Patch(std::uint8_t sector, std::uint8_t slot, const Bytes& data)
{
    return Bytes{sector, slot, static_cast<std::uint8_t>(data.size())} + data;
}

void Require(bool holds, const char* promise, const std::string& path)
{
    if (holds)
        return;
    std::fprintf(stderr, "%s: %s\n", promise, path.c_str());
    std::abort();
}

// Paths below the folder that the server was not shown, and whose names it cannot have.
const std::vector<std::string> kNotForTheServer{".hidden", "dir/.git", "what?", "link"};

bool Holds(const Tree& tree, const Tree::value_type& item)
{
    return tree.contains(item.first) && tree.at(item.first) == item.second;
}

// A folder whose name the server changed only in case takes all that it holds along.
bool HoldsCaseAside(const Tree& tree, const Tree::value_type& item)
{
    return std::any_of(tree.begin(), tree.end(), [&](const Tree::value_type& other) {
        return strcasecmp(other.first.c_str(), item.first.c_str()) == 0 && other.second == item.second;
    });
}

// Whether what the volume shows at this path has to be stored beside a host item of the same name.
bool MayCollide(const std::string& path)
{
    return std::any_of(kNotForTheServer.begin(), kNotForTheServer.end(), [&](const std::string& unseen) {
        return strncasecmp(path.c_str(), unseen.c_str(), unseen.size()) == 0 &&
               (path.size() == unseen.size() || path[unseen.size()] == '/');
    });
}

// mtools and the client read some short names differently: bytes beyond ASCII as letters of different
// code pages, and a blank within a name as its end. So what mtools shows under another name is enough
// where the folder holds, as deep down, an item of the same kind and bytes that nothing else accounts
// for: each item stands for one path alone, and never for another when mtools shows it under its own.
class WrittenBack {
public:
    WrittenBack(const Tree& after, const Tree& seen) : mAfter(after)
    {
        const std::string folder = "folder/";
        for (const auto& [path, contents] : after) {
            const std::string shown = path.starts_with(folder) ? path.substr(folder.size()) : "";
            if (!shown.empty() && !MayCollide(shown) && !(seen.contains(shown) && seen.at(shown) == contents))
                mUnclaimed.emplace_back(path, contents);
        }
    }

    bool Holds(const Tree::value_type& item)
    {
        if (::Holds(mAfter, {"folder/" + item.first, item.second}))
            return true;
        const auto depth = [](const std::string& path) { return std::count(path.begin(), path.end(), '/'); };
        const auto other = std::find_if(mUnclaimed.begin(), mUnclaimed.end(), [&](const auto& held) {
            return held.second == item.second && held.first.ends_with('/') == item.first.ends_with('/') &&
                   depth(held.first) == depth(item.first) + 1;
        });
        if (other == mUnclaimed.end())
            return false;
        mUnclaimed.erase(other);
        return true;
    }

private:
    const Tree& mAfter;
    std::vector<std::pair<std::string, std::string>> mUnclaimed;
};

// What mtools reads from the volume, or nothing where it cannot read the volume whole.
std::optional<Tree> Witness(Server& server)
{
    try {
        return server.Sees();
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
}

} // namespace

std::vector<Bytes> FuzzSeeds()
{
    const std::string name = "NEW        ";
    std::vector<Bytes> seeds{Patch(7, 0, Ascii("edit")), Patch(2, 0, Bytes(192)), Patch(4, 2, Bytes(192)),
                             Patch(0, 14, Bytes(30, 1))};
    // A new folder that holds nothing, behind the items of the root.
    seeds.push_back(Patch(2, 6, ShortEntry(name, {kFolderAttribute, 9})) + Patch(1, 9, Le16(kEndOfChain)));
    // Each item of the root gets another short name.
    for (const std::uint8_t slot : {1, 3, 5})
        seeds.push_back(Patch(2, slot, Ascii("Z       TXT")));
    for (const char16_t* longName :
         {u"new name", u"..", u"../outside/x", u".hidden", u"link", u"DIR", u"A.TXT", u"€"})
        for (const std::uint8_t attributes : {0x00, 0x10})
            seeds.push_back(Patch(2, 8, LongEntries(longName, name) + ShortEntry(name, {attributes, 9, 3})) +
                            Patch(1, 9, Le16(kEndOfChain)) + Patch(11, 0, ShortEntry("X          ")));
    return seeds;
}

void FuzzOne(BytesView input)
{
    LentFolder lent({}, LentFolder::kNotYetMounted);
    Plant(lent.all.path(), kShown);
    Plant(lent.all.path(), kUnseen);
    std::filesystem::create_directory_symlink("../outside", lent.folder / "link");
    const Tree before = TreeOf(lent.all.path());
    Require(lent.Mount() == kFolderDone, "cannot be mounted", lent.folder);

    while (input.size() >= 3) {
        const std::size_t length = std::min<std::size_t>(input[2], input.size() - 3);
        const std::uint32_t sector = SectorOf(input[0]);
        if (length > 0)
            lent.server.Patch(sector * kSector + input[1] * (sector == kFatSector ? 2 : kSlot),
                              Slice(input, 3, length));
        input = input.subspan(3 + length);
    }
    const auto seen = Witness(lent.server);
    const bool failed = lent.Unmount() != kFolderDone;

    const Tree after = TreeOf(lent.all.path());
    for (const auto& item : after)
        Require(item.first.starts_with("folder/") || Holds(before, item), "changed outside the folder",
                item.first);
    for (const auto& item : before) {
        const bool mayGo = !failed && (kShown.contains(item.first) || item.first == "folder/dir/sub/");
        Require(mayGo || (failed ? Holds(after, item) : HoldsCaseAside(after, item)), "lost", item.first);
    }
    if (!failed && seen) {
        WrittenBack written(after, *seen);
        for (const auto& [path, contents] : *seen)
            Require(MayCollide(path) || written.Holds({path, contents}), "not written back", path);
    }
}
