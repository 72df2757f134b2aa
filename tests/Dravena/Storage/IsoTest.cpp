// An ISO image as the managed server sees it: a disc in a CD/DVD drive.
#include "tests/Dravena/EveryCommand.h"
#include "tests/Dravena/Storage/LentImage.h"

namespace {

constexpr std::size_t kBlock = 2048;
// The primary volume descriptor is in block 16, at 8000h, and its field for the volume's size in
// blocks lies 50h bytes into it.
constexpr std::size_t kVolumeSpaceSizeAt = 0x8050;

// A removable CD/DVD device, with 36 bytes in all: 8 of header and 28 of text.
const Bytes kInquiry = Hex("05 80 00 21 1F 000000") + Ascii("GENERIC Virtual CDROM   YS0J");
// The first two bytes announce 18 more, so the answer has 20: a header of 4 and two entries of 8,
// for track 1 and for the lead-out, AA.
const Bytes kWholeToc = Hex("0012 0101 00 14 01 00 00000200 00 14 AA 00 00072A07");
// The descriptors from feature 001E on, 96 bytes. They stand apart because a request may start at
// that feature. Each has a code of 2 bytes, a byte of flags and the length of what follows.
const Bytes kFeaturesFromCdRead =
    Hex("001E0504 03000000 001F0004 00000100 00240004 00000000 002A0004 00010000"
        "002B0004 00000000 003B0004 00000000 01000300 01030004 07000100 01040300"
        "01050704 00000000 01060004 00000001 0107C004 08000000 010B0004 00000001");

// The length must reach beyond 8054h, 32852 bytes, or the copy would write past the end of the
// vector. ISO 9660 stores this number in both byte orders. Only the little-endian half is set here
// and the other stays random, so the drive's answers must come from the first.
Bytes IsoOf(std::size_t length, std::uint32_t volumeSpaceSize)
{
    Bytes image = RandomBytes(length, 1);
    std::ranges::copy(Le32(volumeSpaceSize), image.begin() + kVolumeSpaceSizeAt);
    return image;
}

Bytes Blocks(const Bytes& image, std::size_t first, std::size_t count)
{
    return Slice(image, first * kBlock, count * kBlock);
}

// The lower 6 bits of the page byte name the page. The upper 2 choose its values: 00 the current,
// 01 the changeable, 10 the default and 11 the saved ones.
Bytes ModeSense(std::uint8_t page, std::uint32_t allocationLength = 255)
{
    return Bytes{0x5A, 0, page, 0, 0, 0, 0} + Be16(allocationLength) + Bytes{0};
}

// Puts the header of 8 bytes before a page. Its length leaves out its own 2 bytes, so a page of 8
// bytes gives 14 for an answer of 16.
Bytes ModeData(const Bytes& page, std::uint8_t mediumType = 0x01)
{
    return Be16(page.size() + 6) + Bytes{mediumType} + Bytes(5) + page;
}

// The file has 120 blocks and a short one, while the volume claims 10000.
class IsoImage : public LentImage {
protected:
    void SetUp() override
    {
        // The base class prepares the fixture first, since mounting needs it. The image is ready
        // by then, as members are initialised before SetUp runs.
        LentImage::SetUp();
        host.Mount(0, kIso, Image("disc.iso", image));
    }

    // The two sizes differ so that a test can tell which one an answer is based on: the capacity
    // follows the claim, while reads follow the file.
    const Bytes image = IsoOf(120 * kBlock + 100, 10000);
};

using OtherIsoImage = LentImage;

TEST_F(IsoImage, DriveDescribesItselfAndItsDisc)
{
    const Bytes features =
        Hex("00000308 00100000 00080100 00010304 00000002 00020704 00000000 00030304 29000000"
            "00100108 00000800 00010000 001D0100");
    // The answer has 34 bytes, of which the first two announce the other 32.
    const Bytes discInformation = Hex("00 20 0E 01 01 01 01 20") + Bytes(8) + Bytes(8, 0xFF) + Bytes(10);
    // The track's size is 120, the whole blocks of the file. Neither the short block nor the 10000
    // of the volume appear here.
    const Bytes track = Hex("00 1C 01 01 00 04 01") + Bytes(17) + Be32(120);
    // The first block is at 30000h and the last at 3270Fh. The difference of 270Fh is 9999, so
    // this answer follows the volume's claim.
    const Bytes physical = Hex("0802 0000 21020110 00030000 0003270F") + Bytes(2036);

    // A read first leaves the buffer full of bytes that must not show in any answer.
    bmc.Read(0, 0, 4, kBlock);
    // Most answers are cut at the allocation length, as the inquiry of 5 bytes is. Media events
    // and track information round an odd length up instead: 7 gives 8 bytes and 5 gives 6. Lengths
    // inside an answer stay those of the full one, so the bare feature header still says 64h, the
    // 96 bytes of descriptors and 4 of its own. Of the event classes asked for, the lowest is
    // answered: 52h has bits 1, 4 and 6 set and gets class 1.
    Play({
        {"test unit ready", Hex("00 0000000000"), 0, {}},
        {"prevent removal", Hex("1E 000000 01 00"), 0, {}},
        {"inquiry", Hex("12 000000 60 00"), 96, kInquiry},
        {"short inquiry", Hex("12 000000 05 00"), 96, Hex("05 80 00 21 1F")},
        {"vital product data pages", Hex("12 01 00 0100 00"), 256, Hex("05 00 0001 00")},
        {"short list of pages", Hex("12 01 00 0004 00"), 256, Hex("05 00 0001")},
        {"serial number page", Hex("12 01 80 00FF 00"), 255, {}, kInvalidField},
        {"identification page", Hex("12 01 83 00FF 00"), 255, {}, kInvalidField},
        {"capacity", Hex("25 0000000000000000 00"), 8, Hex("0000270F 00000800")},
        {"format capacities", Hex("23 000000000000 00FC 00"), 252, Hex("00000008 00002710 02 000800")},
        {"short format capacities", Hex("23 000000000000 0005 00"), 252, Hex("00000008 00")},
        {"toc", Hex("43 0000000000 00 0324 00"), 804, kWholeToc},
        {"toc, exactly", Hex("43 0000000000 00 0014 00"), 20, kWholeToc},
        {"toc head", Hex("43 0000000000 00 000C 00"), 12, Hex("0012 0101 00140100 00000000")},
        {"toc head in MSF", Hex("43 0200000000 00 000C 40"), 12, Hex("0012 0101 00140100 00000200")},
        {"session", Hex("43 0000000000 00 000C 40"), 12, Hex("000A 0101 00140100 00000000")},
        {"performance", Hex("AC 00 00000000 0000 0001 00 00"), 24,
         Hex("00000014 02000000 00000000 00001150 0000002B")},
        {"all features", Hex("46 00 0000 000000 0200 00"), 512,
         Hex("00000098 0000 0008") + features + kFeaturesFromCdRead},
        {"later features", Hex("46 02 001E 000000 0200 00"), 512,
         Hex("00000064 0000 0008") + kFeaturesFromCdRead},
        {"feature header", Hex("46 00 001E 000000 0008 00"), 512, Hex("00000064 0000 0008")},
        {"no features", Hex("46 00 010C 000000 0200 00"), 512, Hex("00000004 0000 0008")},
        {"media event", Hex("4A 01 0000 10 0000 0008 00"), 8, Hex("0006 04 5E 00020000")},
        {"media event, odd length", Hex("4A 01 0000 10 0000 0007 00"), 8, Hex("0006 04 5E 00020000")},
        {"lowest event class", Hex("4A 01 0000 52 0000 0008 00"), 8, Hex("0006 01 5E 00000000")},
        {"no event class", Hex("4A 01 0000 00 0000 0008 00"), 8, Hex("0002 80 5E")},
        {"disc information", Hex("51 000000000000 0100 00"), 256, discInformation},
        {"short disc information", Hex("51 000000000000 0003 00"), 256, Hex("00 20 0E")},
        {"track", Hex("52 01 00000077 00 0100 00"), 256, track},
        {"track, odd length", Hex("52 01 00000001 00 0005 00"), 256, Slice(track, 0, 6)},
        {"region", Hex("A4 00000000000000 0008 C8 00"), 8, Hex("0006 0000 25 FF 01 00")},
        {"short region", Hex("A4 00000000000000 0003 08 00"), 8, Hex("0006 00")},
        {"physical format", Hex("AD 000000000000 00 1000 0000"), 4096, physical},
        {"short physical format", Hex("AD 000000000000 00 0005 0000"), 4096, Slice(physical, 0, 5)},
        {"copy protection", Hex("AD 000000000000 01 1000 0000"), 4096, Hex("0006") + Bytes(6)},
        {"manufacturer", Hex("AD 000000000000 04 1000 0000"), 4096, Hex("0802") + Bytes(2050)},
        {"mechanism", Hex("BD 00000000000000 0008 0000"), 8, Hex("00000005 40000000")},
        {"serial number", Hex("AB 01 00000000 00000040 0000"), 64, Bytes(30)},
        {"rezero", Hex("01 0000000000"), 64, Bytes(30)},
        {"set speed", Hex("BB 00 FFFF FFFF 000000000000"), 64, Bytes(32)},
        {"set speed without data", Hex("BB 00 FFFF FFFF 000000000000"), 0, {}},
        {"read ahead", Hex("A7 00 00000005 00000005 0000"), 0, {}},
        {"unknown, without data", Hex("35 000000000000000000"), 0, {}},
    });
    // This command stands outside the table because its data goes to the drive: 28 bytes, the 001C
    // in its length field.
    EXPECT_EQ(Outcome(bmc.Out(0, Hex("B6 0000000000000000 001C 00"), Bytes(28))), 0u) << "set streaming";
}

TEST_F(IsoImage, ModePagesHaveCurrentDefaultAndChangeableValues)
{
    // In the second of each pair, set bits mark what a server may change. Page 0E, for example,
    // lets it change the lower 12 bits of both channel fields, while page 0D allows no change.
    const std::pair<Bytes, Bytes> pages[] = {
        {Hex("01 0A 00 20") + Bytes(8), Hex("01 0A 00 01") + Bytes(8)},
        {Hex("0D 06 00 00 00 3C 00 4B"), Hex("0D 06") + Bytes(6)},
        {Hex("0E 0E 04 0000000000 01FF 02FF 00000000"), Hex("0E 0E 02 0000000000 0FFF 0FFF 00000000")},
        {Hex("1A 0A 00 03 000004B0 00000960"), Hex("1A 0A") + Bytes(10)},
        {Hex("1D 08 0000 0000 0006 0000"), Hex("1D 08") + Bytes(8)},
        {Hex("2A 1C 3F00 7177 2923 1B90 0100 00C6 1B90 0010 0000 0000 0001") + Bytes(6),
         Hex("2A 18") + Bytes(26) + Hex("03 08")},
    };
    for (const auto& [current, changeable] : pages) {
        const std::uint8_t code = current[0];
        // The conversion makes the trace show a number, since a value of 8 bits would be printed
        // as a character.
        SCOPED_TRACE(int{code});
        // The defaults equal the current values. Saved values do not exist, which has a sense of
        // its own: key 5, code 39h. An allocation length of 9 is rounded up, so 10 bytes arrive,
        // the header and the first 2 of the page.
        Play({
            {"current", ModeSense(code), 255, ModeData(current)},
            {"changeable", ModeSense(0x40 | code), 255, ModeData(changeable)},
            {"default", ModeSense(0x80 | code), 255, ModeData(current)},
            {"saved", ModeSense(0xC0 | code), 255, {}, 0x053900},
            {"odd length", ModeSense(code, 9), 255, Slice(ModeData(current), 0, 10)},
        });
    }
}

TEST_F(IsoImage, RefusedCommandsFailWithTheirOwnSense)
{
    // A sense code packs the key, the code and its qualifier into a byte each: 062800 is key 6,
    // code 28h, qualifier 0, the report of a medium that may have changed. Many rows differ little
    // from commands that pass in the test of the drive's description. The table of contents is
    // served for 12 or 20 bytes but not for 19, and block 77h, 119, has track information while
    // 78h, the short block, has none.
    Play({
        {"load", Hex("1B 00 0000 03 00"), 0, {}, 0x062800},
        {"eject", Hex("1B 01 0000 02 00"), 0, {}, kNoMedium},
        {"start", Hex("1B 00 0000 01 00"), 0, {}, kInvalidField},
        {"load, reserved bit", Hex("1B 02 0000 03 00"), 0, {}, kInvalidField},
        {"load, control byte", Hex("1B 00 0000 03 01"), 0, {}, kInvalidField},
        {"capacity, reserved byte", Hex("25 0000000000000001 00"), 8, {}, kInvalidField},
        {"format capacities, reserved byte", Hex("23 000000000001 00FC 00"), 252, {}, kInvalidField},
        {"read buffer", Hex("3C 00 00 000000 000040 00"), 64, {}, kInvalidCommand},
        {"buffer capacity", Hex("5C 000000000000 000C 00"), 12, {}, kInvalidCommand},
        {"toc of 4 bytes", Hex("43 0000000000 00 0004 00"), 4, {}, kInvalidField},
        {"toc of 19 bytes", Hex("43 0000000000 00 0013 00"), 19, {}, kInvalidField},
        {"no room for features", Hex("46 00 0000 000000 0000 00"), 0, {}, kInvalidField},
        {"events not polled", Hex("4A 00 0000 10 0000 0008 00"), 8, {}, kInvalidField},
        {"other disc information", Hex("51 010000000000 0100 00"), 256, {}, kInvalidField},
        {"track by session", Hex("52 02 00000001 00 0100 00"), 256, {}, kInvalidField},
        {"track beyond the file", Hex("52 00 00000078 00 0100 00"), 256, {}, kInvalidField},
        {"all mode pages", ModeSense(0x3F), 255, {}, kInvalidField},
        {"key of a block", Hex("A4 00000000010000 0008 08 00"), 8, {}, 0x053002},
        {"other key format", Hex("A4 00000000000000 0008 00 00"), 8, {}, kInvalidField},
        {"other key format, no data", Hex("A4 00000000000000 0000 3F 00"), 0, {}, kInvalidField},
        {"trigger below read-ahead", Hex("A7 00 00000004 80000000 0000"), 0, {}, kInvalidField},
        {"write speeds", Hex("AC 00 00000000 0000 0001 03 00"), 24, {}, kInvalidField},
        {"other disc structure", Hex("AD 000000000000 02 1000 0000"), 4096, {}, kInvalidField},
        {"mechanism, reserved byte", Hex("BD 00000000000000 0008 0001"), 8, {}, kInvalidField},
        {"a write without its data", BlockCommand(0x2A, 1, 1), 0, {}, kInvalidField},
        {"unknown, expecting data", Hex("1A 00 3F 00 C0 00"), 192, {}, kInvalidField},
    });
    EXPECT_EQ(Outcome(bmc.Write(0, 1, Bytes(kBlock), kBlock)), kInvalidField);
    // The write above must have left the file as it was.
    EXPECT_EQ(ReadWholeFile(folder / "disc.iso"), image);
}

// What the drive does not serve fails, with a data phase or without, so that no server takes a missing
// answer for an empty one, or a format, a blank or a write for one done. Only what asks nothing passes.
TEST_F(IsoImage, EveryCommandThatTheDriveDoesNotServeFails)
{
    // These operation codes are left out because the drive judges them by their fields, or refuses
    // them in its own way as the test above shows for 3C and 5C. Being in this set does not mean
    // that a command succeeds.
    const std::set<std::uint8_t> served = {0x00, 0x01, 0x03, 0x12, 0x1B, 0x1E, 0x23, 0x25, 0x28, 0x2A,
                                           0x3C, 0x43, 0x46, 0x4A, 0x51, 0x52, 0x5A, 0x5C, 0xA4, 0xA7,
                                           0xA8, 0xAB, 0xAC, 0xAD, 0xB6, 0xBB, 0xBD, 0xBE};
    for (const ProbedCommand& command : EveryCommandBlock()) {
        if (served.contains(command.block[0]))
            continue;
        // Without a data phase the sense names an unknown command, unless the command asks for
        // nothing and may pass.
        EXPECT_EQ(Outcome(bmc.Out(0, command.block)), command.asksNothing ? 0 : kInvalidCommand)
            << command.what << " without data";
        // With a data phase the same command fails on a field, even if it asks for nothing,
        // because the server would otherwise wait for bytes that never come.
        const ScsiResult in = bmc.In(0, command.block, kProbeLength);
        EXPECT_EQ(Outcome(in), kInvalidField) << command.what << " expecting data";
        EXPECT_EQ(in.data, Bytes()) << command.what;
    }
    EXPECT_EQ(ReadWholeFile(folder / "disc.iso"), image);
}

TEST_F(IsoImage, VerifyThatWouldCompareFailsOnItsField)
{
    for (const Bytes& verify : ComparingVerifies())
        EXPECT_EQ(Outcome(bmc.Out(0, verify, Bytes(kBlock))), kInvalidField)
            << testing::PrintToString(verify);
    // The second byte is 0, so no comparison is asked for, and the command passes without any
    // data.
    EXPECT_EQ(Outcome(bmc.Out(0, Hex("2F 00 00000001 00 0001 00"))), 0) << "a verify that only reads";
}

TEST_F(IsoImage, ReadsEndWhereTheFileEnds)
{
    // Block 120 has 100 bytes in the file. The drive fills it up with 1948 zeros, so the server
    // gets a whole block and no leftovers of an earlier read.
    const Bytes lastTwo = Slice(image, 119 * kBlock, kBlock + 100) + Bytes(kBlock - 100);
    // The file sets the limit: block 121 is out of range although the volume claims 10000.
    // Addresses are checked even when no blocks are asked for, so a count of 0 passes at block 5
    // and fails at 500. READ(12) with 200001h blocks would need 4 GiB and 2048 bytes, which in 32
    // bits becomes 2048, exactly the transfer that is offered. A transfer of 2352 bytes has room
    // for a raw sector, but READ CD delivers the 2048 bytes of user data or fails.
    Play({
        {"as much as fits", BlockCommand(0x28, 3, 97), 97 * kBlock, Blocks(image, 3, 97)},
        {"the short last block", BlockCommand(0x28, 119, 2), 2 * kBlock, lastTwo},
        {"across the end", BlockCommand(0x28, 120, 2), 2 * kBlock, {}, kOutOfRange},
        {"within the volume's claim", BlockCommand(0x28, 121, 1), kBlock, {}, kOutOfRange},
        {"an address that would wrap", BlockCommand(0x28, 0xFFFFFFFF, 2), 2 * kBlock, {}, kOutOfRange},
        {"no blocks", BlockCommand(0x28, 5, 0), kBlock, {}},
        {"no blocks beyond the end", BlockCommand(0x28, 500, 0), 0, {}, kOutOfRange},
        {"a longer transfer", BlockCommand(0x28, 7, 1), 3 * kBlock, Blocks(image, 7, 1)},
        {"a shorter transfer", BlockCommand(0x28, 7, 2), 2 * kBlock - 1, {}, kInvalidField},
        {"flags", Hex("28 08 00000000 00 0001 00"), kBlock, {}, kInvalidField},
        {"a group", Hex("28 00 00000000 01 0001 00"), kBlock, {}, kInvalidField},
        {"READ(12)", Hex("A8 00 00000077 00000002 0000"), 2 * kBlock, lastTwo},
        {"READ(12) whose length would wrap", Hex("A8 00 00000000 00200001 0000"), kBlock, {}, kInvalidField},
        {"READ(12) across the end", Hex("A8 00 00000078 00000002 0000"), 2 * kBlock, {}, kOutOfRange},
        {"READ CD", Hex("BE 00 00000010 000003 10 00 00"), 3 * kBlock, Blocks(image, 16, 3)},
        {"READ CD of mode 1", Hex("BE 08 00000010 000001 10 00 00"), 2352, Blocks(image, 16, 1)},
        {"READ CD of audio", Hex("BE 04 00000010 000001 10 00 00"), 2352, {}, kInvalidField},
        {"READ CD of raw sectors", Hex("BE 00 00000010 000001 F8 00 00"), 2352, {}, kInvalidField},
        {"READ CD with a sub-channel", Hex("BE 00 00000010 000001 10 02 00"), 2352, {}, kInvalidField},
    });
    EXPECT_EQ(Outcome(bmc.Out(0, BlockCommand(0x28, 0, 1), Bytes(kBlock))), kInvalidField)
        << "wrong direction";

    // Blocks 0 to 49 remain, so reading 49 and 50 crosses the new end. The drive goes by the
    // file's present size and reports an address out of range.
    std::filesystem::resize_file(folder / "disc.iso", 50 * kBlock);
    EXPECT_EQ(Outcome(bmc.Read(0, 49, 2, kBlock)), kOutOfRange) << "the file has shrunk";
}

TEST_F(IsoImage, SenseIsReportedOnceAndNeverFailsALaterCommand)
{
    // The wrapper is sent as it is, so that the sense of the failure is still on the drive when
    // the table below asks for it.
    const Bytes failing = CommandWrapper(1, BlockCommand(0x28, 500, 1), kBlock, true);
    const Bytes requestSense = Hex("03 000000 FC 00");

    ASSERT_FALSE(bmc.Transfer(0, failing).passed());
    // The order of the rows matters. The inquiry must leave the sense alone, the first request
    // then returns key 5 with code 21h, and the second finds key 0 because reporting the sense has
    // cleared it.
    Play({
        {"inquiry, which leaves the sense", Hex("12 000000 24 00"), 36, kInquiry},
        {"the sense", requestSense, 252, Hex("70 00 05 00000000 0A 00000000 21 00 00000000")},
        {"no sense", requestSense, 252, Hex("70 00 00 00000000 0A") + Bytes(10)},
    });

    ASSERT_FALSE(bmc.Transfer(0, failing).passed());
    // Here no one asks for the sense. The read that passes must discard it, so the request after
    // it finds nothing.
    EXPECT_TRUE(bmc.Read(0, 0, 1, kBlock).passed());
    EXPECT_EQ(bmc.RequestSense(0), 0u);
}

TEST_F(IsoImage, InquiryCarriesTheOemStrings)
{
    // The strings are set after the image was mounted and must still show. They fill the fields of
    // 8, 16 and 4 characters exactly, so no padding is involved.
    host.Export<void(int, int, int, std::uint8_t, const char*, const char*, const char*)>(
        "UI_SetOEMStrForDev")(0, 1, 0, 0, "Vendor..", "Product.........", "Rev.");
    // The 8 bytes of header stay as they were, and the text behind them is replaced.
    Play({{"inquiry", Hex("12 000000 24 00"), 36,
           Slice(kInquiry, 0, 8) + Ascii("Vendor..Product.........Rev.")}});
}

TEST_F(OtherIsoImage, WithoutAWholeBlockIsAnEmptyDrive)
{
    // The total of 98h is the same as with a disc. What differs is the flag for a feature in use,
    // the lowest bit of the third byte: it goes from 01 to 00 for feature 0010 and from 05 to 04
    // for 001E. The answer is cut at 64 bytes, right after the head of 001E.
    const Bytes features =
        Hex("00000098 0000 0008 00000308 00100000 00080000 00010304 00000002 00020704 00000000"
            "00030304 29000000 00100008 00000800 00010000 001D0400 001E0404");
    // 2047 bytes are one too few for a block.
    host.Mount(0, kIso, Image("stub.iso", RandomBytes(kBlock - 1, 2)));
    // What concerns the disc fails for want of a medium, even the read buffer command, which is
    // unknown when a disc is in. What concerns the drive is answered, but shows the empty state:
    // the media event has 00 where a disc gives 02, and the mode header has medium type 70 in
    // place of 01.
    Play({
        {"test unit ready", Hex("00 0000000000"), 0, {}, kNoMedium},
        {"prevent removal", Hex("1E 000000 01 00"), 0, {}, kNoMedium},
        {"capacity", Hex("25 0000000000000000 00"), 8, {}, kNoMedium},
        {"format capacities", Hex("23 000000000000 00FC 00"), 252, {}, kNoMedium},
        {"read", BlockCommand(0x28, 0, 1), kBlock, {}, kNoMedium},
        {"READ(12)", Hex("A8 00 00000000 00000001 0000"), kBlock, {}, kNoMedium},
        {"read buffer", Hex("3C 00 00 000000 000040 00"), 64, {}, kNoMedium},
        {"disc information", Hex("51 000000000000 0100 00"), 256, {}, kNoMedium},
        {"track", Hex("52 01 00000000 00 0100 00"), 256, {}, kNoMedium},
        {"disc structure", Hex("AD 000000000000 00 1000 0000"), 4096, {}, kNoMedium},
        {"inquiry", Hex("12 000000 24 00"), 36, kInquiry},
        {"media event", Hex("4A 01 0000 10 0000 0008 00"), 8, Hex("0006 04 5E 00000000")},
        {"features", Hex("46 00 0000 000000 0040 00"), 512, features},
        {"mode page", ModeSense(0x0D), 255, ModeData(Hex("0D 06 00 00 00 3C 00 4B"), 0x70)},
    });
}

TEST_F(OtherIsoImage, ThatClaimsNoSizeIsAsLargeAsItsFile)
{
    // The claimed size is 0, so the 40 blocks of the file count, and the last address is 27h, 39.
    host.Mount(0, kIso, Image("udf.iso", IsoOf(40 * kBlock, 0)));
    // The file has 6144 bytes and ends long before the volume descriptor at 8000h, so there is no
    // claim to read. Its 3 blocks give the last address 2.
    host.Mount(1, kIso, Image("tiny.iso", RandomBytes(3 * kBlock, 3)));
    Play({{"a size of 0", Hex("25 0000000000000000 00"), 8, Hex("00000027 00000800")}}, 0);
    Play({{"no volume descriptor", Hex("25 0000000000000000 00"), 8, Hex("00000002 00000800")}}, 1);
}

TEST_F(OtherIsoImage, IsReadBeyondFourGibibytes)
{
    // The offset is 4 GiB and 10240 bytes. Cut to 32 bits it would be 10240, the start of block 5,
    // whose content is different.
    constexpr std::uint32_t kFarBlock = 0x200005;
    const Bytes far = RandomBytes(kBlock, 4);
    // The claim is one more than the last address, so the volume ends with the far block. The 20
    // blocks are enough to hold the descriptor's size field.
    const auto path = Image("large.iso", IsoOf(20 * kBlock, kFarBlock + 1));
    // Writing at this offset extends the file, so its size and the volume's claim agree. The
    // widening keeps the product from wrapping where size_t has 32 bits.
    Patch(path, std::uint64_t{kFarBlock} * kBlock, far);

    host.Mount(0, kIso, path);
    Play({
        {"the last block", BlockCommand(0x28, kFarBlock, 1), kBlock, far},
        {"the one after", BlockCommand(0x28, kFarBlock + 1, 1), kBlock, {}, kOutOfRange},
        {"track", Hex("52 01 00000001 00 001C 00"), 28,
         Hex("00 1C 01 01 00 04 01") + Bytes(17) + Be32(kFarBlock + 1)},
    });
}

} // namespace
