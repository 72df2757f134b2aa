// What only a Windows client has: attributes, real times, a code page and files that are locked.
#include <gmock/gmock.h>
#include <windows.h>

#include <aclapi.h>

#include <functional>
#include <string_view>

#include "Core/mfapi/HostFiles.h"
#include "tests/Dravena/Folder/FileCalls.h"
#include "tests/Dravena/Folder/KilledLends.h"
#include "tests/Dravena/Folder/LentFolder.h"
#include "tests/Dravena/Folder/UnnamedCopies.h"

namespace {

TEST(WindowsFolder, EntriesCarryAttributesAndLocalTimes)
{
    LentFolder lent({{"readme.txt", "12345"}, {"Mixed.txt", ""}}, LentFolder::kNotYetMounted);
    const std::filesystem::path file = lent.folder / "readme.txt";
    const SYSTEMTIME parts{2021, 3, 0, 4, 5, 6, 9};
    FILETIME local, universal;
    ASSERT_TRUE(SystemTimeToFileTime(&parts, &local) && LocalFileTimeToFileTime(&local, &universal));
    {
        const ImageFile opened = ImageFile::Open(file.c_str(), ImageFile::Access::ReadWrite);
        ASSERT_TRUE(SetFileTime(reinterpret_cast<HANDLE>(opened.handle()), nullptr, nullptr, &universal));
    }
    ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE));
    ASSERT_EQ(lent.Mount(), kFolderDone);

    const std::uint32_t entry = lent.server.EntryOf("README  TXT");
    EXPECT_EQ(lent.server.Peek(entry + kEntryAttributes, 2), Hex("01 18"));
    EXPECT_EQ(lent.server.Peek(entry + kEntryWriteTime, 10), Hex("c428 6452 0200 05000000"));
    // Only the name in mixed case needs a long-name entry.
    EXPECT_EQ(lent.server.Peek(kRootSector * kSector + 3 * 32, 1), Hex("00"));
}

TEST(WindowsFolder, TimesBeyondTheYearsOfFatTakeTheNearestStamp)
{
    const Bytes first = Hex("2100 0000 2100"), last = Hex("9fff 7dbf 9fff");
    const std::tuple<const char*, const char*, Bytes> cases[] = {
        {"ONE", "1902-01-01 00:00:00", first},   {"TWO", "@0", first},
        {"THREE", "1979-12-31 23:59:59", first}, {"FOUR", "1980-01-01 00:00:01", first},
        {"FIVE", "2107-12-31 23:59:59", last},   {"SIX", "2108-01-01 00:00:00", last},
        {"SEVEN", "2400-06-01 12:00:00", last},
    };
    LentFolder lent({}, LentFolder::kNotYetMounted);
    for (const auto& [name, time, stamp] : cases)
        lent.Client("touch -d '" + std::string(time) + "' " + name);
    ASSERT_EQ(lent.Mount(), kFolderDone);

    for (const auto& [name, time, stamp] : cases) {
        SCOPED_TRACE(time);
        const std::uint32_t entry = lent.server.EntryOf((name + std::string(11, ' ')).substr(0, 11));
        EXPECT_EQ(lent.server.Peek(entry + kEntryAccessDate, 2) +
                      lent.server.Peek(entry + kEntryWriteTime, 4),
                  stamp);
    }

    // No file system keeps such times, but a FILETIME may hold them.
    FileInfo impossible;
    impossible.Created = impossible.Accessed = impossible.Written = -1;
    const DirMemBuf entry = Main_TFATFileSystem_DirGetFromWin32(impossible, u"X", ShortNameField{});
    EXPECT_EQ(
        std::tie(entry.CrtDate, entry.CrtTime, entry.WrtDate, entry.WrtTime, entry.LstAccDate),
        std::tuple(DirDate{1, 1, 1980}, DirTime{}, DirDate{1, 1, 1980}, DirTime{}, DirDate{1, 1, 1980}));
}

TEST(WindowsFolder, ReadOnlyFilesAreReplacedAndDeletedLikeOthers)
{
    LentFolder lent({{"edited", "1"}, {"deleted", "2"}}, LentFolder::kNotYetMounted);
    lent.Client("chmod a-w *");
    ASSERT_EQ(lent.Mount(), kFolderDone);
    lent.server.Run("mattrib -r 'v:*'; put edited 3; mdel v:deleted");

    // The new copy is read-only from the start, and still goes through the system's own flush, as the
    // journal of the write-back does before it and before it replaces a file.
    int syncs = 0;
    const FileCalls counted([&](FileCall call) { return syncs += call == FileCall::Sync, true; });
    const RealSyncs real;
    EXPECT_EQ(lent.Unmount(), kFolderDone);
    EXPECT_EQ(syncs, 3);
    EXPECT_EQ(lent.DiffersFrom({{"edited", "3"}}), "");
    EXPECT_TRUE(GetFileAttributesW((lent.folder / "edited").c_str()) & FILE_ATTRIBUTE_READONLY);
}

TEST(WindowsFolder, AttributesThatTheServerAloneChangedAreApplied)
{
    LentFolder lent({{"a", "1"}, {"b", "2"}}, LentFolder::kNotYetMounted);
    const std::filesystem::path a = lent.folder / "a", b = lent.folder / "b";
    ASSERT_TRUE(SetFileAttributesW(b.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
    ASSERT_EQ(lent.Mount(), kFolderDone);
    lent.server.Run("mattrib +r +s v:a; mattrib -h v:b");

    EXPECT_EQ(lent.Unmount(), kFolderDone);
    EXPECT_EQ(lent.DiffersFrom({{"a", "1"}, {"b", "2"}}), "");
    constexpr DWORD kCarried = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    EXPECT_EQ(GetFileAttributesW(a.c_str()) & kCarried,
              DWORD{FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM});
    EXPECT_EQ(GetFileAttributesW(b.c_str()) & (kCarried | FILE_ATTRIBUTE_ARCHIVE),
              DWORD{FILE_ATTRIBUTE_ARCHIVE});
    SetFileAttributesW(a.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(WindowsFolder, WhatCannotBeShownIsLeftOutLoggedAndKept)
{
    const Tree kept{{"d/locked", "2"}, {"../outside/x", "3"}};
    LentFolder lent(kept, LentFolder::kNotYetMounted);
    lent.Client("printf 4 >d/shown; ln -s ../../outside d/link");
    const HANDLE lock =
        CreateFileW((lent.folder / "d/locked").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_EQ(lent.Mount(), kFolderDone);
    CloseHandle(lock);

    EXPECT_EQ(Differences(lent.server.Sees(), {{"d/shown", "4"}}), "");
    EXPECT_TRUE(lent.Logged("locked") && lent.Logged("link"));

    lent.server.Run("mdel v:d/shown; put d/LOCKED 5; mmd v:d/link; put d/link/x 6");
    EXPECT_EQ(lent.Unmount(), kFolderDone);
    EXPECT_EQ(lent.Client("grep -r . d ../outside | sort").output,
              "../outside/x:3\nd/LOCKED (server):5\nd/link (server)/x:6\nd/locked:2\n");
}

TEST(WindowsFolder, AFileThatIsInUseStopsTheReplacing)
{
    LentFolder lent({{"open", "1"}, {"deleted", "2"}});
    lent.server.Run("put open 3; mdel v:deleted");
    const ImageFile inUse = ImageFile::Open((lent.folder / "open").c_str(), ImageFile::Access::Read);

    EXPECT_EQ(lent.Unmount(), kFolderFailed);
    EXPECT_EQ(lent.DiffersFrom({{"open", "1"}, {"deleted", "2"}, {"open (server)", "3"}}), "");
}

// A network path has no drive whose root could be asked for the free space. Nor has this form of a local one.
TEST(WindowsFolder, ThePathNeedNotBeginWithADriveLetter)
{
    LentFolder lent({}, LentFolder::kNotYetMounted);
    ASSERT_EQ(Folder_CreateImageFromPath(0, (LR"(\\?\)" + lent.folder.wstring() + L'\\').c_str(), lent.image),
              kFolderDone);
    lent.server.Run("put new 1");
    EXPECT_EQ(lent.Unmount(), kFolderDone);
    EXPECT_EQ(lent.DiffersFrom({{"new", "1"}}), "");
}

// A process that lends the folder from the current directory, has the server change two files, and is
// killed by the test while they are lent or in the middle of the second copy of its write-back; or has the
// server run another script, and is killed right before a rename of its write-back. It is this program
// again, run for this one test, which plays the child when kChildRole names what to do.
constexpr wchar_t kChildRole[] = L"KILLED_LEND";
constexpr wchar_t kChildScript[] = L"KILLED_LEND_SCRIPT";
constexpr char kKilledLendTest[] = "WindowsFolder.WhatAKilledLendLeftIsRemovedByTheNextAndNeverShown";
constexpr UINT kKilled = 137;
constexpr std::string_view kChangesTwoFiles = "put a new; poke big 0 NEW";

struct Handle {
    HANDLE value;
    ~Handle() { CloseHandle(value); }
};

std::wstring Variable(const wchar_t* name)
{
    const DWORD length = GetEnvironmentVariableW(name, nullptr, 0);
    std::wstring value(length, L'\0');
    value.resize(length == 0 ? 0 : GetEnvironmentVariableW(name, value.data(), length));
    return value;
}

// When to die: "0" while lent, "1" in the copy of big, "R" and the number of a rename, or "C", a row of
// kUnnamedCopies, "," and the number of a call that changes the disk, from 0. Never returns: the test ends
// the process, or it ends by itself once its write-back is over, with 0 where that succeeded.
void LendUntilKilled(const std::wstring& role)
{
    const size_t first = role.find(L'|'), second = role.find(L'|', first + 1);
    const std::wstring when = role.substr(0, first);
    const std::filesystem::path folder = role.substr(first + 1, second - first - 1);
    const HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, role.substr(second + 1).c_str());
    const std::filesystem::path work = std::filesystem::current_path();
    LentFolder lent({}, LentFolder::kNotYetMounted);
    std::filesystem::current_path(work);
    if (ready == nullptr || Folder_CreateImageFromPath(0, folder.c_str(), lent.image) != kFolderDone)
        ExitProcess(1);
    const std::wstring script = Variable(kChildScript);
    lent.server.Run(std::string(script.begin(), script.end()));
    const auto die = [&] {
        SetEvent(ready);
        Sleep(INFINITE);
    };
    if (when.starts_with(L'C')) {
        const size_t comma = when.find(L',');
        Plant(folder, kUnnamedCopies[std::stoul(when.substr(1, comma - 1))].client);
        const int fatal = std::stoi(when.substr(comma + 1));
        int step = 0;
        const FileCalls calls([&](FileCall call) {
            if (Changes(call) && step++ == fatal)
                die();
            return true;
        });
        ExitProcess(lent.Unmount() == kFolderDone ? 0 : 1);
    }
    if (when.starts_with(L'R')) {
        const int last = std::stoi(when.substr(1));
        int renames = 0;
        const FileCalls calls([&](FileCall call) {
            if (call == FileCall::Rename && ++renames == last)
                die();
            return true;
        });
        lent.Unmount();
        ExitProcess(1);
    }
    const KillPoint kill(die);
    if (when == L"0")
        die();
    lent.Unmount();
    ExitProcess(1);
}

// `whileAlive` runs while the child still lends the folder. Whether the child was killed; `mayLive` lets it
// end by itself, with 0.
bool DieLending(const LentFolder& lent, const std::wstring& when, const std::string& script,
                const std::function<void()>& whileAlive = {}, bool mayLive = false)
{
    static int lends = 0;
    const std::wstring readyName =
        L"killed-lend-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++lends);
    const Handle ready{CreateEventW(nullptr, TRUE, FALSE, readyName.c_str())};
    EXPECT_NE(ready.value, nullptr);
    const std::filesystem::path childTemp = lent.all / "child";
    std::filesystem::create_directory(childTemp);
    std::wstring role = when + L"|" + lent.folder.wstring() + L"|" + readyName;
    EXPECT_TRUE(SetEnvironmentVariableW(kChildRole, role.c_str()));
    EXPECT_TRUE(SetEnvironmentVariableW(kChildScript, std::wstring(script.begin(), script.end()).c_str()));
    EXPECT_TRUE(SetEnvironmentVariableW(L"TMP", childTemp.c_str()));

    wchar_t self[MAX_PATH];
    EXPECT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    std::wstring command =
        L"\"" + std::wstring(self) + L"\" --gtest_filter=" + std::filesystem::path(kKilledLendTest).wstring();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    const bool started =
        CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child);
    SetEnvironmentVariableW(kChildRole, nullptr);
    SetEnvironmentVariableW(kChildScript, nullptr);
    SetEnvironmentVariableW(L"TMP", nullptr);
    if (!started) {
        ADD_FAILURE() << "the child cannot be started";
        return false;
    }
    const Handle process{child.hProcess}, thread{child.hThread};

    const HANDLE either[] = {ready.value, process.value};
    const DWORD woken = WaitForMultipleObjects(2, either, FALSE, 120000);
    if (woken == WAIT_OBJECT_0 && whileAlive)
        whileAlive();
    if (woken == WAIT_OBJECT_0)
        TerminateProcess(process.value, kKilled);
    EXPECT_EQ(WaitForSingleObject(process.value, 60000), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(process.value, &code));
    const bool lived = mayLive && woken == WAIT_OBJECT_0 + 1;
    EXPECT_EQ(code, lived ? 0 : kKilled);
    EXPECT_TRUE(woken == WAIT_OBJECT_0 || lived);
    return !lived;
}

void DieLending(const LentFolder& lent, bool inWriteBack, const std::function<void()>& whileAlive = {})
{
    DieLending(lent, inWriteBack ? L"1" : L"0", std::string(kChangesTwoFiles), whileAlive);
}

TEST(WindowsFolder, AWriteBackKilledAtAnyStepKeepsEveryContentAndTheNextLendDeletesNothingElse)
{
    for (size_t row = 0; row < std::size(kUnnamedCopies) && !HasFailure(); ++row) {
        const UnnamedCopy& copy = kUnnamedCopies[row];
        SCOPED_TRACE(copy.way);
        int fatal = 0;
        for (bool killed = true; killed && !HasFailure(); ++fatal) {
            SCOPED_TRACE(fatal);
            LentFolder lent(copy.before, LentFolder::kNotYetMounted);
            Tree atWriteBack = copy.before;
            atWriteBack.insert(copy.client.begin(), copy.client.end());
            killed = DieLending(lent, L"C" + std::to_wstring(row) + L"," + std::to_wstring(fatal),
                                copy.server, {}, true);
            ExpectEveryContentKeptAndNothingElseDeleted(lent, copy.shown, atWriteBack);
        }
        EXPECT_GT(fatal, 5);
    }
}

TEST(WindowsFolder, WhatAKilledLendLeftIsRemovedByTheNextAndNeverShown)
{
    if (const std::wstring role = Variable(kChildRole); !role.empty())
        LendUntilKilled(role);
    ExpectWhatKilledLendsLeaveToBeRemovedFromAnyPlace(
        [](LentFolder& lent, bool inWriteBack, const std::function<void()>& whileAlive) {
            DieLending(lent, inWriteBack, whileAlive);
        });
}

TEST(WindowsFolder, ANewFolderThatADeadWriteBackFilledIsRemovedWhole)
{
    ExpectANewFolderThatADeadWriteBackFilledToGoWhole(
        [](LentFolder& lent, const std::string& script, int rename) {
            DieLending(lent, L"R" + std::to_wstring(rename), script);
        });
}

// Another program may hold a dead lend's file open so that it cannot be deleted: the log says so.
TEST(WindowsFolder, ALeftoverThatCannotBeRemovedIsSaidToBeKept)
{
    LentFolder lent(kLentBefore, LentFolder::kNotYetMounted);
    DieLending(lent, false);
    const Handle viewer{CreateFileW((lent.work / "vm0.ima").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, 0, nullptr)};
    ASSERT_NE(viewer.value, INVALID_HANDLE_VALUE);

    ASSERT_EQ(lent.Mount(), kFolderDone);
    EXPECT_EQ(lent.Unmount(), kFolderDone);
    EXPECT_TRUE(lent.Logged("cannot remove the work files of a lend that did not end: vm0.ima"));
    EXPECT_FALSE(lent.Logged("removed the work files"));
    const Tree left = TreeOf(lent.work);
    EXPECT_TRUE(left.size() == 1 && left.contains("vm0.ima"));
}

// A share may be served from a file system that hands a freed number out again, to a file that the user saved
// under a noted name: what a killed lend left there stays, and the log says why.
TEST(WindowsFolder, OnAShareWhatAKilledLendLeftStays)
{
    LentFolder lent(kLentBefore, LentFolder::kNotYetMounted);
    DieLending(lent, true);
    const Tree folder = TreeOf(lent.folder), work = TreeOf(lent.work);
    ASSERT_TRUE(folder.contains("big.tmp") && work.contains("vm0.ima"));
    {
        const VolumesShared shared;
        ASSERT_EQ(lent.Mount(), kFolderDone);
        EXPECT_EQ(lent.Unmount(), kFolderDone);
    }
    EXPECT_TRUE(TreeOf(lent.folder).contains("big.tmp"));
    EXPECT_EQ(Differences(TreeOf(lent.work), work), "");
    EXPECT_TRUE(lent.Logged("kept, as it may not be a copy that a write-back which did not end left"));
    EXPECT_TRUE(lent.Logged("kept, as it may not be the image file of a lend that did not end"));
}

TEST(WindowsFolder, AKilledLendsWorkFileWithAnotherNameIsTheUsers)
{
    ExpectALinkedWorkFileToStay([](LentFolder& lent) { DieLending(lent, false); });
}

// An elevated process would give its files the Administrators group for their owner.
TEST(WindowsFolder, WorkFilesNameTheUserAsTheirOwner)
{
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    const Handle held{token};
    alignas(TOKEN_USER) std::uint8_t user[256];
    DWORD size = 0;
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, user, sizeof user, &size));

    const auto ownerOnly = Main_OwnerOnly();
    ASSERT_TRUE(ownerOnly);
    PSID owner = nullptr;
    BOOL defaulted = TRUE;
    ASSERT_TRUE(GetSecurityDescriptorOwner(const_cast<std::uint8_t*>(ownerOnly->accessList.data()), &owner,
                                           &defaulted));
    EXPECT_TRUE(owner != nullptr && EqualSid(owner, reinterpret_cast<TOKEN_USER*>(user)->User.Sid));
}

// The user's own file, which a list lets others change, may hold what they wrote, or have been renamed there.
TEST(WindowsFolder, AWorkFileThatOthersMayChangeIsNeverTakenForALeftover)
{
    LentFolder lent(kLentBefore, LentFolder::kNotYetMounted);
    DieLending(lent, true);
    for (const std::filesystem::path& file : {lent.work / "vm0.ima", lent.folder / ".vm0.wbk"}) {
        PACL list = nullptr, widened = nullptr;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ASSERT_EQ(GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                        nullptr, &list, nullptr, &descriptor),
                  ERROR_SUCCESS);
        EXPLICIT_ACCESS_W everyone{};
        BuildExplicitAccessWithNameW(&everyone, const_cast<wchar_t*>(L"EVERYONE"), FILE_GENERIC_WRITE,
                                     GRANT_ACCESS, NO_INHERITANCE);
        ASSERT_EQ(SetEntriesInAclW(1, &everyone, list, &widened), ERROR_SUCCESS);
        ASSERT_EQ(SetNamedSecurityInfoW(const_cast<wchar_t*>(file.c_str()), SE_FILE_OBJECT,
                                        DACL_SECURITY_INFORMATION, nullptr, nullptr, widened, nullptr),
                  ERROR_SUCCESS);
        LocalFree(widened);
        LocalFree(descriptor);
    }
    ExpectTheNextLendToTakeNothingForALeftover(lent);
}

} // namespace
