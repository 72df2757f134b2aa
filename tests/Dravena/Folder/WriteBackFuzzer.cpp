// Arbitrary writes to a lent folder's disk, then the write-back, which may be killed, and another lend.
// Nothing outside the folder may change, nor anything in it that the server never saw; a write-back that
// fails must keep every old file; and one that succeeds must leave in the folder every file that mtools
// finds on the volume. Wherever the write-back is killed, every content of the client's that the volume
// shows is still in the folder, and then under a name that the next lend shows and keeps. The next lend
// deletes or changes nothing that was there as the write-back began, known by its identity; and an item
// that the write-back made only while every file of the client's is still whole in its own file, so that
// the item holds nothing that is nowhere else.
//
// An input is a byte for the step of the write-back before which its process is killed (0: none, 1: the
// first), then a list of patches: a byte for the sector, one for the entry in it, a length and data.
#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "tests/Dravena/Folder/FileCalls.h"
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

// The items of a folder by path, with the identity of each: what takes a name is not what had it.
struct Held {
    std::string contents;
    std::pair<std::uint64_t, std::uint64_t> identity; // The inode and the moment it was made.

    bool operator==(const Held&) const = default;
};
using Snapshot = std::map<std::string, Held>;

// The client's items, and none of the lend's work files, which lie in "work/".
Snapshot SnapshotOf(const std::filesystem::path& folder)
{
    Snapshot snapshot;
    for (const auto& [path, contents] : TreeOf(folder)) {
        if (path.starts_with("work/"))
            continue;
        struct statx status = {};
        if (statx(AT_FDCWD, (folder / path).c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME, &status) !=
            0)
            std::abort();
        const auto born =
            static_cast<std::uint64_t>(status.stx_btime.tv_sec) * 1000000000 + status.stx_btime.tv_nsec;
        snapshot[path] = {contents, {status.stx_ino, born}};
    }
    return snapshot;
}

// Whether every item of `earlier` is still there in `later`, under any name, with its identity and contents.
bool StillWhole(const Snapshot& earlier, const Snapshot& later)
{
    return std::all_of(earlier.begin(), earlier.end(), [&](const Snapshot::value_type& item) {
        return std::any_of(later.begin(), later.end(),
                           [&](const Snapshot::value_type& other) { return other.second == item.second; });
    });
}

bool HasIdentity(const Snapshot& snapshot, const Held& item)
{
    return std::any_of(snapshot.begin(), snapshot.end(), [&](const Snapshot::value_type& other) {
        return other.second.identity == item.identity;
    });
}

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

// What a write-back that was killed may have left for the next lend to show: an item that it had made and
// not yet noted, or the copies that stay once it had begun to rename or delete.
enum class Killed : std::uint8_t { Not, Anywhere, AfterMaking, AfterRenaming, NotButFailed };

// Writes the folder back in a process that is killed before the step `step` of it, and says where it was.
Killed WriteBackUntilKilled(LentFolder& lent, int step)
{
    int pipe[2];
    if (::pipe(pipe) != 0)
        std::abort();
    const pid_t child = fork();
    if (child == 0) {
        int done = 0;
        FileCall last = FileCall::Read;
        bool renamed = false;
        const FileCalls calls([&](FileCall call) {
            if (!Changes(call))
                return true;
            if (done++ == step) {
                const Killed where = renamed                    ? Killed::AfterRenaming
                                     : last == FileCall::Create ? Killed::AfterMaking
                                                                : Killed::Anywhere;
                if (write(pipe[1], &where, 1) != 1 || raise(SIGKILL) != 0)
                    _exit(2);
            }
            // The write that notes that the copies stay comes right before the first deletion or replacement,
            // after the last sync of the copies or a rename.
            renamed |=
                call == FileCall::Rename || call == FileCall::Delete ||
                (call == FileCall::Write && (last == FileCall::Rename || last == FileCall::SyncFolder));
            last = call;
            return true;
        });
        _exit(lent.Unmount() == kFolderDone ? 0 : 1);
    }
    close(pipe[1]);
    Killed where = Killed::Not;
    int status = 0;
    // libFuzzer's own timer interrupts the wait.
    if (TEMP_FAILURE_RETRY(waitpid(child, &status, 0)) != child ||
        (TEMP_FAILURE_RETRY(read(pipe[0], &where, 1)) == 1) != WIFSIGNALED(status))
        std::abort();
    close(pipe[0]);
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
        where = Killed::NotButFailed;
    // The work files of this process's own copy of the lend go as the killed one would have.
    lent.image.reset();
    return where;
}

// A path that mtools and the client spell alike.
bool IsPlain(const std::string& path)
{
    return std::all_of(path.begin(), path.end(), [](char letter) { return letter > ' ' && letter < 0x7F; });
}

bool IsTemporary(const std::string& path)
{
    return path.find(".tmp") != std::string::npos;
}

bool HoldsContents(const Tree& tree, const std::string& contents)
{
    return std::any_of(tree.begin(), tree.end(),
                       [&](const Tree::value_type& item) { return item.second == contents; });
}

// Whether a file in the folder holds these contents; `shown`, one under a name that a lend shows, which
// begins with no dot at any level.
bool HoldsInFolder(const Tree& tree, const std::string& contents, bool shown = false)
{
    return std::any_of(tree.begin(), tree.end(), [&](const Tree::value_type& item) {
        return item.first.starts_with("folder/") && !item.first.ends_with('/') && item.second == contents &&
               (!shown || item.first.find("/.") == std::string::npos);
    });
}

// The client's files whose contents the volume shows anywhere; an empty one is in every empty file.
Tree KeptContents(const std::optional<Tree>& seen)
{
    Tree kept;
    for (const auto& item : kShown)
        if (!item.second.empty() && seen && HoldsContents(*seen, item.second))
            kept.insert(item);
    return kept;
}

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
    for (const char16_t* longName : {u"new name", u"..", u"../outside/x", u".hidden", u"link", u"DIR",
                                     u"A.TXT", u"€", u".vm0.wbk", u".VM1.WBK", u"vm0.ima.2", u"Img0.dat"})
        for (const std::uint8_t attributes : {0x00, 0x10})
            seeds.push_back(Patch(2, 8, LongEntries(longName, name) + ShortEntry(name, {attributes, 9, 3})) +
                            Patch(1, 9, Le16(kEndOfChain)) + Patch(11, 0, ShortEntry("X          ")));
    // A journal of the server's, in a name that a lend would take for its own.
    seeds.push_back(Patch(2, 8, LongEntries(u".vm1.wbk", name) + ShortEntry(name, {0, 9, 64})) +
                    Patch(1, 9, Le16(kEndOfChain)) + Patch(11, 0, Ascii("Write-back notes") + Bytes(48, 1)));

    // Each is written back whole, and killed at some steps of the write-back of an edit, a new folder and a
    // rename.
    const Bytes busy = Patch(7, 0, Ascii("edit")) + Patch(2, 6, ShortEntry(name, {kFolderAttribute, 9})) +
                       Patch(1, 9, Le16(kEndOfChain)) + Patch(2, 3, Ascii("Z       TXT"));
    std::vector<Bytes> all;
    for (const Bytes& seed : seeds)
        all.push_back(Bytes{0} + seed);
    for (std::uint8_t step = 1; step < 40; step += 3)
        all.push_back(Bytes{step} + busy);
    // An item of the root is moved to the name of a work file, which its copy cannot take before the item
    // is deleted.
    for (const std::uint8_t slot : {1, 3, 5})
        for (std::uint8_t step = 1; step < 32; ++step)
            all.push_back(Bytes{step} + Patch(2, slot, Ascii("VM0     IMA")));
    // A new file under the name of a work file, which its copy cannot take, while an item is deleted: once
    // the deletion has begun, the copy stays.
    const Bytes refused = Patch(2, 6, ShortEntry("VM0     IMA", {0, 9, 3})) + Patch(1, 9, Le16(kEndOfChain)) +
                          Patch(11, 0, Ascii("xyz")) + Patch(2, 5, {0xE5});
    for (std::uint8_t step = 1; step < 32; ++step)
        all.push_back(Bytes{step} + refused);
    return all;
}

void FuzzOne(BytesView input)
{
    if (input.empty())
        return;
    const int killedAt = input[0];
    input = input.subspan(1);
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
    const Snapshot atWriteBack = SnapshotOf(lent.all.path());
    const Killed killed = killedAt > 0 ? WriteBackUntilKilled(lent, killedAt - 1) : Killed::Not;
    const bool failed = killedAt > 0 ? killed != Killed::Not : lent.Unmount() != kFolderDone;
    const bool whole = killed == Killed::Not || killed == Killed::NotButFailed;

    const Tree after = TreeOf(lent.all.path());
    const Snapshot afterKill = SnapshotOf(lent.all.path());
    for (const auto& item : after)
        Require(item.first.starts_with("folder/") || Holds(before, item), "changed outside the folder",
                item.first);
    // What the server was shown may go, where it did not fail; or where it was killed, as long as its
    // content stays, which is checked below. Only a write-back that failed by itself renames nothing.
    for (const auto& item : before) {
        const bool shown = kShown.contains(item.first) || item.first == "folder/dir/sub/";
        Require((shown && (!failed || !whole)) ||
                    (failed && whole ? Holds(after, item) : HoldsCaseAside(after, item)),
                "lost", item.first);
    }
    if (!failed && seen) {
        WrittenBack written(after, *seen);
        for (const auto& [path, contents] : *seen)
            Require(MayCollide(path) || written.Holds({path, contents}), "not written back", path);
    }
    const Tree kept = KeptContents(seen);
    for (const auto& [path, contents] : kept)
        Require(HoldsInFolder(after, contents), "a content that the volume showed is lost", path);

    // The next lend, at which the server changes nothing.
    Require(lent.Mount() == kFolderDone, "cannot be mounted again", lent.folder);
    const auto seenNext = Witness(lent.server);
    lent.Unmount();
    const Tree last = TreeOf(lent.all.path());
    const Snapshot lastHeld = SnapshotOf(lent.all.path());
    // Where it is not still in the client's own file, which the volume may not be able to show. The server
    // may have given it a name that no lend shows, and then it is kept alone.
    for (const auto& item : kept) {
        Require(Holds(last, item) || HoldsInFolder(last, item.second),
                "a content that the volume showed is lost at the next lend", item.first);
        Require(Holds(last, item) || !HoldsInFolder(last, item.second, true) || !seenNext ||
                    HoldsContents(*seenNext, item.second),
                "a content that the volume showed is not shown at the next lend", item.first);
    }
    const bool mayKeepCopies = killed == Killed::AfterMaking || killed == Killed::AfterRenaming;
    const auto isTheServers = [&](const std::string& path) { return seen && seen->contains(path); };
    for (const auto& [path, contents] : seenNext.value_or(Tree{}))
        Require(mayKeepCopies || !IsTemporary(path) || !IsPlain(path) || isTheServers(path),
                "shows what a write-back made", path);
    // What the next lend deletes is the journal of a write-back that was killed, or what that one made before
    // it had destroyed anything of the client's.
    const bool clientsWhole = StillWhole(atWriteBack, afterKill);
    for (const auto& [path, held] : afterKill) {
        const auto now = lastHeld.find(path);
        Require(
            (now != lastHeld.end() && now->second == held) ||
                (!whole && (path == "folder/.vm0.wbk" || (clientsWhole && !HasIdentity(atWriteBack, held)))),
            "deleted or changed by the next lend", path);
    }
    for (const auto& [path, contents] : last) {
        const std::string shown = path.substr(std::min(path.size(), std::string("folder/").size()));
        Require(!path.starts_with("folder/") || mayKeepCopies || !IsTemporary(shown) || !IsPlain(shown) ||
                    isTheServers(shown),
                "leaves what a write-back made", path);
        Require(path != "folder/.vm0.wbk" || contents.empty(), "leaves its journal", path);
    }
}
