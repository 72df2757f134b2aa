// IMA/IMG images as the managed server sees them, and the opening and closing of image files.
#include "tests/Dravena/EveryCommand.h"
#include "tests/Dravena/Storage/LentImage.h"

namespace {

using testing::ElementsAre;

constexpr std::size_t kBlock = 512;
constexpr std::uint8_t kFormatUnit = 0x04;

const Bytes kReadCapacity = Hex("25 0000000000000000 00");
// The allocation length is 00FC, 252 bytes, the transfer length that the tests use with it.
const Bytes kReadFormatCapacities = Hex("23 000000000000 00FC 00");
// Page 3F asks for all pages. The lengths are C0, 192 bytes, here and 0100, 256 bytes, in the
// longer form below.
const Bytes kModeSense6 = Hex("1A 00 3F 00 C0 00");
const Bytes kModeSense10 = Hex("5A 00 3F 00000000 0100 00");
// A removable direct-access device. The 1F announces 31 bytes after the fifth, 36 in all: 8 of
// header and 28 of text, in fields of 8, 16 and 4 characters.
const Bytes kInquiry = Hex("00 80 00 01 1F 000000") + Ascii("GENERIC Virtual Floppy  3000");
// The page describes a 1.44 MB floppy whatever the image's size: 2 heads, 18 sectors of 512 bytes
// and 80 cylinders make 2880 blocks, at 500 kbit/s and 300 turns a minute. It takes 32 bytes, 2 of
// header and the 30 that 1E announces.
const Bytes kFlexibleDiskPage =
    Hex("05 1E 01F4 02 12 0200 0050 000000000000000000 05 1E 00000000000000 012C 0000");

// The image exists twice: in memory as the expected content, and as a file that the device serves.
// A test that writes through the device must change the copy in memory too, or its final
// comparison fails.
class DiskImage : public LentImage {
protected:
    // Gives the expected content from memory, not what the file holds now. The range must lie
    // within the 1000 whole blocks.
    Bytes Blocks(std::size_t first, std::size_t count) const
    {
        return Slice(image, first * kBlock, count * kBlock);
    }

    // A thousand blocks, and some bytes that no block holds.
    Bytes image = RandomBytes(1000 * kBlock + 77, 1);
    // This must be declared after the image, since members are initialised in the order of their
    // declaration and the file is made from those bytes.
    const std::filesystem::path path = Image("disk.img", image);
};

// The 1000 blocks show as a count, 3E8, in the format capacities and as the last address, 3E7, in
// the capacity. The inquiry returns 36 bytes although 5 are allocated. The mode header is cut to
// its 8 bytes but still announces 0026, the 38 bytes that would follow the length field in a full
// answer of 40.
TEST_F(DiskImage, LooksLikeAFloppyOfItsOwnSize)
{
    host.Mount(0, kWritableImage, path);
    // 512077 bytes hold 1000 whole blocks, and the 77 left over do not count, so the last address
    // is 999.
    EXPECT_THAT(host.Log(),
                testing::Contains(DravenaHost::LogLine{"[0]", "Calc IMG size: 512077, w: 999\n"}));

    // The read leaves the buffer full of bytes that must not show in any answer.
    Play({
        {"read", BlockCommand(0x28, 2, 4), 4 * kBlock, Blocks(2, 4)},
        {"format capacities", kReadFormatCapacities, 252, Hex("00000008 000003E8 02 000200") + Bytes(24)},
        {"capacity", kReadCapacity, 8, Hex("000003E7 00000200")},
        {"inquiry, whatever the allocation length", Hex("12 000000 05 00"), 96, kInquiry},
        {"vital product data pages", Hex("12 01 00 00FF 00"), 255, Hex("00 00 0001 00")},
        {"serial number page", Hex("12 01 80 00FF 00"), 255, {}, kInvalidField},
        {"mode sense(6)", kModeSense6, 192, Hex("03 00 00 00")},
        {"mode sense(10)", kModeSense10, 256, Hex("0026 94 00 00000000") + kFlexibleDiskPage},
        {"mode header", Hex("5A 00 3F 00000000 0008 00"), 256, Hex("0026 94 00 00000000")},
        {"request sense", Hex("03 000000 12 00"), 18, Hex("70 00 00 00000000 0A") + Bytes(10)},
        {"test unit ready", Hex("00 0000000000"), 0, {}},
        {"prevent removal", Hex("1E 000000 01 00"), 0, {}},
        {"unknown, expecting data", Hex("A0 00 00 000000 00000010 0000"), 16, {}, kInvalidCommand},
    });
}

// The writes take the first block, the last one, the longest transfer of 390 blocks, a transfer
// with bytes to spare, and one of no blocks. With 2 blocks and 700 spare bytes, 1724 are sent,
// 1024 are written and 700 are reported as residue.
TEST_F(DiskImage, AWriteIsInTheFileWhenItsStatusArrives)
{
    host.Mount(0, kWritableImage, path);
    const struct {
        std::uint32_t first, count, spareBytes;
    } writes[] = {{0, 1, 0}, {999, 1, 0}, {100, 390, 0}, {7, 2, 700}, {50, 0, kBlock}};

    for (const auto& [first, count, spareBytes] : writes) {
        SCOPED_TRACE(first);
        const Bytes data = RandomBytes(count * kBlock + spareBytes, first + 2);
        // The spare bytes are left out here, so the comparison with the file also shows that they
        // were not written behind the blocks.
        std::copy_n(data.begin(), count * kBlock, image.begin() + first * kBlock);

        const ScsiResult result = bmc.Out(0, BlockCommand(0x2A, first, count), data);
        EXPECT_TRUE(result.passed());
        EXPECT_EQ(result.residue, spareBytes);
        // The file is read while it is still lent. Data that waited in a buffer until the
        // unmounting would be missing here.
        EXPECT_TRUE(ReadWholeFile(path) == image);
        EXPECT_TRUE(bmc.Read(0, first, count).data == Blocks(first, count));
    }
    EXPECT_EQ(host.Unmount(0), 1);
    // The comparison covers the 77 bytes behind the last block, which no write may touch or cut
    // off.
    EXPECT_TRUE(ReadWholeFile(path) == image);
}

// Two cases aim at 32-bit arithmetic. Address FFFFFFFF plus 2 blocks wraps to 1, which would look
// as if it were within the image. Block 800000h times 512 is 4 GiB, which wraps to offset 0 and
// would hit the first block. In the case of the wrong direction, the two commands have changed
// places. 391 blocks are one more than the longest write that passes above.
TEST_F(DiskImage, ATransferThatCannotBeCarriedOutFailsAndChangesNothing)
{
    host.Mount(0, kWritableImage, path);
    const struct {
        const char* what;
        Bytes read, write;
        std::uint32_t length;
        SenseCode sense;
    } cases[] = {
        {"across the end", BlockCommand(0x28, 999, 2), BlockCommand(0x2A, 999, 2), 2 * kBlock, kOutOfRange},
        {"beyond the end", BlockCommand(0x28, 1000, 1), BlockCommand(0x2A, 1000, 1), kBlock, kOutOfRange},
        {"an address that would wrap", BlockCommand(0x28, ~0u, 2), BlockCommand(0x2A, ~0u, 2), 2 * kBlock,
         kOutOfRange},
        {"an offset that would wrap", BlockCommand(0x28, 1 << 23, 1), BlockCommand(0x2A, 1 << 23, 1), kBlock,
         kOutOfRange},
        {"a short transfer", BlockCommand(0x28, 0, 2), BlockCommand(0x2A, 0, 2), 2 * kBlock - 1,
         kInvalidField},
        {"no transfer", BlockCommand(0x28, 0, 1), BlockCommand(0x2A, 0, 1), 0, kInvalidField},
        {"the wrong direction", BlockCommand(0x2A, 0, 1), BlockCommand(0x28, 0, 1), kBlock, kInvalidField},
        {"more than the buffers hold", BlockCommand(0x28, 0, 391), BlockCommand(0x2A, 0, 391), 391 * kBlock,
         kInvalidField},
        {"6 bytes", Hex("08 000000 01 00"), Hex("0A 000000 01 00"), kBlock, kInvalidCommand},
        {"12 bytes", Hex("A8 00 00000000 00000001 0000"), Hex("AA 00 00000000 00000001 0000"), kBlock,
         kInvalidCommand},
        {"16 bytes", Hex("88 00") + Bytes(8) + Hex("00000001 0000"),
         Hex("8A 00") + Bytes(8) + Hex("00000001 0000"), kBlock, kInvalidCommand},
    };
    for (const auto& [what, read, write, length, sense] : cases) {
        SCOPED_TRACE(what);
        // A read that fails must bring no bytes at all, not even those of the blocks that do
        // exist, such as block 999 in the first case.
        const ScsiResult in = bmc.In(0, read, length);
        EXPECT_EQ(Outcome(in), sense);
        EXPECT_EQ(in.data, Bytes());
        EXPECT_EQ(Outcome(bmc.Out(0, write, Bytes(length))), sense);
    }
    // These are the forms of WRITE AND VERIFY with 10, 12 and 16 bytes.
    for (const std::uint8_t writeAndVerify : {0x2E, 0xAE, 0x8E})
        EXPECT_EQ(Outcome(bmc.Out(0, BlockCommand(writeAndVerify, 0, 1), Bytes(kBlock))), kInvalidCommand);

    // After this many failures no sense may be left behind for a later command to find.
    EXPECT_EQ(bmc.RequestSense(0), 0u);
    EXPECT_TRUE(ReadWholeFile(path) == image);
}

// What the image does not serve fails, so that no server takes a missing answer for an empty one.
TEST_F(DiskImage, EveryCommandIsServedInFullOrFails)
{
    // The table gives the expected sense and answer length for each operation code. Mode sense(10)
    // answers with 40 bytes, a header of 8 and the page of 32. READ(10) and WRITE(10) are known to
    // the image, so their probes fail on a field and not as unknown commands.
    const ServedCommands served{{"03", {0, 18}}, {"04", {0, 0}},          {"12", {0, 36}},
                                {"1A", {0, 4}},  {"23", {0, 36}},         {"25", {0, 8}},
                                {"5A", {0, 40}}, {"28", {kInvalidField}}, {"2A", {kInvalidField}}};
    for (const char* entry : {kWritableImage, kReadOnlyImage}) {
        SCOPED_TRACE(entry);
        host.Mount(0, entry, path);
        // The last argument tells the check whether the image is write-protected, since commands
        // that write then have to fail for that reason.
        ExpectEveryAnswer([&](const Bytes& block) { return bmc.In(0, block, kProbeLength); }, served,
                          entry == kReadOnlyImage);
        host.Unmount(0);
    }
    EXPECT_TRUE(ReadWholeFile(path) == image);
}

// The emulation compares nothing, so a verify that asks it to fails as on a drive that cannot, on both rows.
TEST_F(DiskImage, VerifyThatWouldCompareFailsOnItsField)
{
    for (const char* entry : {kWritableImage, kReadOnlyImage}) {
        SCOPED_TRACE(entry);
        host.Mount(0, entry, path);
        // The block that is sent is taken from the image itself, so the refusal does not depend on
        // sending foreign data.
        for (const Bytes& verify : ComparingVerifies())
            EXPECT_EQ(Outcome(bmc.Out(0, verify, Blocks(1, 1))), kInvalidField)
                << testing::PrintToString(verify);
        host.Unmount(0);
    }
    EXPECT_TRUE(ReadWholeFile(path) == image);
}

// A command that would write and that the emulation does not carry out must not be reported as done.
TEST_F(DiskImage, EveryWriteButWrite10FailsAsAnUnknownCommand)
{
    host.Mount(0, kWritableImage, path);
    for (const ProbedCommand& command : EveryCommandBlock()) {
        // WRITE(10) and FORMAT UNIT are left out because the image carries them out or accepts
        // them. Other tests cover both.
        if (command.onlyReads || command.block[0] == 0x2A || command.block[0] == kFormatUnit)
            continue;
        SCOPED_TRACE(command.what);
        // The sense must be the same whichever way the data goes: an unknown command is refused as
        // such, before its direction matters.
        EXPECT_EQ(Outcome(bmc.In(0, command.block, kBlock)), kInvalidCommand);
        EXPECT_EQ(Outcome(bmc.Out(0, command.block, RandomBytes(kBlock, 9))), kInvalidCommand);
    }
    EXPECT_EQ(host.Unmount(0), 1);
    EXPECT_TRUE(ReadWholeFile(path) == image);
}

// A full format, as a floppy drive's command set has it: one FORMAT UNIT a track with a list of 12 bytes
// (defect list header with a single track, then the track's format descriptor of 2880 blocks of 512), and
// then the file system's writes.
TEST_F(DiskImage, AFormatOfTheFloppyPassesAndTheFileSystemIsWrittenAfterIt)
{
    const Bytes formatTrack = Hex("04 17 05 00 00 00 00 00 0C 00 00 00");
    // The first 4 bytes are the header, whose 0008 is the length of the descriptor behind it. The
    // descriptor has B40h, 2880 blocks, of 200h, 512 bytes.
    const Bytes parameters = Hex("00 B0 00 08 00000B40 00 000200");
    host.Mount(0, kWritableImage, path);
    // These are the first two tracks and the last of 80. With 36 blocks to a cylinder, the image's
    // 1000 blocks end in cylinder 27, so formatting track 79 passes although the file has no such
    // place.
    for (const std::uint8_t track : {0, 1, 79}) {
        Bytes command = formatTrack;
        // The third byte of the command is the track number.
        command[2] = track;
        EXPECT_EQ(Outcome(bmc.Out(0, command, parameters)), 0u);
    }
    const Bytes boot = RandomBytes(kBlock, 4);
    EXPECT_TRUE(bmc.Write(0, 0, boot).passed());
    EXPECT_EQ(bmc.Read(0, 0, 1).data, boot);
    EXPECT_EQ(host.Unmount(0), 1);

    // The same command fails on a protected image, and below on a file of 511 bytes, which has no
    // whole block.
    host.Mount(0, kReadOnlyImage, path);
    EXPECT_EQ(Outcome(bmc.Out(0, formatTrack, parameters)), kWriteProtected);
    host.Unmount(0);
    host.Mount(0, kWritableImage, Image("stub.img", Bytes(kBlock - 1)));
    EXPECT_EQ(Outcome(bmc.Out(0, formatTrack, parameters)), kNoMedium);
}

// One file is one disk, which only one server may write, whatever name it was lent by.
TEST_F(DiskImage, FileLentWritableOnOneDeviceIsWriteProtectedOnAnother)
{
    const std::filesystem::path otherName = folder / "other name.img";
    // A hard link gives the file a second path, so comparing paths would not find that both lends
    // mean one disk.
    std::filesystem::create_hard_link(path, otherName);
    const struct {
        const char* what;
        std::filesystem::path second;
        bool writable;
    } cases[] = {
        {"the same name", path, false},
        {"another name of the same file", otherName, false},
        {"a copy", Image("copy.img", image), true},
    };
    for (const auto& [what, second, writable] : cases) {
        SCOPED_TRACE(what);
        host.Mount(0, kWritableImage, path);
        host.Mount(1, kWritableImage, second);
        // The block already holds these bytes. A write that passes thus leaves the file equal to
        // the image for the check at the end.
        EXPECT_EQ(Outcome(bmc.Write(1, 3, Blocks(3, 1))), writable ? 0 : kWriteProtected);
        // The third byte carries the write protection as 80, so the server learns of it before it
        // tries to write.
        EXPECT_EQ(bmc.In(1, kModeSense6, 192).data, Hex(writable ? "03 00 00 00" : "03 00 80 00"));
        EXPECT_TRUE(bmc.Write(0, 3, Blocks(3, 1)).passed()) << "the first lend stays writable";
        // Both lends end before the next case, which has to start with a file that nobody holds.
        host.Unmount(1);
        host.Unmount(0);
    }
    host.Mount(1, kWritableImage, otherName);
    EXPECT_TRUE(bmc.Write(1, 3, Blocks(3, 1)).passed()) << "given back, the file is lent writable again";
    host.Unmount(1);
    EXPECT_TRUE(ReadWholeFile(path) == image);
}

TEST_F(DiskImage, BlocksThatTheFileHasLostFailToRead)
{
    host.Mount(0, kReadOnlyImage, path);
    // The device was mounted with 1000 blocks and goes on serving those addresses, so a missing
    // block is a read error, not an address out of range. Blocks 0 to 9 remain whole. Block 10
    // keeps a single byte, so reading blocks 9 and 10 fails as a whole and returns nothing.
    std::filesystem::resize_file(path, 10 * kBlock + 1);
    Play({
        {"what is left", BlockCommand(0x28, 8, 2), 2 * kBlock, Blocks(8, 2)},
        {"partly gone", BlockCommand(0x28, 9, 2), 2 * kBlock, {}, kReadError},
        {"gone", BlockCommand(0x28, 20, 1), kBlock, {}, kReadError},
    });
}

TEST_F(DiskImage, ReadOnlyImageShowsItsProtectionAndRefusesWrites)
{
    host.Mount(0, kReadOnlyImage, path);
    for (const ProbedCommand& command : EveryCommandBlock()) {
        SCOPED_TRACE(command.what);
        for (const bool dataIn : {true, false}) {
            const ScsiResult result =
                dataIn ? bmc.In(0, command.block, kBlock) : bmc.Out(0, command.block, Bytes(kBlock));
            // The equality works both ways: a command that writes must fail with the protection's
            // sense, and one that only reads must never get it. Both hold in either direction of
            // transfer.
            EXPECT_EQ(result.sense == kWriteProtected, !command.onlyReads);
        }
    }
    Play({
        {"mode sense(6)", kModeSense6, 192, Hex("03 00 80 00")},
        {"mode sense(10)", kModeSense10, 256, Hex("0026 94 80 00000000") + kFlexibleDiskPage},
    });
    host.Unmount(0);
    EXPECT_TRUE(ReadWholeFile(path) == image);

    // The device is mounted again with the same file, now from the writable entry, and must not
    // keep the earlier protection.
    host.Mount(0, kWritableImage, path);
    EXPECT_TRUE(bmc.Write(0, 3, Bytes(kBlock)).passed()) << "the protection went with its image";
}

TEST_F(DiskImage, WithoutAWholeBlockHasNoMedium)
{
    // With 511 bytes there is no block to address. The inquiry still answers, since it describes
    // the drive and not the medium.
    host.Mount(0, kWritableImage, Image("stub.img", Bytes(kBlock - 1)));
    Play({
        {"test unit ready", Hex("00 0000000000"), 0, {}, kNoMedium},
        {"capacity", kReadCapacity, 8, {}, kNoMedium},
        {"format capacities", kReadFormatCapacities, 252, {}, kNoMedium},
        {"read", BlockCommand(0x28, 0, 1), kBlock, {}, kNoMedium},
        {"inquiry", Hex("12 000000 24 00"), 36, kInquiry},
    });
    EXPECT_EQ(Outcome(bmc.Write(0, 0, Bytes(kBlock))), kNoMedium);

    // 1000 bytes hold one whole block, so the last address is 0. The other 488 bytes are not
    // served.
    host.Mount(1, kWritableImage, Image("one.img", Bytes(1000)));
    Play({{"one block is a medium", kReadCapacity, 8, Hex("00000000 00000200")}}, 1);
}

TEST_F(DiskImage, IsReadAndWrittenBeyondFourGibibytes)
{
    // The offset is 4 GiB and 2560 bytes. Cut to 32 bits it would be 2560, which is block 5, so
    // the test also reads that block to see that the write did not land there.
    constexpr std::uint32_t kFarBlock = 0x800005;
    const Bytes before = RandomBytes(kBlock, 2), after = RandomBytes(kBlock, 3);
    // The widening keeps the product from wrapping where size_t has 32 bits. The file then ends
    // with this block, which makes it the last address in the capacity.
    Patch(path, std::uint64_t{kFarBlock} * kBlock, before);
    host.Mount(0, kWritableImage, path);

    EXPECT_EQ(bmc.Read(0, kFarBlock, 1).data, before);
    EXPECT_TRUE(bmc.Write(0, kFarBlock, after).passed());
    Play({
        {"capacity", kReadCapacity, 8, Be32(kFarBlock) + Be32(kBlock)},
        {"the block written", BlockCommand(0x28, kFarBlock, 1), kBlock, after},
        {"the block 4 GiB before it", BlockCommand(0x28, 5, 1), kBlock, Blocks(5, 1)},
    });
}

TEST_F(DiskImage, KeepsItsKindWhenTheListChangesUnderIt)
{
    host.Mount(0, kWritableImage, path);
    host.Export<int(int, std::uint8_t, std::uint8_t)>("UI_SetMediaTypeStateForDev")(0, 0x42, 0);
    // Without this change of the list the inquiry below would prove nothing. The device must still
    // answer as a floppy, by the kind it was mounted with and not by what its old index now stands
    // for.
    ASSERT_EQ(host.List(0).at(3), kIso) << "which now has the image's list index";

    Play({{"inquiry", Hex("12 000000 24 00"), 36, kInquiry}});
    EXPECT_EQ(host.Unmount(0), 1);
}

TEST_F(DiskImage, OpensUnderAnyUnicodeNameAndDeepInFolders)
{
    // Three folder names of 100 characters already exceed the 260 of a classic Windows path. The
    // other name has a character that takes two units in UTF-16.
    const std::string deep =
        std::string(100, 'd') + '/' + std::string(100, 'e') + '/' + std::string(100, 'f');
    std::filesystem::create_directories(folder / deep);
    for (const std::string& name : {std::string("镜像 é 💾.img"), deep + "/disk.img"}) {
        SCOPED_TRACE(name);
        host.Mount(0, kReadOnlyImage, Image(name, image));
        EXPECT_EQ(bmc.Read(0, 1, 1).data, Blocks(1, 1));
        EXPECT_EQ(host.Unmount(0), 1);
    }
}

TEST_F(DiskImage, AFileThatCannotBeOpenedIsReportedAndNotCreated)
{
    // This name exists but is a folder, and must be reported just like a missing file.
    std::filesystem::create_directory(folder / "folder.iso");
    const std::tuple<const char*, const char*, int> cases[] = {
        {kIso, "missing.iso", 10},           {kIso, "folder.iso", 10},
        {kReadOnlyImage, "missing.img", 10}, {kWritableImage, "missing.img", 10},
        {kUpload, "missing.ima", 11},
    };
    for (const auto& [entry, name, message] : cases) {
        SCOPED_TRACE(entry);
        host.PlugIn(0, entry, folder / name);
        // The list must match in full and in order, so the final message comes once and nothing
        // follows 44 but the failure. An upload reports 11 where the other entries report 10.
        EXPECT_THAT(host.AwaitMessage(0, message), ElementsAre(42, 44, message));
    }
    EXPECT_THAT(host.AwaitGuiState(0, kGuiFile), ElementsAre(kGuiFile));
    // Opening for writing must not bring a missing file into being.
    EXPECT_FALSE(std::filesystem::exists(folder / "missing.img"));
}

// A refused name ends with 8 for an ISO file and with 9 for the image entries. On Windows an
// ending in mixed case is refused, while one in the middle of the name, as in a.iso.bak, is
// accepted. On Linux it is the other way round. The name of 604 characters is refused on Windows
// alone.
TEST_F(DiskImage, NamesAreCheckedByThePlatformsRule)
{
    // No such file exists, so a name that gets through the check ends with 10 or 11.
    const struct {
        const char* entry;
        std::string name;
        int onLinux, onWindows;
    } cases[] = {
        {kIso, "a.iso", 10, 10},
        {kIso, "A.ISO", 10, 10},
        {kIso, "a.Iso", 10, 8},
        {kIso, "video.mpo", 10, 8},
        {kIso, "a.iso.bak", 8, 10},
        {kIso, "a.is", 8, 8},
        {kIso, "a.img", 8, 8},
        {kIso, std::string(600, 'a') + ".iso", 10, 8},
        {kReadOnlyImage, "a.ima", 10, 10},
        {kReadOnlyImage, "A.IMG", 10, 10},
        {kReadOnlyImage, "a.Img", 10, 9},
        {kWritableImage, "A.IMA", 10, 10},
        {kWritableImage, "x.jpg", 10, 9},
        {kWritableImage, "backup.img.old", 9, 10},
        {kUpload, "a.img", 11, 11},
        {kUpload, "a.bin", 9, 9},
    };
    for (const auto& [entry, name, onLinux, onWindows] : cases) {
        SCOPED_TRACE(name);
        const int message = kOnWindows ? onWindows : onLinux;
        host.PlugIn(0, entry, folder / name);
        EXPECT_THAT(host.AwaitMessage(0, message), ElementsAre(42, 44, message));
    }
    EXPECT_THAT(host.AwaitGuiState(0, kGuiFile), ElementsAre(kGuiFile));
}

} // namespace
