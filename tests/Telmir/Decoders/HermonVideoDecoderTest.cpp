// What is particular to the Hermon decoder. The rules it shares are in RMDecoderTest.cpp.
#include "tests/support/DecoderRig.h"
#include "tests/support/TileEncoders.h"

#include <gtest/gtest.h>

namespace {

constexpr FramePixel kWhite{0, 0xF8, 0xF8, 0xF8};

Picture White(int width, int height)
{
    return {width, height, {255, 255, 255}};
}

TEST(Hermon, ConvertsBothPixelFormatsAndIgnoresTheirSpareBits)
{
    DecoderRig rig(kHermonDecoderId, 3, 1);

    EXPECT_TRUE(rig.decode(Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0, 16, 0xFF, 0x7F, 0x1F, 0x00, 0x20, 0x88}));
    EXPECT_EQ(rig.frame(), (Bytes{0, 0xF8, 0xF8, 0xF8, 0, 0xF8, 0, 0, 0, 0, 0x08, 0x10}));

    EXPECT_TRUE(rig.decode(Bytes{1, 7, 0, 0, 0, 0, 0, 0, 0, 13, 0x3F, 0x01, 0xE4}));
    EXPECT_EQ(rig.frame(), (Bytes{0, 0xC0, 0xC0, 0xC0, 0, 0x40, 0, 0, 0, 0, 0x40, 0x80}));
}

TEST(Hermon, RowsAreNeverLongerThan1280Pixels)
{
    DecoderRig rig(kHermonDecoderId, 1600, 48, 1280 * 48 * 4);

    EXPECT_TRUE(rig.decode(EncodeHermonTiles(White(1600, 48), {{3, 2}, {80, 0}})));

    EXPECT_EQ(rig.blocks(), (Blocks{{3, 2, 16, 16}}));
    Bytes expected(1280 * 48 * 4, DecoderRig::kUnpainted);
    for (size_t y = 32; y < 48; ++y)
        for (size_t x = 48; x < 64; ++x)
            std::ranges::copy(kWhite, &expected[y * 5120 + x * 4]);
    EXPECT_TRUE(rig.frame() == expected);
}

TEST(Hermon, AWholeFramePaintsOnlyWhatWasAnnouncedAndReceivedAndLiesInTheFrame)
{
    const struct {
        const char* name;
        uint8_t length;
        size_t receivedPixels;
        size_t paintedPixels;
        bool result;
    } cases[] = {
        {"fewer announced than received", 10 + 6, 8, 3, true},
        {"cut short", 10 + 16, 5, 5, false},
        {"more than the frame", 10 + 20, 10, 8, true},
        {"a length that does not cover the header", 9, 8, 0, false},
    };
    for (const auto& test : cases) {
        Bytes update{1, 0, 0, 0, 0, 0, 0, 0, 0, test.length};
        update.resize(10 + 2 * test.receivedPixels, 0xFF);
        DecoderRig rig(kHermonDecoderId, 4, 2, 4 * 3 * 4);

        EXPECT_EQ(rig.decode(update), test.result) << test.name;

        for (size_t i = 0; i < 12; ++i)
            EXPECT_EQ(rig.pixel(static_cast<int>(i), 0), i < test.paintedPixels ? kWhite : kUnpaintedPixel)
                << test.name << ", pixel " << i;
        EXPECT_EQ(rig.blocks().size(), test.paintedPixels > 0 ? 1u : 0u) << test.name;
    }
}

TEST(Hermon, AWholeFrameEndsAfter1280By1024Pixels)
{
    for (const int height : {1024, 1025}) {
        DecoderRig rig(kHermonDecoderId, 1280, 1025);
        EXPECT_EQ(rig.decode(EncodeHermonFrame(White(1280, height))), height == 1024);
        EXPECT_EQ(rig.pixel(1279, 1023), kWhite);
        EXPECT_EQ(rig.pixel(0, 1024), kUnpaintedPixel);
    }
}

TEST(Hermon, AnEmptyPayloadHasNoTilesWhateverTheCountSays)
{
    DecoderRig rig(kHermonDecoderId, 16, 16);
    EXPECT_TRUE(rig.decode(Bytes{0, 0, 0, 0, 0, 5, 0, 0, 0, 10}));
    EXPECT_TRUE(rig.blocks().empty());
}

} // namespace
