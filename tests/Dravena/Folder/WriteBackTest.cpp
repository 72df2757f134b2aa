// What the folder holds after an unmount, when the server and the operator have both been at work.
#include <gmock/gmock.h>

#include "tests/Dravena/Folder/FileCalls.h"
#include "tests/Dravena/Folder/LentFolder.h"

namespace {

// One scenario for Check(): `before` is lent, the two scripts run one after the other, and `after`
// is what the folder must hold once the lend is over.
struct Case {
    const char* what;
    Tree before;
    std::string server;
    std::string client; // While the folder is lent, after the server's work.
    // A path that ends in a slash is an empty folder: {"ab/", ""} expects that "ab" outlives the
    // deletion of its only file.
    Tree after;
    // A text that the log must contain. Null turns the check round: the log must then be without
    // "mfapi".
    const char* logged = nullptr;
};

// Gives each case a lend of its own, so that no case sees the files or the log of another. The
// client's script comes last but before the unmount, so the write-back meets a folder that no
// longer matches what was lent.
void Check(const std::vector<Case>& cases)
{
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        LentFolder lent(test.before);
        lent.server.Run(test.server);
        if (!test.client.empty())
            lent.Client(test.client);
        EXPECT_EQ(lent.Unmount(), kFolderDone);
        EXPECT_EQ(lent.DiffersFrom(test.after), "");
        // One comparison serves both kinds of case: with a text given, Logged() has to return
        // true, and without one it has to return false for "mfapi".
        EXPECT_EQ(lent.Logged(test.logged ? test.logged : "mfapi"), test.logged != nullptr);
    }
}

// The client does nothing in these cases, so the server's state has to arrive exactly, whatever
// order of renames, deletions and copies that takes.
TEST(WriteBack, TheFolderGetsWhatTheServerLeft)
{
    // 255 units are the limit of a long FAT name, so nothing can be appended to these to make a
    // temporary name. The two differ in their last letter alone, and would become one if names
    // were cut short.
    const std::string longest(255, 'n'), longestToo = std::string(254, 'n') + 'x';
    // In the first case A, B and C end as 2, 3 and 1: each name that a file needs is still held by
    // another, so no order of direct renames works without a spare name. The case with temporary
    // names has such spare names taken on both sides, "x.tmp" by the client and "y.tmp" and
    // "x.2.tmp" by the server, and all of them must survive.
    Check({
        {"three names go round",
         {{"A", "1"}, {"B", "2"}, {"C", "3"}},
         "move A T; move B A; move C B; move T C",
         "",
         {{"A", "2"}, {"B", "3"}, {"C", "1"}}},
        {"two folders swap names",
         {{"P/x", "1"}, {"P/only", "2"}, {"Q/x", "3"}},
         "move P T; move Q P; move T Q",
         "",
         {{"Q/x", "1"}, {"Q/only", "2"}, {"P/x", "3"}}},
        {"a file moves into a folder of its own name",
         {{"A", "1"}},
         "move A T; mmd v:A; move T A/A",
         "",
         {{"A/A", "1"}}},
        {"a file takes the place of its folder",
         {{"A/A", "1"}, {"A/b/c", "2"}},
         "move A/A T; mdeltree v:A; move T A",
         "",
         {{"A", "1"}}},
        {"folders with names that begin alike",
         {{"ab/x", "1"}, {"a/x", "2"}, {"abc/x", "3"}},
         "mdel v:ab/x",
         "",
         {{"ab/", ""}, {"a/x", "2"}, {"abc/x", "3"}}},
        {"only the case changes",
         {{"readme.txt", "1"}, {"Docs/x", "2"}, {"Docs/.hidden", "3"}},
         "move readme.txt ReadMe.txt; move Docs DOCS",
         "",
         {{"ReadMe.txt", "1"}, {"DOCS/x", "2"}, {"DOCS/.hidden", "3"}}},
        {"short entries with lower-case flags",
         {},
         "put low.txt 1; put UP.txt 2; put down.TXT 3; put empty ''",
         "",
         {{"low.txt", "1"}, {"UP.txt", "2"}, {"down.TXT", "3"}, {"empty", ""}}},
        {"the longest names",
         {{longest, "1"}},
         "put " + longest + " 2; put " + longestToo + " 3",
         "",
         {{longest, "2"}, {longestToo, "3"}}},
        {"names beyond one byte a unit",
         {},
         "put 'é and € and 日本.txt' 1; put .profile 2",
         "",
         {{"é and € and 日本.txt", "1"}, {".profile", "2"}},
         "stored under a name that no lend shows"},
        {"temporary names that are in use",
         {{"x", "1"}, {"x.tmp", "mine"}, {"y", "2"}},
         "put x 3; put y 4; put y.tmp 5; put x.2.tmp 6",
         "",
         {{"x", "3"}, {"x.tmp", "mine"}, {"y", "4"}, {"y.tmp", "5"}, {"x.2.tmp", "6"}}},
        {"a label and a new serial number",
         {{"a", "1"}},
         "mlabel -n v:LENT; put b 2",
         "",
         {{"a", "1"}, {"b", "2"}}},
    });
}

TEST(WriteBack, NothingIsLostThatTheServerNeverSaw)
{
    // Where both sides claim a name, the client's item keeps it and the server's goes beside it,
    // with " (server)" before the ending. If that is taken too, a number follows: with "n.txt" and
    // "n (server).txt" in use, the server's file becomes "n (server 2).txt". What only the client
    // changed stays changed, and is not restored from the volume. In the case that keeps the size,
    // "1" becomes "2" with an older date, so neither a different size nor a newer time gives the
    // edit away.
    Check({
        {"only the client edits and deletes",
         {{"a", "1"}, {"b", "2"}, {"c/d", "3"}},
         "put new 4",
         "printf longer >a; rm -r b c",
         {{"a", "longer"}, {"new", "4"}}},
        {"both edit",
         {{"a.txt", "1"}},
         "put a.txt server",
         "printf client >a.txt",
         {{"a.txt", "client"}, {"a (server).txt", "server"}},
         "a (server).txt"},
        {"the client's edit keeps the size",
         {{"a", "1"}},
         "put a server",
         "printf 2 >a; touch -d 2001-01-01 a",
         {{"a", "2"}, {"a (server)", "server"}},
         "a (server)"},
        {"the server deletes what the client edited",
         {{"d/a", "1"}, {"d/b", "2"}},
         "mdeltree v:d",
         "printf client >d/a",
         {{"d/a", "client"}},
         "kept"},
        {"both create",
         {{"n (server).txt", "older"}},
         "put n.txt server",
         "printf client >n.txt",
         {{"n.txt", "client"}, {"n (server).txt", "older"}, {"n (server 2).txt", "server"}},
         "n (server 2).txt"},
        {"a hidden file and a hidden folder",
         {{".profile", "mine"}, {".ssh/keys", "mine"}},
         "put .profile theirs; mmd v:.ssh; put .ssh/keys theirs",
         "",
         {{".profile", "mine"},
          {".ssh/keys", "mine"},
          {".profile (server)", "theirs"},
          {".ssh (server)/keys", "theirs"}},
         ".ssh (server)"},
        {"a deleted folder holds a hidden file",
         {{"d/e/.keep", "mine"}, {"d/x", "1"}, {"d/f/y", "2"}},
         "mdeltree v:d",
         "",
         {{"d/e/.keep", "mine"}},
         "kept"},
        {"a file is to replace such a folder",
         {{"d/.keep", "mine"}},
         "mrd v:d; put d file",
         "",
         {{"d/.keep", "mine"}, {"d (server)", "file"}},
         "d (server)"},
        {"the client removed the folder that the server wrote in",
         {{"d/old", "1"}},
         "put d/new 2",
         "rm -r d",
         {{"d/new", "2"}}},
        {"the client put a file in its place",
         {{"d/old", "1"}},
         "put d/new 2",
         "rm -r d; printf mine >d",
         {{"d", "mine"}, {"d (server)/new", "2"}},
         "d (server)"},
    });
}

// No lend shows a name that begins with a dot, so what the server moves there is kept and the log says where.
TEST(WriteBack, WhatTheServerGaveADotNameIsKeptWhereTheLogSays)
{
    LentFolder lent({{"a", "1"}, {"d/b", "2"}, {"c", "3"}});
    lent.server.Run("move a .a; move d .d");
    EXPECT_EQ(lent.Unmount(), kFolderDone);
    const Tree after{{".a", "1"}, {".d/b", "2"}, {"c", "3"}};
    EXPECT_EQ(lent.DiffersFrom(after), "");
    for (const char* name : {".a", ".d"})
        EXPECT_TRUE(lent.Logged("stored under a name that no lend shows: " + Utf8Of(lent.folder / name)))
            << name;

    // The second lend covers the same folder. Its volume lacks ".a" and ".d", and the unmount must
    // not take their absence for a deletion by the server.
    ASSERT_EQ(lent.Mount(), kFolderDone);
    EXPECT_EQ(Differences(lent.server.Sees(), {{"c", "3"}}), "");
    EXPECT_EQ(lent.Unmount(), kFolderDone);
    EXPECT_EQ(lent.DiffersFrom(after), "");
}

TEST(WriteBack, TheServerStillSeesWhatItNamedInAnyScriptAtTheNextLend)
{
    const Tree named{{"日本語.txt", "1"}, {"한국어 עברית", "2"}, {"é and €", "3"}};
    LentFolder lent;
    lent.server.Run("put 日本語.txt 1; put '한국어 עברית' 2; put 'é and €' 3");
    ASSERT_EQ(lent.Unmount(), kFolderDone);
    ASSERT_EQ(lent.Mount(), kFolderDone);

    EXPECT_EQ(Differences(lent.server.Sees(), named), "");
    // The wildcard deletes through the volume, so an empty folder afterwards shows that each name
    // shown there led back to its own host file.
    lent.server.Run("mdel 'v:*'");
    EXPECT_EQ(lent.Unmount(), kFolderDone);
    EXPECT_EQ(lent.DiffersFrom({}), "");
}

TEST(WriteBack, AFileIsCopiedWhenASectorItsChainOrItsEntryChanged)
{
    // The file fills clusters 2 to 4 in order. The patch of the FAT starts at byte 4, the entry of
    // cluster 2, and makes the chain 2, 4, 3, hence the expected cluster(0) + cluster(2) +
    // cluster(1).
    const std::string old = RandomText(3 * kClusterBytes, 1);
    const auto cluster = [&](int index) { return old.substr(index * kClusterBytes, kClusterBytes); };
    using Change = std::function<void(Server&, std::uint32_t entry)>;
    const struct {
        const char* what;
        Change change;
        // The contents expected after a copy, or nothing where the write-back must leave the file
        // alone. A new write time calls for a copy even though the bytes are the same.
        std::optional<std::string> copied;
    } cases[] = {
        {"a sector inside a cluster",
         [](Server& server, auto) { server.Patch((kDataSector + 70) * kSector, Ascii("new")); },
         std::string(old).replace(70 * kSector, 3, "new")},
        {"the order of the clusters",
         [](Server& server, auto) { server.Patch(kFatSector * kSector + 4, Hex("0400 ffff 0300")); },
         cluster(0) + cluster(2) + cluster(1)},
        {"the size", [](Server& server, auto entry) { server.Patch(entry + kEntrySize, Le32(70000)); },
         old.substr(0, 70000)},
        {"the time", [](Server& server, auto entry) { server.Patch(entry + kEntryWriteTime, Le16(0xFFFF)); },
         old},
        {"the last access",
         [](Server& server, auto entry) { server.Patch(entry + kEntryAccessDate, Le16(0x21)); }},
        {"the attributes and the last access",
         [](Server& server, auto entry) {
             // Neither the attributes nor the access date says anything about the contents, so
             // even both together must not cause a copy.
             server.Patch(entry + kEntryAttributes, {0x27});
             server.Patch(entry + kEntryAccessDate, Le16(0x21));
         }},
        {"the sector behind the file",
         [](Server& server, auto) { server.Patch(SectorOfCluster(5) * kSector, Ascii("x")); }},
        {"the boot program", [](Server& server, auto) { server.Patch(62, Bytes(448, 0x90)); }},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        LentFolder lent({{"FILE", old}, {"EMPTY", ""}});
        test.change(lent.server, lent.server.EntryOf("FILE       "));

        // Counting starts only after the change has been made, so files created by the lend or the
        // patch are left out.
        int created = 0;
        // The comma expression counts a creation and then returns true, which lets the call go
        // ahead.
        const FileCalls calls([&](FileCall call) { return created += call == FileCall::Create, true; });
        EXPECT_EQ(lent.Unmount(), kFolderDone);
        // A copy, and the journal that notes it.
        EXPECT_EQ(created, test.copied ? 2 : 0);
        EXPECT_EQ(lent.DiffersFrom({{"FILE", test.copied.value_or(old)}, {"EMPTY", ""}}), "");
    }
}

// The host keeps what it can of them, and only on a file that is still as it was.
TEST(WriteBack, AChangeOfAttributesAloneIsNoChangeOfTheFile)
{
    LentFolder lent({{"edited", "old"}, {"plain", "1"}});
    lent.server.Run("mattrib +r +h v:edited; mattrib +s v:plain");
    // The hard link outside the folder shares the file with "plain", and would part from it if the
    // write-back put a copy in its place.
    lent.Client("printf ' and more' >>edited; ln plain ../same");

    EXPECT_EQ(lent.Unmount(), kFolderDone);
    EXPECT_EQ(lent.DiffersFrom({{"edited", "old and more"}, {"plain", "1"}}), "");
    EXPECT_TRUE(std::filesystem::equivalent(lent.folder / "plain", lent.all / "same"));
    // Which message appears depends on the host: elsewhere the log says that attributes were
    // dropped, on Windows that a file was kept.
    EXPECT_EQ(lent.Logged("the host cannot keep the attributes that the server gave"), !kOnWindows);
    EXPECT_EQ(lent.Logged("kept, as it holds what the server never saw"), kOnWindows);
}

TEST(WriteBack, OneFileThatCannotBeCopiedKeepsEveryOldOne)
{
    // The server merely renames "gone", so its contents were never written to the volume. Once the
    // client has removed the file, nothing can supply "Moved", and the write-back has to fail.
    LentFolder lent({{"gone", "1"}, {"edited", "2"}, {"d/deleted", "3"}});
    lent.server.Run("move gone Moved; put edited 4; put new 5; mmd v:e; put e/f 6; mdeltree v:d");
    lent.Client("rm gone");

    EXPECT_EQ(lent.Unmount(), kFolderFailed);
    // The copies that did succeed stay, but nothing old is replaced or deleted: the new "edited"
    // lies beside the old one, and "d/deleted" is still there although the server removed its
    // folder.
    EXPECT_EQ(
        lent.DiffersFrom(
            {{"edited", "2"}, {"d/deleted", "3"}, {"edited (server)", "4"}, {"new", "5"}, {"e/f", "6"}}),
        "");
    EXPECT_TRUE(lent.Logged("Moved") && lent.Logged("edited (server)"));
    EXPECT_THAT(TreeOf(lent.work), testing::IsEmpty());
}

// A move between folders is two writes, the new entry and then the erased old one. If the first is
// lost, the volume looks as if the file had been deleted, and acting on that would destroy the
// only copy.
TEST(WriteBack, NothingIsDeletedWhileAWriteOfTheServerIsMissing)
{
    for (const bool repeated : {false, true}) {
        LentFolder lent({{"MOVED", "1"}, {"d/", ""}});
        const std::uint32_t entry = lent.server.EntryOf("MOVED      ");
        const auto enterInFolder = [&] {
            // Byte 64 of the folder's cluster is its third entry, behind "." and "..", at 32 bytes
            // each. The new entry points to cluster 3 with a size of 1, which is the data of
            // MOVED.
            lent.server.Patch(kDataSector * kSector + 64, ShortEntry("MOVED      ", {0, 3, 1}));
        };
        {
            // Returning false makes each write fail. The block ends the hook before the old entry
            // is erased, so that this later write succeeds.
            const FileCalls fullDisk([](FileCall call) { return call != FileCall::Write; });
            EXPECT_ANY_THROW(enterInFolder());
        }
        lent.server.Patch(entry, {0xE5});
        if (repeated)
            enterInFolder();

        // Repeating the lost write makes the volume complete again, and the move is carried out.
        // Otherwise the unmount reports failure and MOVED stays where it was.
        EXPECT_EQ(lent.Unmount(), repeated ? kFolderDone : kFolderFailed);
        EXPECT_EQ(lent.DiffersFrom({{repeated ? "d/MOVED" : "MOVED", "1"}, {"d/", ""}}), "");
    }
}

TEST(WriteBack, PathsMayBeAsLongAsTheSystemAllows)
{
    // On Linux this is longer than any one call takes; Wine sets a limit of that size.
    const std::string descend = "for n in $(seq " + std::to_string(kOnWindows ? 12 : 24) + "); do mkdir -p " +
                                std::string(250, 'd') + "; cd -P d*; done; ";
    // The client must build the tree before the mount. On Linux 24 levels of 251 bytes, slash
    // included, make 6024, beyond the 4096 that a path in one call may have; the script gets there
    // by entering one folder at a time.
    LentFolder lent({}, LentFolder::kNotYetMounted);
    lent.Client(descend + "printf old >EDITED; printf x >DELETED");
    ASSERT_EQ(lent.Mount(), kFolderDone);

    lent.server.Patch(SectorOfCluster(lent.server.ClusterOf("EDITED     ")) * kSector, Ascii("b"));
    lent.server.Take("DELETED    ");
    EXPECT_EQ(lent.Unmount(), kFolderDone);
    // The script can run again because of `mkdir -p`, and ends in the deepest folder. As grep
    // prints a line for each file that is not empty, this exact output proves both the edit, "old"
    // to "bld", and the deletion.
    EXPECT_EQ(lent.Client(descend + "grep -H . *").output, "EDITED:bld\n");
}

} // namespace
