// Lets mtools make random changes to a random folder, which afterwards must equal what mtools sees.
// FOLDER_SEEDS sets how many seeds are tried, and FOLDER_FIRST_SEED where they begin.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>

#include "tests/Dravena/Folder/LentFolder.h"

namespace {

// Several names differ in nothing but ASCII case, so they clash on the volume, or allow a move
// that changes only the case.
const std::string kNames[] = {"a",
                              "A",
                              "b.txt",
                              "B.TXT",
                              "b.Txt",
                              "c",
                              "c.tmp",
                              "data.bin",
                              "longerfile1.txt",
                              "longerfile2.txt",
                              "My Document.docx",
                              "my document.DOCX",
                              "exactly13.abc",
                              "un café crème.txt",
                              "x.y.z",
                              std::string(40, 'w') + ".long"};
// The sizes lie around the 32768 bytes that poke in Server.cpp counts for a cluster: 32768 fills
// one, 32769 needs a second and 140000 needs five.
constexpr std::uint32_t kSizes[] = {0, 1, 511, 512, 513, 5000, 32767, 32768, 32769, 70000, 140000};

std::string Lower(std::string text)
{
    std::ranges::transform(text, text.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
    return text;
}

// Knows just enough of the volume to ask for what mtools can do.
class Changes {
public:
    // A seed fixes both the tree and the script, since every choice draws from mRandom in turn. An
    // added or dropped draw changes what later ones give.
    explicit Changes(std::uint32_t seed) : mRandom(seed) {}

    // Has to run before Script, whose steps start from the items recorded here. mItems keeps the
    // UTF-8 path, while the tree takes the client's name, with a slash at the end for a folder.
    Tree FirstTree()
    {
        Tree tree;
        for (std::uint32_t count = Below(20); count > 0; --count)
            if (const std::string path = FreePath(); !path.empty()) {
                const bool folder = Below(4) == 0;
                const std::uint32_t size = mItems[path] = folder ? kFolder : Size();
                tree[ClientNameOf(path) + (folder ? "/" : "")] = folder ? "" : RandomText(size, mRandom());
            }
        return tree;
    }

    // mItems changes as the lines are written, not as they run, so the script fits the volume only
    // if it runs whole and once. A step that cannot be done leaves an empty line.
    std::string Script()
    {
        std::string script;
        for (std::uint32_t count = 1 + Below(16); count > 0; --count)
            script += Step() + '\n';
        return script;
    }

private:
    static constexpr std::uint32_t kFolder = UINT32_MAX;

    std::uint32_t Below(std::size_t limit) { return mRandom() % limit; }
    std::uint32_t Size() { return kSizes[Below(std::size(kSizes))]; }
    static std::string OnDisk(const std::string& path) { return ' ' + Quoted("v:/" + path); }
    // The added slashes keep "ab" from counting as within "a", while an item does count as within
    // itself.
    static bool Within(const std::string& path, const std::string& item)
    {
        return (path + '/').starts_with(item + '/');
    }

    // These two give "" when they find none.
    std::string Any(bool files, bool folders)
    {
        std::vector<std::string> paths;
        for (const auto& [path, size] : mItems)
            if (size == kFolder ? folders : files)
                paths.push_back(path);
        return paths.empty() ? "" : paths[Below(paths.size())];
    }

    // The name in `leaving` does not block the new path, so that "a" can become "A".
    std::string FreePath(const std::string& leaving = "")
    {
        const std::string folder = Below(3) == 0 ? "" : Any(false, true);
        const std::string path = (folder.empty() ? "" : folder + '/') + kNames[Below(std::size(kNames))];
        const auto clashes = [&](const auto& item) {
            return item.first != leaving && Lower(item.first) == Lower(path);
        };
        // Three nested names of 45 characters would make 137 bytes and are refused. What a moved
        // folder holds is not measured.
        return path.size() > 100 || std::ranges::any_of(mItems, clashes) ? "" : path;
    }

    std::string Move(const std::string& from, const std::string& to)
    {
        // Loops over a copy, since the body erases and adds items. Moving "a" to "c" turns
        // "a/b.txt" into "c/b.txt".
        for (const auto& [path, size] : std::map(mItems))
            if (Within(path, from)) {
                mItems.erase(path);
                mItems[to + path.substr(from.size())] = size;
            }
        return "move " + Quoted(from) + ' ' + Quoted(to) + ';';
    }

    // Rewrites a file as its first `kept` bytes and `added` new ones.
    std::string Write(const std::string& path, std::uint32_t kept, std::uint32_t added)
    {
        mItems[path] = kept + added;
        // With nothing kept, truncate empties whatever an earlier step left in text. The numbers
        // from seq far exceed the largest size, so head decides the length.
        return (kept > 0 ? "mcopy -n" + OnDisk(path) + " text; " : "") + "truncate -s " +
               std::to_string(kept) + " text; seq " + std::to_string(Below(1000000)) +
               " 9999999 2>/dev/null | head -c " + std::to_string(added) + " >>text; mcopy -D o text" +
               OnDisk(path);
    }

    std::string Step()
    {
        const std::string file = Any(true, false), item = Any(true, true), other = Any(true, true),
                          fresh = FreePath();
        // Zero stands for no file as well as for an empty one; poking and cutting need at least
        // one byte.
        const std::uint32_t size = file.empty() ? 0 : mItems[file];
        switch (Below(10)) {
        case 0:
        case 1:
            return fresh.empty() ? "" : Write(fresh, 0, Size());
        case 2:
            return size == 0 ? "" : "poke " + Quoted(file) + ' ' + std::to_string(Below(size)) + " !";
        case 3:
            return file.empty() ? "" : Write(file, size, Size());
        case 4:
            return size == 0 ? "" : Write(file, Below(size), 0);
        case 5:
        case 6: {
            // Drawn anew, because `fresh` was chosen with the item's own name still taken. A
            // folder cannot move into itself.
            const std::string to = FreePath(item);
            return item.empty() || to.empty() || Within(to, item) ? "" : Move(item, to);
        }
        case 7: {
            if (item.empty() || Within(item, other) || Within(other, item))
                return "";
            // Swaps the two by way of "aside", which is not in kNames and so is free. Each Move
            // changes mItems, so the first two are called in statements of their own to fix their
            // order.
            const std::string away = Move(item, "aside");
            const std::string over = Move(other, item);
            return away + over + Move("aside", other);
        }
        case 8: {
            if (item.empty())
                return "";
            // Looked up before the erasing, after which mItems[item] would add the item again with
            // size 0.
            const bool folder = mItems[item] == kFolder;
            std::erase_if(mItems, [&](const auto& entry) { return Within(entry.first, item); });
            return (folder ? "mdeltree" : "mdel") + OnDisk(item);
        }
        default:
            if (fresh.empty())
                return "";
            mItems[fresh] = kFolder;
            return "mmd" + OnDisk(fresh);
        }
    }

    std::mt19937 mRandom;
    std::map<std::string, std::uint32_t> mItems; // Sizes by path.
};

std::uint32_t Setting(const char* name, std::uint32_t usual)
{
    const char* value = std::getenv(name);
    return value ? std::stoul(value) : usual;
}

TEST(RandomChanges, TheFolderEqualsWhatMtoolsSees)
{
    const std::uint32_t first = Setting("FOLDER_FIRST_SEED", 1),
                        count = Setting("FOLDER_SEEDS", kOnWindows ? 12 : 48);
    // Stops at the first seed that fails. Setting FOLDER_FIRST_SEED to it and FOLDER_SEEDS to 1
    // repeats it alone.
    for (std::uint32_t seed = first; seed < first + count && !HasFailure(); ++seed) {
        Changes changes(seed);
        LentFolder lent(changes.FirstTree());
        const std::string script = changes.Script();
        SCOPED_TRACE("seed " + std::to_string(seed) + ":\n" + script);

        lent.server.Run(script);
        const Tree seen = lent.server.Sees();
        EXPECT_EQ(lent.Unmount(), kFolderDone);
        EXPECT_EQ(lent.DiffersFrom(seen), "");
    }
}

} // namespace
