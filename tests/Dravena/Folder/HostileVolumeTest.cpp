// Volumes that no FAT driver would leave.
#include <gmock/gmock.h>

#include "tests/Dravena/Folder/LentFolder.h"

namespace {

using Attack = std::function<void(Server&)>;

// Far behind the few clusters that the lent files take from 2 on, so that the tests can use it and
// the nine after it without touching a file.
constexpr std::uint16_t kFreeCluster = 100;
// Eleven characters, as a directory entry stores them: eight of name and three of extension,
// padded with spaces and without the dot.
const std::string kShortName = "EVIL       ";

// The server deletes one file and edits another besides, and neither may reach the host's own.
void ExpectRefused(const Attack& attack, Tree arrives = {{"EDITED (server)", "new"}})
{
    // BIG takes three clusters so that its chain has a middle one for Linking to change. It lies
    // in SUB, so there is a sub-directory to damage as well.
    const Tree before{{"DELETED", "1"}, {"EDITED", "old"}, {"SUB/BIG", RandomText(3 * kClusterBytes, 1)}};
    LentFolder lent(before);
    lent.server.Take("DELETED    ");
    // The new text is as long as the old, three bytes, so the directory entry with its size still
    // fits and only the data changes.
    lent.server.Patch(SectorOfCluster(lent.server.ClusterOf("EDITED     ")) * kSector, Ascii("new"));
    attack(lent.server);

    EXPECT_EQ(lent.Unmount(), kFolderFailed);
    EXPECT_TRUE(lent.Logged(Utf8Of(lent.folder.filename())));
    // The host's own files must all be there unchanged, DELETED included, and what the server
    // edited arrives beside them under another name. A caller passes an empty tree where not even
    // that copy may arrive.
    arrives.insert(before.begin(), before.end());
    Tree all{{"work/", ""}};
    for (const auto& [path, contents] : arrives)
        all["folder/" + path] = contents;
    // Compares the parent of the lent folder, not just the folder, so an item that a name such as
    // "../out" led outside would show up as a difference.
    EXPECT_EQ(Differences(TreeOf(lent.all.path()), all), "");
}

Attack Adding(const Bytes& entries)
{
    // Captures by value, because the returned function runs after this call's arguments are gone.
    return [=](Server& server) {
        // Makes the cluster a chain of one that holds a single entry, so that a folder pointing
        // there has a child, which must not arrive anywhere either.
        server.SetFat(kFreeCluster, kEndOfChain);
        server.Patch(SectorOfCluster(kFreeCluster) * kSector, ShortEntry("INSIDE     "));
        server.AddToRoot(entries);
    };
}

// Sets the FAT entry of the large file's middle cluster, counting from its first.
Attack Linking(std::function<std::uint32_t(std::uint32_t first)> target)
{
    return [=](Server& server) {
        const std::uint32_t first = server.ClusterOf("BIG        ");
        // Relies on the file's clusters lying one after another, so that first + 1 is the middle
        // one of three.
        server.SetFat(first + 1, target(first));
    };
}

TEST(HostileVolume, NoNameLeadsOutsideOrArrivesChanged)
{
    // The last name has 256 characters, one over the limit of 255. It can still be written, since
    // 20 long-name entries of 13 characters hold 260.
    std::vector<std::u16string> names{u"..",
                                      u".",
                                      u"",
                                      u"../out",
                                      u"..\\out",
                                      u"/out",
                                      u"SUB/x",
                                      u"C:out",
                                      u"EDITED:stream",
                                      u"a\nb",
                                      u"EDITED.",
                                      u"EDITED ",
                                      u"*",
                                      std::u16string(256, u'n')};
    // Windows reserves these device names, even with an extension. Elsewhere the limit of 255
    // counts bytes: 86 euro signs are 258 bytes in UTF-8. A lone surrogate has no UTF-8 form.
    if (kOnWindows)
        names.insert(names.end(), {u"NUL", u"con.txt", u"Com1 .log", u"LPT\u00B9", u"CONOUT$"});
    else
        names.insert(names.end(), {std::u16string(86, u'€'), u"half " + std::u16string(1, 0xD800)});

    for (const std::u16string& name : names) {
        SCOPED_TRACE(testing::PrintToString(name));
        // Tries each name on a folder with a child and on an empty file. The two short names
        // differ because a long name is tied to its short one by a checksum.
        ExpectRefused(Adding(LongEntries(name, kShortName) +
                             ShortEntry(kShortName, {kFolderAttribute, kFreeCluster}) +
                             LongEntries(name, "EVIL2      ") + ShortEntry("EVIL2      ")));
    }
    // With no long name in front, the short name itself has to be judged.
    for (const char* shortName : {"A/../../OUT", "           ", "C:OUT      "}) {
        SCOPED_TRACE(shortName);
        ExpectRefused(Adding(ShortEntry(shortName)));
    }
}

TEST(HostileVolume, BrokenChainsAndDirectoriesCountAsFailedCopies)
{
    // Linking breaks the step out of BIG's middle cluster. With first as the target the chain runs
    // first, first + 1, first and so on; with kEndOfChain it stops after two clusters of the three
    // that the size calls for.
    const std::pair<const char*, Attack> attacks[] = {
        {"a chain loops", Linking([](auto first) { return first; })},
        {"a chain ends early", Linking([](auto) { return kEndOfChain; })},
        {"a chain meets a free cluster", Linking([](auto) { return kFreeCluster; })},
        {"a chain meets a bad cluster", Linking([](auto) { return 0xFFF7; })},
        {"a chain leaves the volume", Linking([](auto) { return 63997; })},
        {"a chain crosses a directory", Linking([](auto) { return 2; })},
        {"a file has no cluster", Adding(ShortEntry(kShortName, {0, 0, 1}))},
        {"a file is larger than the volume", Adding(ShortEntry(kShortName, {0, kFreeCluster, 0xFFFFFFFF}))},
        {"a folder is the root", Adding(ShortEntry(kShortName, {kFolderAttribute, 0}))},
        {"two folders are one", Adding(ShortEntry(kShortName, {kFolderAttribute, 2}))},
        {"a directory's chain loops", [](Server& server) { server.SetFat(2, 2); }},
        {"a folder holds itself",
         [](Server& server) {
             server.Patch((kDataSector + 1) * kSector, ShortEntry(kShortName, {kFolderAttribute, 2}));
         }},
        {"a directory holds 10001 items",
         [](Server& server) {
             // Lengthens SUB's own directory, which begins at cluster 2, by a chain of ten: 100
             // leads to 101 and so on up to 109, which ends it. The 10000 entries come on top of
             // BIG, which SUB holds already.
             server.SetFat(2, kFreeCluster);
             for (std::uint32_t cluster = kFreeCluster; cluster < kFreeCluster + 10; ++cluster)
                 server.SetFat(cluster, cluster < kFreeCluster + 9 ? cluster + 1 : kEndOfChain);
             Bytes entries;
             // Counting from 10000000 keeps each number at eight digits, so it fills the name part
             // exactly and no two entries are alike.
             for (int number = 0; number < 10000; ++number)
                 entries += ShortEntry(std::to_string(10000000 + number) + "   ");
             server.Patch(SectorOfCluster(kFreeCluster) * kSector, entries);
         }},
    };
    for (const auto& [what, attack] : attacks) {
        SCOPED_TRACE(what);
        ExpectRefused(attack);
    }
    // Two root entries of one name do not displace each other: both arrive, the second with a
    // number. The added one is empty, and the other carries the server's edit.
    ExpectRefused(Adding(ShortEntry("EDITED     ")), {{"EDITED (server)", ""}, {"EDITED (server 2)", "new"}});
}

TEST(HostileVolume, APartitionedOrFormattedDiskLeavesTheFolderUntouched)
{
    const std::pair<const char*, Attack> attacks[] = {
        {"formatted",
         [](Server& server) {
             // Only the first sector of the fresh file system is copied, and notrunc keeps the
             // rest of the disk, so the boot sector alone has to give the formatting away.
             server.Run(
                 "truncate -s 2000M other; mkfs.fat -F 16 other; dd if=other of=disk count=1 conv=notrunc");
         }},
        {"wiped", [](Server& server) { server.Patch(0, Bytes(kDataSector * kSector)); }},
        {"partitioned, with the rest of the sector kept",
         [](Server& server) { server.Patch(446, Hex("00 202100 83 feffff 00080000 00783e00")); }},
    };
    for (const auto& [what, attack] : attacks) {
        SCOPED_TRACE(what);
        // Nothing may arrive, not even the edited copy, because a disk that is no longer the lent
        // volume cannot be trusted to say what the server changed.
        ExpectRefused(attack, {});
    }
}

// Only the first two entries of a sub-directory, for itself and its parent, may begin with a dot. Any other
// is an item that some drivers show, mtools among them.
TEST(HostileVolume, AShortNameThatBeginsWithADotFailsTheWriteBack)
{
    const Tree before{{"report.txt", "the report"}, {"sub/kept", "1"}};
    // The last field is what mtools shows. It also picks the place: a tree with "New Report.txt"
    // puts the entry in the root, and the other puts it in the sub-directory.
    const std::tuple<const char*, const char*, Tree> cases[] = {
        {"in the root", ".EWREP~1TXT", {{"New Report.txt", "the report"}, {"sub/kept", "1"}}},
        {"in the root", ".          ", {{"New Report.txt", "the report"}, {"sub/kept", "1"}}},
        {"in the root", "..         ", {{"New Report.txt", "the report"}, {"sub/kept", "1"}}},
        {"behind the first two of a sub-directory", ".          ", before},
        {"behind the first two of a sub-directory", "..         ", before},
    };
    for (const auto& [where, dotted, seen] : cases) {
        SCOPED_TRACE(std::string(where) + " " + dotted);
        LentFolder lent(before);
        if (seen.contains("New Report.txt")) {
            // Take removes the entry and hands it back under the dotted name, still pointing to
            // the same data. The long name is made for that dotted name too, so it counts as
            // belonging to it.
            lent.server.AddToRoot(LongEntries(u"New Report.txt", dotted) +
                                  lent.server.Take("REPORT  TXT", dotted));
        } else {
            const Bytes kept = lent.server.Take("KEPT       ", dotted);
            // Walks the directory in steps of 32 bytes, the size of an entry, to the first that
            // begins with a zero byte and so was never used. That lies behind the directory's own
            // two entries.
            std::uint32_t free = SectorOfCluster(lent.server.ClusterOf("SUB        ")) * kSector;
            while (lent.server.Peek(free, 1) != Bytes{0})
                free += 32;
            lent.server.Patch(free, LongEntries(u"kept", dotted) + kept);
        }
        // Makes sure that a server really sees the item; otherwise the refusal below would prove
        // little.
        ASSERT_EQ(Differences(lent.server.Sees(), seen), "");

        EXPECT_EQ(lent.Unmount(), kFolderFailed);
        EXPECT_TRUE(lent.Logged("its short name begins with a dot"));
        EXPECT_EQ(lent.DiffersFrom(before), "");
    }
}

// A folder that the server puts where a sub-directory's own two entries were, behind a deleted entry or a
// long name, is no dot entry but an item whose short name begins with a dot: mtools shows it by its long
// name.
TEST(HostileVolume, AFolderInThePlaceOfTheDotEntriesIsStillAnItem)
{
    const Tree before{{"sub/inner/x", "1"}};
    const std::string dotted = ".          ";
    // A first byte of 0xE5 marks an entry as deleted.
    const Bytes deleted = ShortEntry("\xE5" + std::string(10, ' '));
    // In both cases two entries of 32 bytes stand ahead, as "inner" fits into a single long-name
    // entry. They cover the directory's own two, and the folder lands at byte 64 as the third.
    const std::tuple<const char*, Bytes, Tree> cases[] = {
        {"behind deleted entries", deleted + deleted, {{"sub/", ""}}},
        {"behind a long name", deleted + LongEntries(u"inner", dotted), before},
    };
    for (const auto& [where, ahead, seen] : cases) {
        SCOPED_TRACE(where);
        LentFolder lent(before);
        const Bytes inner = lent.server.Take("INNER      ", dotted);
        lent.server.Patch(SectorOfCluster(lent.server.ClusterOf("SUB        ")) * kSector, ahead + inner);
        ASSERT_EQ(Differences(lent.server.Sees(), seen), "");

        EXPECT_EQ(lent.Unmount(), kFolderFailed);
        EXPECT_TRUE(lent.Logged("its short name begins with a dot"));
        EXPECT_EQ(lent.DiffersFrom(before), "");
    }
}

TEST(HostileVolume, ALongNameBelongsOnlyToTheShortEntryRightBehindIt)
{
    // Twenty characters take two entries of 13, stored with the end of the name first. The slice
    // taken below is the second entry, so the piece that opens the sequence is lacking.
    const Bytes twoPieces = LongEntries(u"a name of two pieces", "GAP        ");
    const Bytes deleted = ShortEntry("\xE5OLD       ");

    LentFolder lent;
    // The name for LATER is followed by OTHER, so neither may take it, and a deleted entry parts
    // CUT from its own. Stray pieces are no failure: those files arrive under their short names.
    lent.server.AddToRoot(ShortEntry("FIRST      ") + LongEntries(u"belongs to second", "SECOND     ") +
                          ShortEntry("SECOND     ") + LongEntries(u"for a later one", "LATER      ") +
                          ShortEntry("OTHER      ") + ShortEntry("LATER      ") +
                          LongEntries(u"cut off", "CUT        ") + deleted + ShortEntry("CUT        ") +
                          Slice(twoPieces, 32, 32) + ShortEntry("GAP        "));

    EXPECT_EQ(lent.Unmount(), kFolderDone);
    EXPECT_EQ(lent.DiffersFrom({{"FIRST", ""},
                                {"belongs to second", ""},
                                {"OTHER", ""},
                                {"LATER", ""},
                                {"CUT", ""},
                                {"GAP", ""}}),
              "");
}

} // namespace
