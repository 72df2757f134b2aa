// What only a Windows client has: attributes, real times, a code page and files that are locked.
#include <gmock/gmock.h>
#include <windows.h>

#include "Core/mfapi/HostFiles.h"
#include "tests/Dravena/Folder/FileCalls.h"
#include "tests/Dravena/Folder/LentFolder.h"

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

    // The new copy is read-only from the start, and still goes through the system's own flush.
    int syncs = 0;
    const FileCalls counted([&](FileCall call) { return syncs += call == FileCall::Sync, true; });
    const RealSyncs real;
    EXPECT_EQ(lent.Unmount(), kFolderDone);
    EXPECT_EQ(syncs, 1);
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

} // namespace
