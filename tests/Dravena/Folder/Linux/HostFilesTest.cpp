// What only a Linux client has: links, permissions, names that differ in case, and a real kill.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>

#include "tests/Dravena/Folder/Forgery.h"
#include "tests/Dravena/Folder/Interruption.h"
#include "tests/Dravena/Folder/KilledLends.h"
#include "tests/Dravena/Folder/UnnamedCopies.h"
#include "tests/support/Linux/WaitingPipeEnd.h"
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

// A process that waits at the other end of a pipe that has taken a file's place goes on waiting, while the
// server reads the file and when the folder is given back.
TEST(LinuxFolder, APipeInAFilesPlaceIsNeverOpened)
{
    using Side = WaitingPipeEnd::Side;
    for (const Side side : {Side::Reader, Side::Writer}) {
        SCOPED_TRACE(side == Side::Reader ? "a reader waiting" : "a writer waiting");
        LentFolder lent(Tree{{"d/f", "1"}});
        lent.Client("rm d/f; mkfifo d/f");
        WaitingPipeEnd waiting(lent.folder / "d/f", side);
        ASSERT_TRUE(waiting.waitsInOpen());

        Bytes sector(kSector);
        EXPECT_FALSE(TFATFileSystemImage_VirtualRead(*lent.image, sector, SectorOfCluster(3)));
        lent.Unmount();
        EXPECT_FALSE(waiting.releasedByOthers());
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

// A process that lends the folder, has the server run `script`, and is killed in its write-back right
// before the first file call for which `diesAt` holds.
void DieWritingBack(LentFolder& lent, const std::string& script, const std::function<bool(FileCall)>& diesAt)
{
    const pid_t child = fork();
    if (child == 0) {
        if (lent.Mount() != kFolderDone)
            _exit(1);
        lent.server.Run(script);
        const FileCalls calls([&](FileCall call) { return !diesAt(call) || raise(SIGKILL); });
        lent.Unmount();
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

// Counts the calls of one kind.
std::function<bool(FileCall)> AtCall(FileCall kind, int number)
{
    return [=, count = 0](FileCall call) mutable { return call == kind && ++count == number; };
}

// A file that the user makes at `path`, with the number `freed` that the file system has freed and hands out
// again, if it does: the files that miss it are kept in `spare`, a folder on the same file system outside the
// lent one, which could hold only so many.
bool MakeWithInode(ino_t freed, const std::filesystem::path& path, const std::filesystem::path& spare,
                   const Bytes& contents)
{
    const std::filesystem::path trial = spare / "trial";
    for (int tries = 0; tries < 1000; ++tries) {
        WriteWholeFile(trial, contents);
        struct stat made = {};
        if (stat(trial.c_str(), &made) != 0)
            return false;
        if (made.st_ino == freed) {
            std::filesystem::rename(trial, path);
            return true;
        }
        std::filesystem::rename(trial, spare / ("kept" + std::to_string(tries)));
    }
    return false;
}

// The same where a dead write-back's copy `freed` was.
bool MakeWithFreedInode(const std::filesystem::path& freed, const std::filesystem::path& path,
                        const std::filesystem::path& spare, const std::string& contents)
{
    struct stat old = {};
    if (stat(freed.c_str(), &old) != 0)
        return false;
    // Before the number is freed, or the folder might take it.
    std::filesystem::create_directories(spare);
    std::filesystem::remove(freed);
    return MakeWithInode(old.st_ino, path, spare, Ascii(contents));
}

// On a busy machine another process may take a freed number first, so a case that needs one is tried again
// from the start, a few times at most, until it has been `handed` it.
void WithAFreedNumber(const std::function<void(bool& handed)>& trial)
{
    constexpr int kTrials = 5;
    bool handed = false;
    for (int tries = 0; tries < kTrials && !handed && !testing::Test::HasFatalFailure(); ++tries)
        trial(handed);
    if (!handed && !testing::Test::HasFatalFailure())
        FAIL() << "the file system never handed the number out again";
}

// Where the file system keeps no birth time, a copy of an image file that the user saves once the lend has
// ended may bear the image's freed number, and so the identity that its record names: it stays.
void ExpectACopyOfAnImageFileWithItsFreedNumberToStay(bool& handed)
{
    const BirthTimesUnkept unkept;
    LentFolder lent(Tree{{"a", "1"}});
    const std::filesystem::path image = lent.work / "vm0.ima";
    struct stat lent0 = {};
    ASSERT_EQ(stat(image.c_str(), &lent0), 0);
    const Bytes copy = ReadWholeFile(image);
    EXPECT_EQ(lent.Unmount(), kFolderDone);
    ASSERT_FALSE(std::filesystem::exists(image));
    if (!(handed = MakeWithInode(lent0.st_ino, image, lent.work, copy)))
        return;

    ASSERT_EQ(lent.Mount(), kFolderDone);
    EXPECT_EQ(lent.Unmount(), kFolderDone);
    ASSERT_TRUE(std::filesystem::exists(image));
    EXPECT_EQ(ReadWholeFile(image), copy);
    EXPECT_TRUE(lent.Logged("kept, as it may not be the image file of a lend that did not end"));
}

// The journal of the write-back was left; the user deleted the new a and saved a new a.tmp.
void ExpectAFileWithACopysFreedNumberToStay(bool& handed)
{
    LentFolder lent({{"a", "old"}, {"b", "1"}}, LentFolder::kNotYetMounted);
    DieWritingBack(lent, "put a new", AtCall(FileCall::Delete, 1));
    const Tree left = TreeOf(lent.folder);
    ASSERT_TRUE(left.contains(".vm0.wbk") && !left.contains("a.tmp") && left.at("a") == "new");
    if (!(handed = MakeWithFreedInode(lent.folder / "a", lent.folder / "a.tmp", lent.all / "spare", "mine")))
        return;
    const Tree mine = TreeOf(lent.folder);
    ASSERT_EQ(lent.Mount(), kFolderDone);
    EXPECT_TRUE(lent.server.Sees().contains("a.tmp"));
    EXPECT_EQ(lent.Unmount(), kFolderDone);
    Tree after = mine;
    after.erase(".vm0.wbk");
    EXPECT_EQ(lent.DiffersFrom(after), "");
}

// What a dead write-back or lend left: the next lend shows none of it, removes all that is its own, and
// nothing else; a file that bears a freed number is the user's. Both hunts for a freed number are made here,
// one after the other, as each would take the other's.
TEST(LinuxFolder, WhatADeadLendOrWriteBackLeftIsRemovedByItsIdentityAlone)
{
    WithAFreedNumber(ExpectAFileWithACopysFreedNumberToStay);
    ExpectANewFolderThatADeadWriteBackFilledToGoWhole(
        [](LentFolder& lent, const std::string& script, int rename) {
            DieWritingBack(lent, script, AtCall(FileCall::Rename, rename));
        });
    WithAFreedNumber(ExpectACopyOfAnImageFileWithItsFreedNumberToStay);
}

// A file system that keeps no modes shows those of the mount, as vfat with fmask=022 does: the journal is
// still the user's alone, as nobody else may write it.
TEST(LinuxFolder, AJournalThatOnlyTheUserMayWriteCountsWhoeverMayReadIt)
{
    LentFolder lent(kLentBefore, LentFolder::kNotYetMounted);
    DieLending(lent, true);
    std::filesystem::permissions(lent.folder / ".vm0.wbk",
                                 std::filesystem::perms::group_read | std::filesystem::perms::others_read,
                                 std::filesystem::perm_options::add);
    ExpectTheNextLendToRemoveWhatKilledOnesLeft(lent, kLentBefore, PlacesOfKilledLends(lent)[0]);
    EXPECT_FALSE(std::filesystem::exists(lent.folder / ".vm0.wbk"));
}

TEST(LinuxFolder, WhatAKilledLendLeftIsRemovedByTheNextAndNeverShown)
{
    ExpectWhatKilledLendsLeaveToBeRemovedFromAnyPlace(DieLending);
}

TEST(LinuxFolder, AKilledLendsWorkFileWithAnotherNameIsTheUsers)
{
    ExpectALinkedWorkFileToStay([](LentFolder& lent) { DieLending(lent, false); });
}

TEST(LinuxFolder, AWorkFileThatOthersCouldHaveWrittenIsNeverTakenForALeftover)
{
    LentFolder lent(kLentBefore, LentFolder::kNotYetMounted);
    DieLending(lent, true);
    for (const std::filesystem::path& file : {lent.work / "vm0.ima", lent.folder / ".vm0.wbk"})
        std::filesystem::permissions(file, std::filesystem::perms::others_write,
                                     std::filesystem::perm_options::add);
    ExpectTheNextLendToTakeNothingForALeftover(lent);
}

// A journal of this user's that lets nobody else change it, and names its own identity: still it leads the
// sweep nowhere but into the lent folder, and counts for no other file than itself.
TEST(LinuxFolder, AJournalCountsOnlyForItselfAndOnlyWithinTheLentFolder)
{
    struct Forgery {
        const char* name;
        std::vector<std::string> way;
        bool ownIdentity;
        bool removes;
    };
    const Forgery forgeries[] = {
        {"its own", {"x.tmp"}, true, true},
        {"out of the folder", {"..", "outside", "x.tmp"}, true, false},
        {"another file's identity", {"x.tmp"}, false, false},
    };
    for (const Forgery& forgery : forgeries) {
        SCOPED_TRACE(forgery.name);
        LentFolder lent({{"x.tmp", "1"}, {"../outside/x.tmp", "2"}, {"y", "3"}}, LentFolder::kNotYetMounted);
        const std::filesystem::path named =
            forgery.way.size() == 1 ? lent.folder / "x.tmp" : lent.all / "outside/x.tmp";
        const std::filesystem::path journal = lent.folder / ".vm0.wbk";
        WriteWholeFile(journal, {});
        std::filesystem::permissions(journal, std::filesystem::perms::owner_read |
                                                  std::filesystem::perms::owner_write);
        const Bytes own = IdentityOf(forgery.ownIdentity ? journal : lent.folder / "y");
        WriteWholeFile(journal, Journal(own, {{IdentityOf(named), forgery.way}}));
        const Tree before = TreeOf(lent.folder);

        ASSERT_EQ(lent.Mount(), kFolderDone);
        EXPECT_EQ(lent.Unmount(), kFolderDone);
        EXPECT_EQ(TreeOf(lent.all / "outside"), (Tree{{"x.tmp", "2"}}));
        EXPECT_EQ(lent.DiffersFrom(forgery.removes ? Tree{{"y", "3"}} : before), "");
    }
}

// Kills a write-back before each call that changes the disk, one after the other, until one lives to its
// end; `lend` makes the lent folder whose server has done its part. What the volume shows at the write-back
// is `shown`, and what the folder holds then its own.
template <typename Lend>
void KillBeforeEachChange(Lend lend, const Tree& shown)
{
    int fatal = 0;
    for (; !testing::Test::HasFailure(); ++fatal) {
        SCOPED_TRACE(fatal);
        const auto lent = lend();
        ASSERT_EQ(Differences(lent->server.Sees(), shown), "");
        const Tree atWriteBack = TreeOf(lent->folder);
        const pid_t child = fork();
        if (child == 0) {
            int step = 0;
            const FileCalls calls(
                [&](FileCall call) { return !Changes(call) || step++ != fatal || raise(SIGKILL); });
            _exit(lent->Unmount() == kFolderDone ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(TEMP_FAILURE_RETRY(waitpid(child, &status, 0)), child);
        // This process's own lend of the folder goes as the killed one would have gone.
        lent->image.reset();
        ExpectEveryContentKeptAndNothingElseDeleted(*lent, shown, atWriteBack);
        if (!WIFSIGNALED(status)) {
            EXPECT_EQ(WEXITSTATUS(status), 0);
            break;
        }
        EXPECT_EQ(WTERMSIG(status), SIGKILL);
    }
    EXPECT_GT(fatal, 5);
}

TEST(LinuxFolder, AWriteBackKilledAtAnyStepKeepsEveryContentAndTheNextLendDeletesNothingElse)
{
    for (const UnnamedCopy& row : kUnnamedCopies) {
        if (HasFailure())
            return;
        SCOPED_TRACE(row.way);
        KillBeforeEachChange(
            [&] {
                auto lent = std::make_unique<LentFolder>(row.before);
                PrepareUnnamedCopy(*lent, row);
                return lent;
            },
            row.shown);
    }
    if (HasFailure())
        return;
    SCOPED_TRACE("every kind of step");
    KillBeforeEachChange([] { return std::make_unique<BusyFolder>(); }, BusyFolder::after);
}

} // namespace
