// What is particular to the Yarkon decoder. The rules it shares are in RMDecoderTest.cpp.
#include "tests/support/DecoderRig.h"
#include "tests/support/YarkonCompression.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// A row of the frame with a letter for each pixel.
std::string Sketch(const DecoderRig& rig, int y)
{
    // Blue, green and red follow the first byte, and 0xF8 is a full five-bit channel. Any other
    // colour shows as a question mark, so a wrong shade fails the comparison.
    static const std::map<FramePixel, char> letters{{{0, 0, 0, 0}, '.'},
                                                    {{0, 0, 0, 0xF8}, 'r'},
                                                    {{0, 0, 0xF8, 0}, 'g'},
                                                    {{0, 0xF8, 0, 0}, 'b'},
                                                    {kUnpaintedPixel, '-'}};
    std::string row;
    for (int x = 0; x < rig.info.w; ++x)
        row += letters.contains(rig.pixel(x, y)) ? letters.at(rig.pixel(x, y)) : '?';
    return row;
}

TEST(Yarkon, PaintsEverySubEncoding)
{
    // The first byte is a set of flags: 0x01 raw, 0x02 a background, 0x04 a foreground, 0x08
    // subrectangles, 0x10 a colour for each. Colours come low byte first, and those not given are
    // black. A subrectangle is x and y, then width and height less one, in four bits each: 41 22
    // starts at (4, 1) and is 3 x 3, so row 3 is blue in columns 4 to 6. Subrectangles stop at the
    // frame, not at the tile, and what came before a shortage stays painted.
    const struct {
        const char* name;
        Bytes hextile;
        bool result;
        const char* row0;
        const char* row3;
    } cases[] = {
        {"nothing given", {0x00}, true, "................----", "................----"},
        {"black foreground",
         {0x0A, 0x00, 0x7C, 1, 0x23, 0x10},
         true,
         "rrrrrrrrrrrrrrrr----",
         "rr..rrrrrrrrrrrr----"},
        {"both colours",
         {0x0E, 0x00, 0xFC, 0x1F, 0x00, 2, 0x00, 0x02, 0x41, 0x22},
         true,
         "brrrrrrrrrrrrrrr----",
         "rrrrbbbrrrrrrrrr----"},
        {"coloured",
         {0x18, 2, 0xE0, 0x03, 0x10, 0x33, 0x1F, 0x00, 0x33, 0x20},
         true,
         ".gggg...........----",
         ".ggbbb..........----"},
        {"beyond the tile and the frame",
         {0x0C, 0x1F, 0x00, 1, 0xF2, 0xFF},
         true,
         "................----",
         "...............bbbbb"},
        {"a subrectangle missing",
         {0x0C, 0x1F, 0x00, 2, 0x00, 0x10, 0x03},
         false,
         "bb..............----",
         "................----"},
        {"half a background", {0x02, 0x1F}, false, "--------------------", "--------------------"},
        {"two raw pixels",
         {0x1F, 0x00, 0x7C, 0xE0, 0x03},
         false,
         "rg..............----",
         "................----"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // A tile is 16 pixels wide, so four columns stay untouched on the right and show any stray
        // write.
        DecoderRig rig(kYarkonDecoderId, 20, 4);

        EXPECT_EQ(rig.decode(EncodeYarkon({{{0, 0}, test.hextile}})), test.result);

        EXPECT_EQ(Sketch(rig, 0), test.row0);
        EXPECT_EQ(Sketch(rig, 3), test.row3);
    }
}

TEST(Yarkon, ATileInheritsNeitherColoursNorDamageFromTheOneBefore)
{
    DecoderRig rig(kYarkonDecoderId, 36, 2);

    // The first tile claims nine subrectangles and has none, so the call fails, but the tiles
    // after it are drawn. The second must be black and not red, and the third's subrectangle, at
    // column 32, black and not blue.
    EXPECT_FALSE(rig.decode(EncodeYarkon({{{0, 0}, {0x0E, 0x00, 0x7C, 0x1F, 0x00, 9}},
                                          {{1, 0}, {0x00}},
                                          {{2, 0}, {0x0A, 0xE0, 0x03, 1, 0x00, 0x00}}})));

    EXPECT_EQ(Sketch(rig, 0), "rrrrrrrrrrrrrrrr.................ggg");
}

TEST(Yarkon, CompressedListsPaintTheSameAsPlainOnesAndAListOfTypeZeroReportsTheWholeScreen)
{
    const Picture picture = DesktopPicture(1366, 480);
    const auto tiles = YarkonShortestTiles(picture, EveryTile(picture, 16));
    const Bytes list = EncodeYarkon(tiles, kYarkonWholeScreen);
    for (const Bytes& update :
         {list, CompressYarkon(kYarkonRunLength, list), CompressYarkon(kYarkonHuffman, list)}) {
        SCOPED_TRACE(int{update[0]});
        DecoderRig rig(kYarkonDecoderId, picture.width, picture.height);

        EXPECT_TRUE(rig.decode(update));

        EXPECT_TRUE(rig.frame() == FrameShowing(picture, SourceFormat::Rgb555));
        EXPECT_EQ(rig.blocks(), (Blocks{{-1, -1, 16, 16}}));
    }
}

TEST(Yarkon, ACompressedListThatIsCutShortIsNotCompletedFromTheOneBefore)
{
    const Bytes list = EncodeYarkon({{{0, 0}, {0x02, 0x00, 0x7C}}, {{1, 0}, {0x02, 0x1F, 0x11}}});
    for (const uint8_t coding : {kYarkonRunLength, kYarkonHuffman}) {
        DecoderRig rig(kYarkonDecoderId, 32, 16);
        const Bytes update = CompressYarkon(coding, list);
        ASSERT_TRUE(rig.decode(update));

        // The decoder has just expanded the full list. If it read on into what that left behind, a
        // shortened update would seem complete and succeed.
        for (size_t length = 0; length < update.size(); ++length)
            EXPECT_FALSE(rig.decode(std::span(update).first(length))) << length;

        EXPECT_EQ(rig.blocks(), (Blocks{{0, 0, 16, 16}}));
    }
}

TEST(Yarkon, AListIsExpandedNoFurtherThanItsWorkBuffer)
{
    // A tree of one leaf gives 0x41 for ever: 16705 tiles of 16705 bytes, of which 313 fit 5 MiB.
    DecoderRig rig(kYarkonDecoderId, 1056, 1056);

    EXPECT_FALSE(rig.decode(WrapYarkon(kYarkonHuffman, Bytes{0xA0, 0x80}, 0xFFFFFFFF)));

    // 313 x 16705 is 5228665, within the 5242880 bytes, and one more tile would exceed them.
    // Column 0x41 is 65, which ends at 66 x 16 = 1056, just inside the screen.
    EXPECT_EQ(rig.blocks(), Blocks(313, {0x41, 0x41, 16, 16}));
}

} // namespace
