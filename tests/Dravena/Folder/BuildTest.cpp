// The disk that a folder becomes, and its sectors while it is lent.
#include <gmock/gmock.h>

#include <random>
#include <thread>

#include "tests/Dravena/Folder/FileCalls.h"
#include "tests/Dravena/Folder/LentFolder.h"

namespace fs = std::filesystem;
using testing::IsEmpty;

namespace {

// Turns folders into lent FAT disks and compares them with what fsck.fat and a server's own view
// make of them, then with the folder after the unmount. Further tests try the limits of size and
// count, failing file calls and the work files beside the image, and check that written sectors
// read back while a disk is lent. The last ones run the FAT engine without a lend, on volumes from
// mkfs.fat. LentFolder holds the folder and a separate work folder; FileCalls, while it lives,
// sees file calls and can refuse them by returning false.
void ExpectWitnessesAgree(const Tree& tree)
{
    LentFolder lent(tree);

    // Any remark of fsck.fat would stand between its version and its summary.
    const Outcome fsck = lent.server.Fsck();
    EXPECT_TRUE(fsck.passed() && std::ranges::count(fsck.output, '\n') == 2) << fsck.output;
    EXPECT_EQ(Differences(lent.server.Sees(), tree), "");

    // Nothing was changed on the disk, so the unmount may read and delete but has no reason to
    // write. The watch starts after the server has looked, and so covers the unmount.
    const FileCalls calls([](FileCall call) {
        EXPECT_THAT(call, testing::AnyOf(FileCall::Read, FileCall::Delete));
        return true;
    });
    EXPECT_EQ(lent.Unmount(), kFolderDone);
    EXPECT_EQ(lent.DiffersFrom(tree), "");
    EXPECT_THAT(TreeOf(lent.work), IsEmpty());
}

Tree EmptyFiles(int count, const std::string& prefix, const std::string& suffix = "")
{
    Tree tree;
    // Indexing alone creates the entry, with empty content. The numbers run from 0 to count - 1.
    for (int number = 0; number < count; ++number)
        tree[prefix + std::to_string(number) + suffix];
    return tree;
}

TEST(FolderBuild, WitnessesReadAnEmptyAndADeepFolder)
{
    ExpectWitnessesAgree({});

    Tree deep{{"empty/", ""}};
    std::string path;
    // The path grows by one folder a round. The sizes run from 0 to 79872 bytes, so with clusters
    // of 32768 the files take from none to three.
    for (int depth = 0; depth < 40; ++depth)
        deep[(path += "d/") + "file"] = RandomText(depth * 2048, depth);
    ExpectWitnessesAgree(deep);
}

TEST(FolderBuild, WitnessesReadAwkwardNames)
{
    Tree tree;
    // Short names in pure and mixed case, names one character either side of a limit, names that
    // become alike when shortened, and some that already look like shortened ones.
    for (const char* name : {"readme.txt",
                             "UPPER.TXT",
                             "Mixed.Txt",
                             "lower.TXT",
                             "abcdefghijkl",
                             "abcdefghijk",
                             "My Document.docx",
                             "longerfile1.txt",
                             "longerfile2.txt",
                             "LONGER~1.TXT",
                             "longer~3.txt",
                             "ab.verylongextension",
                             "a.b.c",
                             "a b",
                             "ab",
                             " leading",
                             " .txt",
                             "a+b,c;d=e[f].txt",
                             "a_b_c_d_e_f_.txt",
                             "thirteen.char",
                             "fourteen.chars",
                             "café.txt",
                             "cafè.txt",
                             "folder.with.dots/x"})
        tree[name] = name;
    // A long-name entry of a FAT directory holds 13 characters: 117 and 247 fill 9 and 19 entries
    // exactly, 118 needs one more, and 255 is the longest name allowed.
    for (const int length : {117, 118, 247, 254, 255})
        tree[std::string(length, 'n')] = "long";
    tree.merge(EmptyFiles(120, "tails/same beginning ", ".txt"));
    ExpectWitnessesAgree(tree);
}

TEST(FolderBuild, WitnessesRead1999FilesAndOneMoreIsTooMany)
{
    // The large directory takes several clusters, between which those of its sub-folders lie.
    Tree tree;
    // Every hundredth name is a folder with one file in it: 1979 files and 20 inner ones make
    // 1999.
    for (int number = 0; number < 1999; ++number)
        tree["all/a long name " + std::to_string(number) + (number % 100 == 0 ? "/inner" : "")] =
            number % 8 == 0 ? std::to_string(number) : "";
    ExpectWitnessesAgree(tree);

    // The 2000th file goes into a sub-folder, so the large directory does not grow and the limit
    // is seen to count the files of the whole tree.
    tree["all/a long name 0/one more"];
    LentFolder lent(tree, LentFolder::kNotYetMounted);
    EXPECT_EQ(lent.Mount(), kFolderTooLarge);
}

TEST(FolderBuild, LaysOutBootSectorFatAndDirectories)
{
    const std::string data = RandomText(100000, 1);
    LentFolder lent({{"Sub/My Document.docx", data}});

    // The numbers are little-endian: 64 sectors per cluster, 6 reserved, one FAT of 250, 512 root
    // entries in 32 sectors. The data thus begins at sector 6 + 250 + 32 = 288.
    EXPECT_EQ(lent.server.Peek(0, 62),
              Hex("eb3e90") + Ascii("MSWIN4.1") +
                  Hex("0002 40 0600 01 0002 0000 f8 fa00 3f00 ff00 3f000000 00803e00 80 00 29 00000000") +
                  Ascii("NO NAME    FAT16   "));
    EXPECT_EQ(Slice(boot16_default, 0, 62), lent.server.Peek(0, 62));
    EXPECT_EQ(lent.server.Peek(510, 2), Hex("55aa"));
    // After the two reserved entries, cluster 2 is the folder Sub and ends at once. The 100000
    // bytes need four clusters, chained 3, 4, 5, 6 to an end mark, and cluster 7 is free.
    EXPECT_EQ(lent.server.Peek(kFatSector * kSector, 16), Hex("f8ff ffff f8ff 0400 0500 0600 f8ff 0000"));
    EXPECT_EQ(lent.server.Peek(kDataSector * kSector + 32, 32),
              Ascii("..         ") + Hex("10 00 00 0000 0088 0088 0000 0000 0088 0000 00000000"));
    // Cluster 3 starts at sector 288 + 64 = 352. Five clusters are read, one more than the file
    // has, so the padding and the free cluster must read as zeros.
    EXPECT_EQ(lent.server.Peek(352 * kSector, 5 * kClusterBytes), Padded(data, 5 * kClusterBytes));
    // The record of the lend follows the sectors.
    EXPECT_EQ(fs::file_size(lent.work / "vm0.ima") / kSector, 352u);
}

TEST(FolderBuild, RefusesWhatDoesNotFitAndLeavesNoFileBehind)
{
    // The disk has 4096000 sectors; less the 288 before the data, that is 63995 whole clusters of
    // 64. The huge file's size would be 5 if it were cut to 32 bits. "Name 1" takes a short and a
    // long entry, so 256 such files fill the 512 entries of the root.
    const std::pair<const char*, int> cases[] = {
        {"truncate -s $((63995 * 32768)) big", kFolderDone},
        {"truncate -s $((63995 * 32768 + 1)) big", kFolderTooLarge},
        {"truncate -s $((63995 * 32768)) big; mkdir one-cluster-more", kFolderTooLarge},
        {"truncate -s $((4 * 1024 * 1024 * 1024 + 5)) huge", kFolderTooLarge},
        {"for n in $(seq 256); do : >\"Name $n\"; done", kFolderDone},
        {"for n in $(seq 257); do : >\"Name $n\"; done", kFolderTooLarge},
        {"rmdir ../folder", kFolderFailed},
        {"cd ..; rmdir folder; : >folder", kFolderFailed},
    };
    for (const auto& [script, result] : cases) {
        SCOPED_TRACE(script);
        LentFolder lent({}, LentFolder::kNotYetMounted);
        lent.Client(script);
        EXPECT_EQ(lent.Mount(), result);
        // A lend keeps two work files, and a refused one must leave none.
        EXPECT_EQ(std::distance(fs::directory_iterator(lent.work), {}), result == kFolderDone ? 2 : 0);
    }
}

TEST(FolderBuild, FailsWhereverItsOwnFilesCannotBeWritten)
{
    LentFolder lent({{"sub/file", "x"}}, LentFolder::kNotYetMounted);
    int failing = 0;
    // Refuses the first file call of a mount, then the second and so on. When a mount makes no
    // more than `failing` calls, nothing was refused and the sweep is complete.
    for (;; ++failing) {
        int calls = 0;
        const FileCalls refusal(
            [&](FileCall call) { return call == FileCall::Delete || calls++ != failing; });
        const int result = lent.Mount();
        if (calls <= failing)
            break;
        ASSERT_EQ(result, kFolderFailed) << "call " << failing;
        ASSERT_THAT(TreeOf(lent.work), IsEmpty());
    }
    // Guards against a sweep that ends at once and so proves nothing.
    EXPECT_GT(failing, 5);
}

TEST(FolderBuild, WorkFilesOverwriteNothingAndAreNotLent)
{
    // The names are those the work files would take. With vm0.ima taken the next is vm0.ima.1;
    // Img0.dat and Img0.dat.1 are both taken, the latter by a folder, which leads to Img0.dat.2.
    const Tree own{{"vm0.ima", "mine"}, {"Img0.dat", "mine too"}, {"Img0.dat.1/", ""}};
    LentFolder lent(own, LentFolder::kNotYetMounted);
    // Work files go to the current folder, so this puts them inside the very folder that is lent.
    fs::current_path(lent.folder);
    std::shared_ptr<FolderImage> otherDevice;
    ASSERT_EQ(Folder_CreateImageFromPath(1, lent.folder.c_str(), otherDevice), kFolderDone);
    ASSERT_EQ(lent.Mount(), kFolderDone);

    EXPECT_TRUE(exists(lent.folder / "vm0.ima.1") && exists(lent.folder / "Img0.dat.2"));
    EXPECT_EQ(Differences(lent.server.Sees(), own), "");

    // The unmount runs from another current folder, so it must find its work files without relying
    // on that.
    fs::current_path(lent.work);
    EXPECT_EQ(lent.Unmount(), kFolderDone);
    EXPECT_EQ(Folder_RemoveImage(std::move(otherDevice)), kFolderDone);
    EXPECT_EQ(lent.DiffersFrom(own), "");
}

TEST(FolderBuild, NeverSeesAnotherDevicesWriteBackHalfDone)
{
    LentFolder lent({{"old/a", "1"}, {"old/b", "2"}});
    lent.server.Run("move old New");
    std::thread unmount([&] { EXPECT_EQ(lent.Unmount(), kFolderDone); });

    std::shared_ptr<FolderImage> otherDevice;
    // Builds images of the folder over and over while the other thread writes the renaming back.
    // Each must hold four nodes, the root, the one folder and its two files, under the old name or
    // the new. The loop ends at the first image with the new name.
    do {
        EXPECT_EQ(Folder_CreateImageFromPath(1, lent.folder.c_str(), otherDevice), kFolderDone);
        EXPECT_EQ(otherDevice->RootDir.size(), 4u);
        std::this_thread::yield();
    } while (!HasFailure() && otherDevice->RootDir[1].Name != HostText("New"));
    unmount.join();
}

TEST(FolderSectors, ReadBackWhatWasLastWrittenInAnyOrder)
{
    constexpr std::uint32_t kSectors = 3000;
    LentFolder lent({{"a", RandomText(300000, 1)}, {"b/c", RandomText(70001, 2)}});
    // A plain copy in memory that receives the same writes as the disk and serves as the expected
    // content.
    Bytes disk = lent.server.Peek(0, kSectors * kSector);
    std::vector<bool> written(kSectors);

    std::mt19937 random(1);
    for (int round = 0; round < 120; ++round) {
        const std::uint32_t count = 1 + random() % 60, first = random() % (kSectors - count);
        const Bytes data = RandomBytes(count * kSector, round);
        lent.server.Patch(first * kSector, data);
        std::ranges::copy(data, disk.begin() + first * kSector);
        std::fill_n(written.begin() + first, count, true);
    }
    EXPECT_TRUE(lent.server.Peek(0, kSectors * kSector) == disk);
    // The file grows by one sector for each sector written for the first time; a sector written
    // again must reuse its place.
    EXPECT_EQ(fs::file_size(lent.work / "Img0.dat"),
              std::ranges::count(written, true) * std::uintmax_t{kSector});
}

TEST(FolderSectors, AWriteThatCannotBeStoredFailsAndKeepsTheOldSector)
{
    for (const FileCall failing : {FileCall::Measure, FileCall::Write}) {
        LentFolder lent({{"a", "old"}, {"b", ""}});
        {
            // Lives in an inner block, so that file calls work again when the sector is read back.
            const FileCalls refusal([&](FileCall call) { return call != failing; });
            EXPECT_FALSE(TFATFileSystemImage_VirtualWrite(*lent.image, Bytes(kSector, 'x'), kDataSector));
        }
        EXPECT_EQ(lent.server.Peek(kDataSector * kSector, 3), Ascii("old"));
    }
}

// Only FAT16 is ever lent, so the engine's other two types are met here alone.
TEST(FatVolume, FormatsAndChainsEveryType)
{
    // The expected start of the FAT shows the chain 2, 3, 4 and an end mark in entries of 12, 16
    // and 32 bits. In the first, the bytes 03 40 00 hold the two entries 003 and 004.
    const struct {
        const char* options;
        const char* start;
    } cases[] = {
        {"-F 12 1440", "f0ffff 034000 f80f00"},
        {"-F 16 16384", "f8ffffff 0300 0400 f8ff"},
        {"-F 32 40000", "ffffffffffffffff 03000000 04000000 f8ffff0f"},
    };
    for (const auto& [options, start] : cases) {
        SCOPED_TRACE(options);
        LentFolder place({}, LentFolder::kNotYetMounted);
        FolderImage image;
        ASSERT_TRUE(image.ImgFile.Create(HostFolder::Open(place.work.c_str()).value, "volume"));
        place.Client(std::string("mkfs.fat -C made ") + options + "; cat made >../work/volume");

        TFATFileSystem_Open(image);
        TFATFileSystem_Format(image, true);
        DirMemBuf entry;
        EXPECT_EQ(TFATFileSystem_DirClusterMap(image.Volume, entry, 0), kNoSector);
        TFATFileSystem_DirClusterAdd(image.Volume, entry, 3);
        TFATFileSystem_FATFlush(image);
        // Opened again so that the comparison is with what the flush wrote to the file and not
        // with the buffer left in memory.
        TFATFileSystem_Open(image);

        EXPECT_EQ(Slice(image.Volume.FATBuf, 0, Hex(start).size()), Hex(start));
        EXPECT_EQ(image.Volume.FATCluFreeIdx, 5u);
        // Three clusters are in use, so the free ones plus 3 give the total, which must match
        // fsck.fat's count for the untouched original.
        const std::string clusters = '/' + std::to_string(image.Volume.FATCluFreeAll + 3) + " clusters";
        EXPECT_THAT(place.Client("fsck.fat -n made").output, testing::HasSubstr(clusters));
    }
}

TEST(FatVolume, BootRecordSuitsTheSize)
{
    // Sectors per cluster, the 16-bit total, sectors per FAT and the 32-bit total.
    const std::pair<std::uint32_t, const char*> cases[] = {
        {16, "02 0080 4000 00000000"},  {17, "04 0088 2200 00000000"},   {128, "04 0000 0001 00000400"},
        {129, "08 0000 8100 00080400"}, {4096, "80 0000 0001 00008000"},
    };
    for (const auto& [megabytes, fields] : cases) {
        Sector boot = boot16_default;
        TFATFileSystem_MakeFAT16BR(megabytes, boot);
        EXPECT_EQ(Slice(boot, 13, 1) + Slice(boot, 19, 2) + Slice(boot, 22, 2) + Slice(boot, 32, 4),
                  Hex(fields))
            << megabytes;
    }
}

} // namespace
