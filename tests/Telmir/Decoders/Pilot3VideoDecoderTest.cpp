// What is particular to the Pilot3 decoder. The rules it shares are in RMDecoderTest.cpp.
#include "Telmir/RFB/Pilot3RunLength.h"
#include "tests/support/DecoderRig.h"
#include "tests/support/TileEncoders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

constexpr FramePixel kBlack{};
// The single entry by which a decoder reports the whole screen, whatever the screen's size.
const Blocks kWholeScreen{{-1, -1, 16, 16}};

// Entry i is [0x10, 0x20, i, 0x40].
Bytes Palette()
{
    Bytes palette;
    for (int i = 0; i < 256; ++i)
        palette += Bytes{0x10, 0x20, static_cast<uint8_t>(i), 0x40};
    return palette;
}

constexpr FramePixel Entry(uint8_t index)
{
    // The last byte of an entry comes first in the frame and the other three follow in order:
    // entry 0x30, stored as 10 20 30 40, is read back as 40 10 20 30.
    return {0x40, 0x10, 0x20, index};
}

std::vector<FramePixel> Row(const DecoderRig& rig, int y)
{
    std::vector<FramePixel> row;
    for (int x = 0; x < rig.info.w; ++x)
        row.push_back(rig.pixel(x, y));
    return row;
}

TEST(Pilot3RunLength, ExpandsEveryTokenAndFindsEverySegment)
{
    // A segment is a count of token bytes, low byte first, then the tokens, padded to a multiple
    // of four bytes. 0xAA v gives three of v, and 0x55 n v gives n + 1 of v, so 55 04 7E becomes
    // five of 7E; 0x55 0 and 0x55 1 stand for a literal 0x55 and 0xAA. A marker that is the last
    // byte counted is a literal, while a run whose value lies just past the count still takes it.
    const struct {
        const char* name;
        Bytes payload;
        Bytes expected;
        // True only where the payload stops inside a count or a token. Stopping between tokens is
        // no cut, even if the count promised more.
        bool cut = false;
    } cases[] = {
        {"each token",
         {10, 0, 0, 0, 0x55, 0, 0x55, 1, 0x55, 4, 0x7E, 0xAA, 0x10, 0x33},
         {0x55, 0xAA, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x10, 0x10, 0x10, 0x33}},
        {"a marker as the last byte", {1, 0, 0, 0, 0x55, 9, 9, 9, 1, 0, 0, 0, 0xAA}, {0x55, 0xAA}},
        {"padding after a token", {2, 0, 0, 0, 0xAA, 7, 0x55, 0x55, 1, 0, 0, 0, 8, 9}, {7, 7, 7, 8}},
        {"a run one byte beyond the count",
         {4, 0, 0, 0, 1, 2, 0x55, 2, 3, 9, 9, 9, 1, 0, 0, 0, 4},
         {1, 2, 3, 3, 3, 4}},
        {"a count of zero", {0, 0, 0, 0, 1, 0xAA, 2}, {1, 2, 2, 2}},
        {"a count beyond the payload", {0xFF, 0xFF, 0xFF, 0xFF, 1, 2}, {1, 2}},
        {"a run beyond the output", {3, 0, 0, 0, 0x55, 0xFF, 6}, Bytes(16, 6)},
        {"cut in a count", {1, 0, 0, 0, 5, 0, 0, 0, 1, 0}, {5}, true},
        {"cut after a marker", {9, 0, 0, 0, 5, 0xAA}, {5}, true},
        {"cut in a run", {9, 0, 0, 0, 5, 0x55, 4}, {5}, true},
    };
    for (const auto& test : cases) {
        Pilot3RunLength runLength(test.payload, 0);
        Bytes out(16);

        out.resize(runLength.Expand(out));

        EXPECT_EQ(out, test.expected) << test.name;
        EXPECT_EQ(runLength.wasCut(), test.cut) << test.name;
    }
}

TEST(Pilot3RunLength, LongStreamsComeBackWhereverMarkersAndRunsFall)
{
    std::minstd_rand random(1);
    for (const unsigned rarity : {1u, 4u, 100u}) {
        // Markers as literals, as values of runs and, at 86 and 171 bytes, as their counts.
        constexpr uint8_t kValues[] = {0x55, 0xAA, 0x00, 0x01};
        // A run's count byte is its length less one: 86 gives 0x55, 171 gives 0xAA, and 256 is the
        // most that one token holds, so 700 needs several.
        constexpr size_t kLengths[] = {1, 1, 1, 3, 4, 32, 33, 86, 171, 256, 700};
        Bytes bytes;
        while (bytes.size() < 100000) {
            const bool run = random() % rarity == 0;
            const size_t length = run ? kLengths[random() % std::size(kLengths)] : 1;
            const auto value = static_cast<uint8_t>(run ? kValues[random() % 4] : random() >> 8);
            bytes.resize(bytes.size() + length, value);
        }
        const Bytes payload = Pilot3Segments(bytes, 9999);

        // Each size expands afresh from the beginning. The smaller ones may end inside a run and
        // must still fill the output exactly.
        for (const size_t wanted : {bytes.size(), size_t{385}, size_t{2048}, size_t{54321}}) {
            Bytes out(wanted);
            EXPECT_EQ(Pilot3RunLength(payload, 0).Expand(out), wanted);
            EXPECT_TRUE(std::equal(out.begin(), out.end(), bytes.begin())) << rarity << ' ' << wanted;
        }
    }
}

TEST(Pilot3, EachPlaneIsOneBitOfThePixel)
{
    const struct {
        uint8_t mode;
        size_t firstPlane;
        size_t lastPlane;
        FramePixel expected;
    } cases[] = {
        {2, 0, 15, {0, 248, 252, 248}},
        {2, 0, 4, {0, 0, 0, 248}},
        {2, 5, 5, {0, 0, 128, 0}},
        {2, 15, 15, {0, 8, 0, 0}},
        {4, 0, 0, {0, 0, 128, 0}},
        {4, 9, 15, {0, 127, 0, 0}},
        {4, 16, 23, kBlack},
        {4, 31, 31, {0, 0, 0, 1}},
    };
    for (const auto& test : cases) {
        Bytes planes(1024u * test.mode);
        // Each plane has 128 bytes for the 1024 pixels, lowest bit first, so bit 1 of its second
        // byte is pixel 8 + 1 = 9. Plane 0 is the highest bit: in mode 2, planes 0 to 4 are red, 5
        // to 10 green and 11 to 15 blue, so plane 5 alone gives green 128 and plane 15 blue 8.
        for (size_t plane = test.firstPlane; plane <= test.lastPlane; ++plane)
            planes[plane * 128 + 1] = 0x02;
        Bytes expected(4096);
        std::ranges::copy(test.expected, &expected[9 * 4]);
        DecoderRig rig(kPilot3DecoderId, 32, 32);

        EXPECT_TRUE(rig.decode(
            WrapPilot3({0, test.mode, 0}, Pilot3TilePayload({{{0, 0}, 32, 32, Pilot3Segments(planes)}}))));

        EXPECT_TRUE(rig.frame() == expected) << int{test.mode} << ", plane " << test.firstPlane;
    }
}

TEST(Pilot3, WholeScreensOfIndicesUseThePaletteAndAreZeroWhereThePayloadEnds)
{
    const struct {
        const char* name;
        Pilot3Header header;
        Bytes body;
        std::vector<FramePixel> expected;
    } updates[] = {
        {"no palette yet", {1, 1, 2}, {0x21, 0x43, 0x65}, std::vector(5, kBlack)},
        {"8 bits",
         {1, 1, 0},
         Palette() + Bytes{0x30, 0, 255},
         {Entry(0x30), Entry(0), Entry(255), kBlack, kBlack}},
        {"4 bits, the palette kept",
         {1, 1, 2},
         {0x21, 0x43, 0x65, 0x87},
         {Entry(1), Entry(2), Entry(3), Entry(4), Entry(5)}},
        {"4 bits, a new palette",
         {1, 5, 2},
         Bytes(1024, 7) + Bytes{0xF0},
         {{7, 7, 7, 7}, {7, 7, 7, 7}, kBlack, kBlack, kBlack}},
    };
    // One decoder takes all the updates in order, since the third relies on the palette that the
    // second brought. With 4 bits, the low half of a byte comes first, so 21 43 65 gives indices 1
    // to 5. Pixels without an index become zero, not entry 0, and the update still succeeds.
    DecoderRig rig(kPilot3DecoderId, 5, 1);
    for (const auto& update : updates) {
        EXPECT_TRUE(rig.decode(WrapPilot3(update.header, update.body))) << update.name;
        EXPECT_EQ(Row(rig, 0), update.expected) << update.name;
        EXPECT_EQ(rig.blocks(), kWholeScreen) << update.name;
    }
}

TEST(Pilot3, TilesOfIndicesUseThePaletteOfAnEarlierUpdate)
{
    DecoderRig rig(kPilot3DecoderId, 64, 32);
    const Bytes payload =
        Pilot3TilePayload({{{1, 0}, 32, 32, Bytes(1024, 3)}, {{0, 0}, 32, 32, Bytes(1024, 4)}});
    ASSERT_TRUE(rig.decode(WrapPilot3({0, 1, 0}, Palette())));
    // The failed update must leave the earlier palette whole: below, index 4 still gives Entry(4).
    ASSERT_FALSE(rig.decode(WrapPilot3({0, 1, 0}, Bytes(1023, 7)))) << "half a palette is none";

    Bytes update = WrapPilot3({0, 1, 1}, payload);
    EXPECT_TRUE(rig.decode(update));
    EXPECT_EQ(rig.pixel(31, 31), Entry(4));
    EXPECT_EQ(rig.pixel(32, 0), Entry(3));

    update.pop_back();
    EXPECT_FALSE(rig.decode(update));
    EXPECT_EQ(rig.blocks(), (Blocks{{1, 0, 32, 32}}));
}

TEST(Pilot3, ASmallTileFillsRowsOf32AndIsZeroBeyondItsPixels)
{
    const struct {
        uint8_t width;
        uint8_t height;
        int supplied;
    } cases[] = {{32, 24, 32 * 24}, {16, 32, 16 * 16}, {3, 3, 8}, {0, 0, 0}};
    // Pixels run on in rows of 32 whatever the tile's width: the 256 of the 16 x 32 tile light
    // rows 0 to 7. Nine pixels do not fill whole bytes of a plane, so 3 x 3 lights only eight.
    for (const auto& [width, height, supplied] : cases) {
        // The white tile before it must leave nothing behind in the decoder.
        const Bytes payload =
            Pilot3TilePayload({{{0, 0}, 32, 32, Pilot3Segments(Bytes(2048, 0xFF))},
                               {{0, 0}, width, height, Pilot3Segments(Bytes(2u * width * height, 0xFF))}});
        DecoderRig rig(kPilot3DecoderId, 32, 32);

        EXPECT_TRUE(rig.decode(WrapPilot3({0, 2, 0}, payload)));

        EXPECT_EQ(rig.blocks().back(), (BlockRect{0, 0, width, height}));
        for (int i = 0; i < 1024; ++i)
            ASSERT_EQ(rig.pixel(i % 32, i / 32), (i < supplied ? FramePixel{0, 248, 252, 248} : kBlack))
                << int{width} << " x " << int{height} << ", pixel " << i;
    }
}

TEST(Pilot3, TheNextTileFollowsTheTokenThatCompletedTheLast)
{
    // Eight pixels need 16 bytes: the run brings 200, and its segment claims to go on.
    const Bytes payload = Pilot3TilePayload(
        {{{0, 0}, 8, 1, {99, 0, 0, 0, 0x55, 199, 0xFF, 0xCC}}, {{1, 0}, 8, 1, {3, 0, 0, 0, 0x55, 15, 0x01}}});
    DecoderRig rig(kPilot3DecoderId, 64, 1);

    EXPECT_TRUE(rig.decode(WrapPilot3({0, 2, 0}, payload)));

    EXPECT_EQ(rig.pixel(8, 0), kBlack);
    // In the second tile, 0x01 in every plane sets the first pixel alone. The tile is found only
    // if the decoder drops the rest of the run and steps over the 0xCC, which pads the first
    // tile's data to eight bytes.
    EXPECT_EQ(rig.pixel(32, 0), (FramePixel{0, 248, 252, 248}));
    EXPECT_EQ(rig.pixel(33, 0), kBlack);
}

TEST(Pilot3, PlanesThatThePayloadDoesNotSupplyAreZero)
{
    DecoderRig rig(kPilot3DecoderId, 64, 64);
    ASSERT_TRUE(rig.decode(WrapPilot3({1, 2, 0}, Pilot3Segments(Bytes(16 * 512, 0xFF)))));
    Bytes update = WrapPilot3({1, 2, 0}, Pilot3Segments(Bytes(6 * 512, 0xFF), 512));

    EXPECT_TRUE(rig.decode(update));
    EXPECT_EQ(rig.pixel(63, 63), (FramePixel{0, 0, 128, 248}));

    // 512 equal bytes take two runs of three bytes; with the four of the count that makes ten,
    // padded to 12.
    update.resize(update.size() - 12); // The segment of the sixth plane.
    // Unlike a payload that merely ends early, a cut update fails, yet the five planes that
    // arrived are drawn and the whole screen is listed.
    EXPECT_FALSE(rig.decode(update));
    EXPECT_EQ(rig.pixel(63, 63), (FramePixel{0, 0, 0, 248}));
    EXPECT_EQ(rig.blocks(), kWholeScreen);
}

TEST(Pilot3, TilesAreZeroWhereThePayloadOfAWholeUpdateEnds)
{
    const struct {
        const char* name;
        uint8_t mode;
        Bytes whole, partial;
        FramePixel first, last;
    } cases[] = {
        {"indices", 1, Bytes(1024, 3), {4}, Entry(4), kBlack},
        {"planes",
         2,
         Pilot3Segments(Bytes(2048, 0xFF)),
         Pilot3Segments(Bytes(129, 0xFF)),
         {0, 0, 0, 192},
         {0, 0, 0, 128}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // In the planes case, 129 bytes fill plane 0 and the first byte of plane 1. The tile's
        // first pixel thus has the two top bits of red, 128 + 64 = 192, and its last only 128.
        const Bytes payload = Pilot3TilePayload(
            {{{0, 0}, 32, 32, test.whole}, {{1, 0}, 32, 32, test.partial}, {{2, 0}, 32, 32, {}}});
        DecoderRig rig(kPilot3DecoderId, 96, 32);

        // Tiles that run out of data make the call fail, whereas a whole screen that runs short
        // succeeds. All three tiles are listed all the same, the empty one drawn as black.
        EXPECT_FALSE(
            rig.decode(WrapPilot3({0, test.mode, 0}, test.mode == 1 ? Palette() + payload : payload)));

        EXPECT_EQ(rig.pixel(32, 0), test.first);
        EXPECT_EQ(rig.pixel(63, 31), test.last);
        EXPECT_EQ(rig.pixel(64, 0), kBlack);
        EXPECT_EQ(rig.blocks().size(), 3u);
    }
}

TEST(Pilot3, TextIsWhiteOnBlackInEightyColumnsAndClippedToTheScreen)
{
    Bytes cells(80 * 25 * 2, 0);
    // Cell 81 is column 1 of row 1, at pixel (8, 16), and cell 1999 is the last, at (632, 384).
    // The second byte of a cell, 0x70, must not change the colours.
    for (const size_t cell : {0u, 81u, 1999u}) {
        cells[2 * cell] = 0xC1;
        cells[2 * cell + 1] = 0x70;
    }
    // Each of the 256 characters has 32 bytes, one to a row, of which 16 are shown: the 0xFF in
    // row 16 must not appear. The top bit is the leftmost pixel.
    Bytes font(8192, 0);
    font[0xC1 * 32] = 0x80;
    font[0xC1 * 32 + 15] = 0x01;
    font[0xC1 * 32 + 16] = 0xFF;
    const std::pair<int, int> lit[] = {{0, 0}, {7, 15}, {8, 16}, {15, 31}, {632, 384}, {639, 399}};

    for (const auto& [width, height] : {std::pair{720, 400}, {636, 390}, {12, 20}}) {
        Picture expected(width, height);
        for (const auto& [x, y] : lit)
            if (x < width && y < height)
                expected.at(x, y) = {255, 255, 255};
        // An odd byte at the end does not move the font.
        const Bytes payload = cells + font + Bytes(width == 720 ? 0 : 1, 0xFF);
        DecoderRig rig(kPilot3DecoderId, width, height);

        EXPECT_TRUE(rig.decode(WrapPilot3({1, 1, 1}, payload)));

        EXPECT_TRUE(rig.frame() == FrameShowing(expected, SourceFormat::Rgb888)) << width;
        EXPECT_EQ(rig.blocks(), kWholeScreen);
    }
}

TEST(Pilot3, WhatCannotBeConvertedOrBreaksALimitDrawsNothing)
{
    const auto tile = [](uint8_t width, uint8_t height) {
        return Pilot3TilePayload({{{0, 0}, width, height, Pilot3Segments(Bytes(8192, 0xFF))}});
    };
    const Bytes plenty(20000, 0xFF);
    // The result is true where the decoder passes over a form that it cannot convert, and false
    // where the update breaks a limit or lacks a part.
    const struct {
        const char* name;
        Bytes update;
        bool result;
        int screenHeight = 32;
    } cases[] = {
        {"a screen in mode 3", WrapPilot3({1, 3, 0}, plenty), true},
        {"a screen in mode 5", WrapPilot3({1, 5, 0}, plenty), true},
        {"text in mode 2", WrapPilot3({1, 2, 1}, plenty), true},
        {"tiles in mode 3", WrapPilot3({0, 3, 0}, tile(32, 32) + plenty), true},
        {"tiles in mode 5", WrapPilot3({0, 5, 2}, Palette() + tile(32, 32) + plenty), true},
        {"a tile too wide", WrapPilot3({0, 2, 0}, tile(33, 32)), false},
        {"a tile too high", WrapPilot3({0, 2, 0}, tile(32, 33)), false},
        {"text without its font", WrapPilot3({1, 1, 1}, Bytes(8191, 0xFF)), false},
        {"a length that does not cover the header", {1, 2, 0, 0, 0, 0, 0, 0, 0, 9}, false},
        {"a screen of 1920 x 1200", WrapPilot3({1, 2, 0}, plenty), false, 1200},
    };
    for (const auto& test : cases) {
        DecoderRig rig(kPilot3DecoderId, 1920, test.screenHeight);

        EXPECT_EQ(rig.decode(test.update), test.result) << test.name;

        EXPECT_EQ(rig.pixel(0, 0), kUnpaintedPixel) << test.name;
        EXPECT_TRUE(rig.blocks().empty()) << test.name;
    }
}

} // namespace
