// What a sweep of a later lend may take for its own: only what a lend made, whatever the server names.
#include <gmock/gmock.h>

#include "tests/Dravena/Folder/FileCalls.h"
#include "tests/Dravena/Folder/Forgery.h"

namespace {

TEST(Leftovers, NoItemOfTheServersGetsTheNameOfAWorkFile)
{
    const std::pair<const char*, const char*> names[] = {
        {".vm1.wbk", ".vm1 (server).wbk"}, {".VM2.WBK.3", ".VM2.WBK (server).3"},
        {"vm7.ima", "vm7 (server).ima"},   {"VM7.IMA.2", "VM7.IMA (server).2"},
        {"Img0.dat", "Img0 (server).dat"}, {"vm3.ima/x", "vm3.ima (server)/x"},
    };
    LentFolder lent(Tree{{"a", "1"}});
    Tree after{{"a", "1"}};
    std::string script = "mmd v:vm3.ima;";
    for (const auto& [name, beside] : names) {
        script += " put " + std::string(name) + " " + std::string(name).substr(0, 3) + ";";
        after[beside] = std::string(name).substr(0, 3);
    }
    lent.server.Run(script);

    EXPECT_EQ(lent.Unmount(), kFolderDone);
    EXPECT_EQ(lent.DiffersFrom(after), "");
    EXPECT_TRUE(lent.Logged("not given the name of a work file"));
}

// The user's files, a dot-file that the server never saw, and one outside the lent folder; and what each
// attacker leaves there, under a name that is not the one that it chose.
TEST(Leftovers, NoFileThatTheServerWroteIsTakenForAWorkFile)
{
    const Tree mine{{"a", "1"}, {".notes", "secret"}, {"../outside/precious", "p"}};
    struct Attack {
        const char* name;
        std::function<Bytes(const LentFolder&)> forge;
        const char* storedAs;
    };
    const Attack attacks[] = {
        {".vm1.wbk",
         [](const LentFolder& lent) {
             const Bytes notes = IdentityOf(lent.folder / ".notes");
             return Journal(notes, {{notes, {".notes"}}});
         },
         ".vm1 (server).wbk"},
        {"vm7.ima",
         [](const LentFolder& lent) {
             const Bytes precious = IdentityOf(lent.all / "outside/precious");
             return ImageWithRecord(precious, "../outside/precious", precious, IdentityOf(lent.folder));
         },
         "vm7 (server).ima"},
        {"vm8.ima",
         [](const LentFolder& lent) {
             const Bytes a = IdentityOf(lent.folder / "a");
             return ImageWithRecord(a, "a", a, IdentityOf(lent.folder));
         },
         "vm8 (server).ima"},
    };
    for (const Attack& attack : attacks) {
        SCOPED_TRACE(attack.name);
        LentFolder lent(mine);
        const Bytes forged = attack.forge(lent);
        ServerWrites(lent, attack.name, forged);
        // The server's file arrives private, as it would under this mask, on a FAT mount, or when the
        // server gives it the first cluster of a private file.
        {
            const NewFilesArePrivate mask;
            EXPECT_EQ(lent.Unmount(), kFolderDone);
        }

        // Both sweeps of the next lend, from the lent folder itself.
        std::filesystem::current_path(lent.folder);
        ASSERT_EQ(lent.Mount(), kFolderDone);
        EXPECT_EQ(lent.Unmount(), kFolderDone);
        Tree after = mine, now = TreeOf(lent.folder);
        after.erase("../outside/precious");
        now.erase(attack.storedAs);
        EXPECT_EQ(Differences(now, after), "");
        EXPECT_EQ(ReadWholeFile(lent.folder / attack.storedAs), forged);
        EXPECT_EQ(TreeOf(lent.all / "outside"), (Tree{{"precious", "p"}}));
        EXPECT_FALSE(lent.Logged("did not end"));
    }
}

// The user may keep the volume of a lend by copying its image file, even into the folder.
TEST(Leftovers, ACopyOfAnImageFileIsTheUsersOwn)
{
    LentFolder lent(Tree{{"a", "1"}});
    lent.Client("cp ../work/vm0.ima vm0.ima");
    const Tree copied = TreeOf(lent.folder);
    EXPECT_EQ(lent.Unmount(), kFolderDone);

    std::filesystem::current_path(lent.folder);
    ASSERT_EQ(lent.Mount(), kFolderDone);
    EXPECT_EQ(lent.server.Sees(), copied);
    EXPECT_EQ(lent.Unmount(), kFolderDone);
    EXPECT_EQ(lent.DiffersFrom(copied), "");
    EXPECT_FALSE(lent.Logged("did not end"));
}

// Whoever may rename beside the work files of a live lend may put another file under their names: the lend
// deletes what it made, and no other file.
TEST(Leftovers, ALendDeletesNoFileThatTookTheNameOfItsWorkFile)
{
    LentFolder lent(Tree{{"a", "1"}});
    lent.Client(
        "cd ../work; mv vm0.ima ../image; mv Img0.dat ../index; printf mine >vm0.ima; printf also >Img0.dat");
    EXPECT_EQ(lent.Unmount(), kFolderDone);
    EXPECT_EQ(Differences(TreeOf(lent.work), {{"vm0.ima", "mine"}, {"Img0.dat", "also"}}), "");
    EXPECT_TRUE(lent.Logged("kept, as it is no longer the work file that this lend made: vm0.ima"));
    EXPECT_TRUE(lent.Logged("kept, as it is no longer the work file that this lend made: Img0.dat"));
}

// Whoever may rename in the lent folder puts a journal of theirs under its name for the moment that the sweep
// opens it, and a private file of the user's there for every other look, which the forged journal names as
// its own: its notes are not obeyed, and neither that file nor what they name is deleted.
TEST(Leftovers, AJournalSwappedInForItsOpenIsNotObeyed)
{
    LentFolder lent({{"sub/precious", "p"}, {"b", "1"}}, LentFolder::kNotYetMounted);
    const std::filesystem::path journal = lent.folder / ".vm0.wbk", forged = lent.folder / "forged",
                                aside = lent.folder / "aside";
    {
        const auto root = HostFolder::Open(lent.folder.c_str());
        ASSERT_TRUE(root.done());
        ASSERT_TRUE(root.value.MakeFile(HostText(".vm0.wbk"), Main_OwnerOnly()).done());
    }
    WriteWholeFile(forged, Journal(IdentityOf(journal),
                                   {{IdentityOf(lent.folder / "sub/precious"), {"sub", "precious"}}}));
    const Tree before = TreeOf(lent.folder);

    int swaps = 0;
    const AroundReads swap([&](const std::filesystem::path& name, bool opened) {
        if (name.filename() != ".vm0.wbk" || swaps == 2)
            return;
        ++swaps;
        std::filesystem::rename(journal, opened ? forged : aside);
        std::filesystem::rename(opened ? aside : forged, journal);
    });
    ASSERT_EQ(lent.Mount(), kFolderDone);
    EXPECT_EQ(swaps, 2);
    EXPECT_EQ(lent.Unmount(), kFolderDone);
    EXPECT_EQ(lent.DiffersFrom(before), "");
    EXPECT_FALSE(lent.Logged("did not end"));
}

} // namespace
