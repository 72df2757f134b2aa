// What only a Linux client has: links, permissions, names that differ in case, and a real kill.
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>

#include "tests/Dravena/Folder/Interruption.h"
#include "tests/Dravena/Folder/KilledLends.h"
#include "tests/support/OrdinaryUser.h"

namespace {

TEST(LinuxFolder, EntriesHaveLongNamesOfBytesAndFixedStamps)
{
    LentFolder lent({{"café", "12345"}, {"d/readme.txt", ""}, {"d/My Document.docx", ""}});

    const std::uint32_t entry = lent.server.EntryOf("CAF__~1    ");
    EXPECT_EQ(lent.server.Peek(entry - 32, 64),
              LongEntries(u"caf\u00C3\u00A9", "CAF__~1    ") + Ascii("CAF__~1    ") +
                  Hex("00 00 00 5778 213a 2989 0000 6680 7e11 0300 05000000"));
    EXPECT_EQ(lent.server.Peek(lent.server.EntryOf("README  TXT") - 32, 14),
              Hex("41 7200 6500 6100 6400 6d00 0f 00 73"));
    EXPECT_NO_THROW(lent.server.EntryOf("MYDOCU~1DOC"));
}

TEST(LinuxFolder, WhatCannotBeShownIsLeftOutLoggedAndKept)
{
    LentFolder lent({{"shown", "1"},
                     {"twins/twin", "2"},
                     {"twins/TWIN", "2"},
                     {"what?", "3"},
                     {"back\\slash", "4"},
                     {"dot.", "5"},
                     {"secret", "6"},
                     {"locked/x", "7"},
                     {".hidden", "8"}},
                    LentFolder::kNotYetMounted);
    lent.Client("ln -s shown link; mkfifo pipe");
    Tree left = TreeOf(lent.folder);
    lent.Client("chmod 0 secret locked");
    {
        const OrdinaryUser user;
        ASSERT_EQ(lent.Mount(), kFolderDone);
    }
    lent.Client("chmod 700 secret locked");

    const Tree seen = lent.server.Sees();
    const std::string twin = seen.contains("twins/twin") ? "twins/twin" : "twins/TWIN";
    EXPECT_EQ(Differences(seen, {{"shown", "1"}, {twin, "2"}}), "");
    for (const char* name :
         {"only in case", "what?", "back\\slash", "dot.", "secret", "locked", "link", "pipe"})
        EXPECT_TRUE(lent.Logged(name)) << name;

    lent.server.Run("mdel v:shown; mdeltree v:twins");
    EXPECT_EQ(lent.Unmount(), kFolderDone);
    left.erase("shown");
    left.erase(twin);
    EXPECT_EQ(lent.DiffersFrom(left), "");
}

TEST(LinuxFolder, HiddenFilesCountTowardsTheLimits)
{
    LentFolder lent({}, LentFolder::kNotYetMounted);
    lent.Client("truncate -s 2G .big");
    EXPECT_EQ(lent.Mount(), kFolderTooLarge);
}

TEST(LinuxFolder, NoLinkIsFollowed)
{
    LentFolder lent({{"dir/x", "1"}, {"dir/y", "2"}, {"file", "3"}}, LentFolder::kNotYetMounted);
    const Tree outside{{"x", "outside"}, {"y", "outside"}};
    Plant(lent.all.path(), {{"outside/x", "outside"}, {"outside/y", "outside"}});
    lent.Client(
        "ln -s ../outside link; ln -s ../outside/new new.tmp; ln -s ../outside/image ../work/vm0.ima");
    ASSERT_EQ(lent.Mount(), kFolderDone);
    lent.server.Run("mmd v:link; put link/x a; put new b; put dir/x c; put file d; mdel v:dir/y");
    lent.Client("rm -r dir file; ln -s ../outside dir; ln -s ../outside/x file");

    EXPECT_EQ(lent.Unmount(), kFolderDone);
    EXPECT_EQ(TreeOf(lent.all / "outside"), outside);
    EXPECT_EQ(lent.DiffersFrom({{"link", "-> ../outside"},
                                {"new.tmp", "-> ../outside/new"},
                                {"dir", "-> ../outside"},
                                {"file", "-> ../outside/x"},
                                {"link (server)/x", "a"},
                                {"new", "b"},
                                {"dir (server)/x", "c"},
                                {"file (server)", "d"}}),
              "");
}

TEST(LinuxFolder, NothingIsServedFromWhatHasTakenAFilesPlace)
{
    for (const char* change :
         {"rm d/f; ln -s ../../outside/f d/f", "rm -r d; ln -s ../outside d", "rm d/f; mkfifo d/f"}) {
        LentFolder lent({{"d/f", "1"}, {"../outside/f", "2"}});
        lent.Client(change);
        Bytes sector(kSector);
        EXPECT_FALSE(TFATFileSystemImage_VirtualRead(*lent.image, sector, SectorOfCluster(3))) << change;
    }
}

TEST(LinuxFolder, PermissionsOutlastReplacingAndMoving)
{
    LentFolder lent(
        {{"script", "1"}, {"setuid", "2"}, {"private/key", "3"}, {"shared/doc", "4"}, {"linked", "5"}},
        LentFolder::kNotYetMounted);
    lent.Client(
        "chmod 751 script; chmod 4755 setuid; chmod 700 private; chmod 400 private/key; chmod 775 shared; "
        "chmod 664 linked; ln linked too");
    ASSERT_EQ(lent.Mount(), kFolderDone);
    EXPECT_EQ(lent.Client("stat -c %a ../work/*").output, "600\n600\n");

    lent.server.Run(
        "put script a; put setuid b; move private Moved; move shared Common; put linked c; put too d");
    // The process's mask takes nothing from what a moved folder had.
    const mode_t mask = umask(022);
    EXPECT_EQ(lent.Unmount(), kFolderDone);
    umask(mask);
    EXPECT_EQ(lent.Client("stat -c '%n %a' * Moved/*").output,
              "Common 775\nMoved 700\nlinked 664\nscript 751\nsetuid 755\ntoo 664\nMoved/key 400\n");
}

TEST(LinuxFolder, AnAccessListOutlastsReplacing)
{
    constexpr char kName[] = "system.posix_acl_access";
    // A version, then tag, rights and identity for the owner, one named user, the group, the mask and others.
    const Bytes list = Le32(2) + Hex("0100 0600 ffffffff  0200 0400") + Le32(getuid()) +
                       Hex("0400 0000 ffffffff  1000 0400 ffffffff  2000 0000 ffffffff");
    LentFolder lent({{"shared", "1"}}, LentFolder::kNotYetMounted);
    const std::string path = lent.folder / "shared";
    ASSERT_EQ(setxattr(path.c_str(), kName, list.data(), list.size(), 0), 0);
    ASSERT_EQ(lent.Mount(), kFolderDone);

    lent.server.Run("put shared 2");
    EXPECT_EQ(lent.Unmount(), kFolderDone);
    EXPECT_EQ(lent.DiffersFrom({{"shared", "2"}}), "");
    Bytes kept(list.size());
    getxattr(path.c_str(), kName, kept.data(), kept.size());
    EXPECT_EQ(kept, list);
}

TEST(LinuxFolder, AFolderThatCannotBeEnteredFailsTheMountOrTheWriteBack)
{
    LentFolder lent({{"old", "1"}, {"d/x", "2"}}, LentFolder::kNotYetMounted);
    const auto whileClosed = [&](const std::filesystem::path& folder, auto step) {
        permissions(folder, std::filesystem::perms::none);
        const OrdinaryUser user;
        const int result = step();
        permissions(folder, std::filesystem::perms::owner_all);
        return result;
    };
    EXPECT_EQ(whileClosed(lent.folder, [&] { return lent.Mount(); }), kFolderFailed);

    ASSERT_EQ(lent.Mount(), kFolderDone);
    lent.server.Run("mdel v:old; put d/x 3");
    EXPECT_EQ(whileClosed(lent.folder / "d", [&] { return lent.Unmount(); }), kFolderFailed);
    EXPECT_EQ(lent.DiffersFrom({{"old", "1"}, {"d/x", "2"}}), "");
}

// Without a journal of its copies, a write-back that is cut short would leave them for good.
TEST(LinuxFolder, AFolderThatCannotTakeTheJournalKeepsTheServersFilesBeside)
{
    LentFolder lent(Tree{{"d/x", "1"}});
    lent.server.Run("put d/x 2");
    std::filesystem::permissions(lent.folder,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    int result = 0;
    {
        const OrdinaryUser user;
        result = lent.Unmount();
    }
    std::filesystem::permissions(lent.folder, std::filesystem::perms::owner_all);
    EXPECT_EQ(result, kFolderFailed);
    EXPECT_EQ(lent.DiffersFrom({{"d/x", "1"}, {"d/x (server)", "2"}}), "");
    EXPECT_TRUE(lent.Logged("no journal of its copies can be kept"));
}

TEST(LinuxFolder, ALookalikeInThePlaceOfALinkedFileIsStillTheClients)
{
    LentFolder lent({{"a", "old"}, {"b", ""}}, LentFolder::kNotYetMounted);
    lent.Client("ln a ../was");
    ASSERT_EQ(lent.Mount(), kFolderDone);
    lent.server.Run("mdel v:a");
    lent.Client("sleep 0.02; rm a; printf new >a; touch -r ../was a");
    EXPECT_EQ(lent.Unmount(), kFolderDone);
    EXPECT_EQ(lent.DiffersFrom({{"a", "new"}, {"b", ""}}), "");
}

TEST(LinuxFolder, AnEditThatRestoresSizeAndTimeIsStillTheClients)
{
    LentFolder lent({{"a", "old"}, {"b", ""}});
    lent.server.Run("mdel v:a");
    lent.Client("cp -p a ../was; sleep 0.02; printf new >a; touch -r ../was a");
    EXPECT_EQ(lent.Unmount(), kFolderDone);
    EXPECT_EQ(lent.DiffersFrom({{"a", "new"}, {"b", ""}}), "");
}

TEST(LinuxFolder, FilesStampedAfter2038AreLentAndWrittenBack)
{
    const Tree before{{"late", "1"}, {"later/x", "2"}}, after{{"late", "3"}, {"later/x", "4"}};
    LentFolder lent(before, LentFolder::kNotYetMounted);
    lent.Client("touch -d 2040-02-29T12:00:00Z late later later/x");
    ASSERT_EQ(lent.Mount(), kFolderDone);
    EXPECT_EQ(Differences(lent.server.Sees(), before), "");

    lent.server.Run("put late 3; put later/x 4");
    EXPECT_EQ(lent.Unmount(), kFolderDone);
    EXPECT_EQ(lent.DiffersFrom(after), "");
}

TEST(LinuxFolder, AFolderThatCannotBeSyncedFailsTheWriteBackUnlessItsFileSystemNeverCan)
{
    const std::tuple<int, int, Tree> cases[] = {
        {EINVAL, kFolderDone, {{"a", "new"}}},
        {ENOTSUP, kFolderDone, {{"a", "new"}}},
        {EIO, kFolderFailed, {{"a", "old"}, {"a (server)", "new"}}},
    };
    for (const auto& [error, result, after] : cases) {
        SCOPED_TRACE(error);
        LentFolder lent(Tree{{"a", "old"}});
        lent.server.Run("put a new");
        bool asked = false;
        const FileCalls refusal(
            [&](FileCall call) { return call != FileCall::SyncFolder || !(asked = true); }, error);
        EXPECT_EQ(lent.Unmount(), result);
        EXPECT_TRUE(asked);
        EXPECT_EQ(lent.DiffersFrom(after), "");
        EXPECT_EQ(lent.Logged("cannot be synced"), result == kFolderFailed);
    }
}

// A process that lends the folder, has the server change two files, and is killed while they are lent
// or in the middle of the second copy of its write-back. `whileAlive` runs while it is stopped there.
void DieLending(LentFolder& lent, bool inWriteBack, const std::function<void()>& whileAlive = {})
{
    const pid_t child = fork();
    if (child == 0) {
        if (lent.Mount() != kFolderDone)
            _exit(1);
        lent.server.Run("put a new; poke big 0 NEW");
        const KillPoint kill([] { raise(SIGSTOP); });
        if (!inWriteBack)
            raise(SIGSTOP);
        lent.Unmount();
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
    if (WIFSTOPPED(status) && whileAlive)
        whileAlive();
    kill(child, SIGKILL);
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

TEST(LinuxFolder, WhatAKilledLendLeftIsRemovedByTheNextAndNeverShown)
{
    ExpectWhatKilledLendsLeaveToBeRemovedFromAnyPlace(DieLending);
}

TEST(LinuxFolder, AWorkFileThatOthersCouldHaveWrittenIsNeverTakenForALeftover)
{
    LentFolder lent(kLentBefore, LentFolder::kNotYetMounted);
    DieLending(lent, true);
    for (const std::filesystem::path& file : {lent.work / "vm0.ima", lent.folder / ".vm0.wbk"})
        std::filesystem::permissions(file, std::filesystem::perms::others_write,
                                     std::filesystem::perm_options::add);
    const Tree work = TreeOf(lent.work), folder = TreeOf(lent.folder);
    ASSERT_TRUE(folder.contains("big.tmp"));

    ASSERT_EQ(lent.Mount(), kFolderDone);
    EXPECT_EQ(lent.Unmount(), kFolderDone);
    EXPECT_EQ(Differences(TreeOf(lent.work), work), "");
    EXPECT_EQ(lent.DiffersFrom(folder), "");
    EXPECT_FALSE(lent.Logged("did not end"));
}

// A journal that names an item by a way out of the lent folder is not one that a write-back wrote.
TEST(LinuxFolder, AJournalLeadsTheSweepNowhereButIntoTheLentFolder)
{
    const std::vector<std::vector<std::string>> ways = {{"x.tmp"}, {"..", "outside", "x.tmp"}};
    for (const auto& way : ways) {
        SCOPED_TRACE(way.size());
        LentFolder lent({{"x.tmp", "1"}, {"../outside/x.tmp", "2"}}, LentFolder::kNotYetMounted);
        struct stat noted = {};
        const std::filesystem::path named =
            way.size() == 1 ? lent.folder / "x.tmp" : lent.all / "outside/x.tmp";
        ASSERT_EQ(stat(named.c_str(), &noted), 0);

        Bytes note = Le32(static_cast<std::uint32_t>(noted.st_dev)) + Le32(noted.st_dev >> 32) +
                     Le32(static_cast<std::uint32_t>(noted.st_ino)) + Le32(noted.st_ino >> 32) +
                     Le32(static_cast<std::uint32_t>(way.size()));
        for (const std::string& name : way)
            note = note + Le32(static_cast<std::uint32_t>(name.size())) + Ascii(name);
        const std::filesystem::path journal = lent.folder / ".vm0.wbk";
        WriteWholeFile(journal,
                       Ascii("Write-back notes") + Le32(static_cast<std::uint32_t>(note.size())) + note);
        std::filesystem::permissions(journal, std::filesystem::perms::owner_read |
                                                  std::filesystem::perms::owner_write);

        const Tree before = TreeOf(lent.folder);

        ASSERT_EQ(lent.Mount(), kFolderDone);
        EXPECT_EQ(lent.Unmount(), kFolderDone);
        EXPECT_EQ(TreeOf(lent.all / "outside"), (Tree{{"x.tmp", "2"}}));
        EXPECT_EQ(lent.DiffersFrom(way.size() == 1 ? Tree{} : before), "");
    }
}

TEST(LinuxFolder, AProcessKilledAtAnyStepLeavesEveryFileWhole)
{
    int fatal = 0;
    for (; !HasFailure(); ++fatal) {
        SCOPED_TRACE(fatal);
        BusyFolder lent;
        const pid_t child = fork();
        if (child == 0) {
            int step = 0;
            const FileCalls calls(
                [&](FileCall call) { return !Changes(call) || step++ != fatal || raise(SIGKILL); });
            _exit(lent.Unmount() == kFolderDone ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        lent.ExpectEveryFileWhole();
        if (!WIFSIGNALED(status)) {
            EXPECT_EQ(lent.DiffersFrom(lent.after), "");
            break;
        }
        EXPECT_EQ(WTERMSIG(status), SIGKILL);
    }
    EXPECT_GT(fatal, 25);
}

} // namespace
