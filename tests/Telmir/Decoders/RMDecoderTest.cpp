// The decoder factory, and the rules that the Hermon, Yarkon and Pilot3 decoders have in common.
#include "Telmir/Common/ErrMsg.h"
#include "Telmir/Common/FrameView.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/DecoderRig.h"
#include "tests/support/TileEncoders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

using enum SourceFormat;

RMDecoder* DecoderFor(uint32_t id)
{
    return RMDecoder::GetDecoder({.id = id}, {}, {});
}

// Stretches of random colours and random lengths: every bit varies, and there are runs to code.
Picture Streaks(int width, int height)
{
    std::minstd_rand random(1);
    const auto byte = [&] { return static_cast<uint8_t>(random() >> 8); };
    Picture picture(width, height);
    Colour colour;
    for (size_t i = 0; i < picture.pixels.size(); ++i) {
        if (random() % (i < picture.pixels.size() / 2 ? 2 : 60) == 0)
            colour = {byte(), byte(), byte()};
        picture.pixels[i] = colour;
    }
    return picture;
}

// One way of sending a picture: as a whole when `side` is 0, else as the given tiles of that side.
struct Form {
    const char* name;
    uint32_t id;
    SourceFormat format;
    int16_t side;

    Bytes encode(const Picture& picture, const std::vector<TilePlace>& tiles) const
    {
        if (id == kHermonDecoderId)
            return side ? EncodeHermonTiles(picture, tiles, format) : EncodeHermonFrame(picture, format);
        if (id == kPilot3DecoderId)
            return side ? EncodePilot3Tiles(picture, tiles, format) : EncodePilot3Screen(picture, format);
        return EncodeYarkon(YarkonShortestTiles(picture, tiles));
    }

    Bytes encode(const Picture& picture) const
    {
        return encode(picture, EveryTile(picture, side ? side : 16));
    }
};

constexpr Form kTileForms[] = {
    {"Hermon 555 tiles", kHermonDecoderId, Rgb555, 16},
    {"Hermon 222 tiles", kHermonDecoderId, Bgr222, 16},
    {"Yarkon", kYarkonDecoderId, Rgb555, 16},
    {"Pilot3 16-bit tiles", kPilot3DecoderId, Rgb565, 32},
    {"Pilot3 32-bit tiles", kPilot3DecoderId, Rgb888, 32},
};

constexpr Form kWholeForms[] = {
    {"Hermon 555 frame", kHermonDecoderId, Rgb555, 0},
    {"Hermon 222 frame", kHermonDecoderId, Bgr222, 0},
    {"Pilot3 16-bit screen", kPilot3DecoderId, Rgb565, 0},
    {"Pilot3 32-bit screen", kPilot3DecoderId, Rgb888, 0},
};

bool Unpainted(const DecoderRig& rig)
{
    return rig.frame() == Bytes(rig.frame().size(), DecoderRig::kUnpainted);
}

TEST(DecoderFactory, TheFirstKnownIdentifierChoosesTheFamilyUntilTheDecoderIsDeleted)
{
    for (const uint32_t unknown : {0u, 0x56u, 0x5Au, 0x5Fu, 0x62u})
        EXPECT_EQ(DecoderFor(unknown), nullptr) << unknown;

    const std::pair<uint32_t, std::string> families[] = {
        {0x61, "[1] Destruct Pilot3VideoDecoder\n"},
        {0x59, "[1] Destruct HermonVideoDecoder\n"},
        {0x60, "[1] Destruct YarkonVideoDecoder\n"},
    };
    for (const auto& [id, farewell] : families) {
        const CapturedLog log;
        {
            DecoderRig rig(id, 16, 16);
            EXPECT_EQ(DecoderFor(0x57), &rig.decoder());
            EXPECT_EQ(DecoderFor(0x62), &rig.decoder());
            EXPECT_EQ(rig.decoder().GetDecodedFrame(), rig.frame().data());
            EXPECT_TRUE(rig.decoder().MixedCursor({}));
        }
        EXPECT_EQ(log.lines(), (std::vector<std::string>{farewell, "[1] Destruct RMDecoder"}));
    }
}

TEST(FrameView, CopiesARectangleOutAndInAndNeverReachesBeyondItsBuffer)
{
    Bytes buffer(3 * 2 * 4);
    for (size_t i = 0; i < buffer.size(); ++i)
        buffer[i] = static_cast<uint8_t>(i / 4);
    const FrameView frame = FrameView::Of(buffer, 3, 2).value();

    Bytes column(8);
    frame.clip(2, 0, 5, 5).copyTo(column);
    EXPECT_EQ(column, (Bytes{2, 2, 2, 2, 5, 5, 5, 5}));
    frame.clip(0, 0, 1, 2).copyFrom(column);
    EXPECT_EQ(buffer[0], 2);
    EXPECT_EQ(buffer[4], 1);
    EXPECT_EQ(buffer[12], 5);

    EXPECT_TRUE(frame.contains(3, 2, 0, 0));
    EXPECT_FALSE(frame.contains(-1, 0, 1, 1));
    EXPECT_FALSE(frame.contains(1, 1, INT32_MAX, 1));
    EXPECT_FALSE(frame.contains(INT32_MAX, 0, INT32_MAX, 1));
    EXPECT_FALSE(FrameView::Of(buffer, 3, 3));
    EXPECT_FALSE(FrameView::Of(buffer, -3, -2));
    EXPECT_FALSE(FrameView::Of(buffer, 1 << 30, 4));
    EXPECT_EQ(FrameView::ForUpdate(buffer, 2, 2, 7)->height(), 3);
}

TEST(TileDecoders, AWholeFrameIsPaintedExactlyAndListedAsTheWholeScreen)
{
    const Picture picture = Streaks(203, 152);
    for (const Form& form : kWholeForms) {
        SCOPED_TRACE(form.name);
        DecoderRig rig(form.id, picture.width, picture.height);

        EXPECT_TRUE(rig.decode(form.encode(picture)));

        EXPECT_TRUE(rig.frame() == FrameShowing(picture, form.format));
        EXPECT_EQ(rig.blocks(), (Blocks{{-1, -1, 16, 16}}));
    }
}

TEST(TileDecoders, TilesArePaintedExactlyAndClippedAtTheRightAndBottomEdges)
{
    const Picture picture = Streaks(101, 75);
    for (const Form& form : kTileForms) {
        SCOPED_TRACE(form.name);
        // The right-hand tiles come last, so that nothing hides one that has wrapped.
        std::vector<TilePlace> tiles = EveryTile(picture, form.side);
        std::ranges::stable_sort(tiles, {}, &TilePlace::column);
        Blocks expected;
        for (const TilePlace tile : tiles)
            expected.push_back({tile.column, tile.row, form.side, form.side});
        DecoderRig rig(form.id, picture.width, picture.height);

        EXPECT_TRUE(rig.decode(form.encode(picture, tiles)));

        EXPECT_TRUE(rig.frame() == FrameShowing(picture, form.format));
        EXPECT_EQ(rig.blocks(), expected);
    }
}

TEST(TileDecoders, ATileWhollyOutsideIsSkippedAndTheNextOneDrawn)
{
    for (const Form& form : kTileForms) {
        SCOPED_TRACE(form.name);
        const Picture picture = Streaks(form.side, form.side);
        DecoderRig rig(form.id, form.side, form.side);

        EXPECT_TRUE(rig.decode(form.encode(picture, {{1, 0}, {0, 1}, {255, 255}})));
        EXPECT_TRUE(Unpainted(rig));
        EXPECT_TRUE(rig.decode(form.encode(picture, {{1, 0}, {0, 0}})));

        EXPECT_TRUE(rig.frame() == FrameShowing(picture, form.format));
        EXPECT_EQ(rig.blocks(), (Blocks{{0, 0, form.side, form.side}}));
    }
}

TEST(TileDecoders, AnUpdateWithoutTilesChangesNothing)
{
    for (const Form& form : kTileForms) {
        DecoderRig rig(form.id, 32, 32);
        EXPECT_TRUE(rig.decode(form.encode(Picture(32, 32), {}))) << form.name;
        EXPECT_TRUE(Unpainted(rig) && rig.blocks().empty()) << form.name;
    }
}

TEST(TileDecoders, AnUpdateCutAnywhereFailsAndKeepsTheTilesBeforeTheCut)
{
    for (const Form& form : kTileForms) {
        SCOPED_TRACE(form.name);
        const Picture picture = Streaks(form.side, 2 * form.side);
        const Bytes update = form.encode(picture);
        Bytes upperHalf = FrameShowing(picture, form.format);
        std::fill(upperHalf.begin() + std::ssize(upperHalf) / 2, upperHalf.end(), DecoderRig::kUnpainted);
        DecoderRig rig(form.id, picture.width, picture.height, upperHalf.size(), update.size());

        // Pilot3 may end with three bytes of padding, which nobody misses.
        const size_t padding = form.id == kPilot3DecoderId ? 3 : 0;
        for (size_t length = 0; length < update.size() - padding; ++length)
            ASSERT_FALSE(rig.decode(std::span(update).first(length))) << length;

        EXPECT_TRUE(rig.frame() == upperHalf);
        EXPECT_EQ(rig.blocks(), (Blocks{{0, 0, form.side, form.side}}));
    }
}

TEST(TileDecoders, AFrameThatDoesNotFitTheBufferIsLoggedAndNotDecoded)
{
    const Picture picture = Streaks(32, 32);
    for (const Form& form : kTileForms)
        for (const size_t capacity : {size_t{0}, size_t{32 * 32 * 4 - 1}}) {
            SCOPED_TRACE(form.name);
            DecoderRig rig(form.id, 32, 32, capacity);
            const CapturedLog log;

            EXPECT_FALSE(rig.decode(form.encode(picture)));

            EXPECT_TRUE(Unpainted(rig) && rig.blocks().empty());
            EXPECT_TRUE(log.mentions("[2] A frame of 32 x 32 pixels does not fit"));
        }
}

TEST(TileDecoders, MoreBlocksThanTheListHoldsBecomeTheWholeScreen)
{
    DecoderRig rig(kYarkonDecoderId, 16, 16);
    const auto blackTiles = [](size_t count) {
        return EncodeYarkon(std::vector<YarkonTile>(count, {{0, 0}, {0x00}}));
    };

    EXPECT_TRUE(rig.decode(blackTiles(32768)));
    EXPECT_EQ(rig.blocks().size(), 32768u);
    for (const size_t count : {32769u, 32772u}) {
        EXPECT_TRUE(rig.decode(blackTiles(count)));
        EXPECT_EQ(rig.blocks(), (Blocks{{-1, -1, 16, 16}}));
    }
}

TEST(TileDecoders, AScreenOfOnePixelMeansThatTheBmcRefusesAnotherSession)
{
    for (const uint32_t id : {kHermonDecoderId, kYarkonDecoderId}) {
        DecoderRig rig(id, 1, 1, 0);
        try {
            rig.decode({});
            ADD_FAILURE() << "nothing was thrown by decoder " << id;
        } catch (const ErrMsg& error) {
            EXPECT_EQ(error.code, -3);
            EXPECT_STREQ(error.reason, "Not Support Multi-Session!\n");
        }
    }
}

} // namespace
