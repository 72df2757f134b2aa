// The decoder factory, and the rules that the decoders of the tile families have in common.
#include "Telmir/Common/ErrMsg.h"
#include "Telmir/Common/FrameView.h"
#include "tests/Telmir/VideoFamilies.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/DecoderRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

RMDecoder* DecoderFor(uint32_t id)
{
    // Only the identifier is given. While a rig lives, this returns the rig's decoder whatever the
    // identifier, so the result must not be deleted here.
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
        // A new colour starts at about every second pixel in the first half and every sixtieth in
        // the second, so encoders meet both short and long runs.
        if (random() % (i < picture.pixels.size() / 2 ? 2 : 60) == 0)
            colour = {byte(), byte(), byte()};
        picture.pixels[i] = colour;
    }
    return picture;
}

// The forms of every family, with or without tiles.
struct Form {
    // Both members are references: what VideoFamilies() hands out must outlive every Form, and the
    // two lists below last as long as the program.
    const VideoFamily& family;
    const VideoForm& form;

    const char* name() const { return form.name; }
    uint32_t id() const { return family.id; }
    SourceFormat format() const { return form.format; }
    // Zero in a form without tiles, which is how FormsWith tells the two kinds apart.
    int16_t side() const { return form.side; }
    Bytes encode(const Picture& picture, const std::vector<TilePlace>& tiles) const
    {
        return family.encode(form, picture, tiles);
    }
    Bytes encode(const Picture& picture) const { return family.encode(form, picture); }
};

std::vector<Form> FormsWith(bool tiles)
{
    std::vector<Form> forms;
    for (const VideoFamily& family : VideoFamilies())
        for (const VideoForm& form : family.forms)
            if ((form.side != 0) == tiles)
                forms.push_back({family, form});
    return forms;
}

const std::vector<Form> kTileForms = FormsWith(true);
const std::vector<Form> kWholeForms = FormsWith(false);

bool Unpainted(const DecoderRig& rig)
{
    return rig.frame() == Bytes(rig.frame().size(), DecoderRig::kUnpainted);
}

TEST(DecoderFactory, TheFirstKnownIdentifierChoosesTheFamilyUntilTheDecoderIsDeleted)
{
    // These calls must come before any rig exists, as a living decoder would be returned even for
    // an unknown identifier.
    for (const uint32_t unknown : {0u, 0x56u, 0x5Au, 0x5Fu, kUnassignedDecoderId})
        EXPECT_EQ(DecoderFor(unknown), nullptr) << unknown;

    const std::span<const VideoFamily> families = VideoFamilies();
    for (size_t i = 0; i < families.size(); ++i) {
        const VideoFamily& family = families[i];
        SCOPED_TRACE(family.name);
        // Opened outside the inner scope, so that it also catches what the rig's destruction
        // writes.
        const CapturedLog log;
        {
            DecoderRig rig(family.id, 16, 16);
            // The next family's identifier, wrapping round after the last, must not replace the
            // decoder that exists.
            EXPECT_EQ(DecoderFor(families[(i + 1) % families.size()].id), &rig.decoder());
            EXPECT_EQ(DecoderFor(kUnassignedDecoderId), &rig.decoder());
            EXPECT_EQ(rig.decoder().GetDecodedFrame(), rig.frame().data());
            EXPECT_TRUE(rig.decoder().MixedCursor({}));
        }
        // C++ runs the derived destructor before that of the base, which fixes the order of the
        // two lines. Nothing else may have been logged during the decoder's life.
        EXPECT_EQ(log.lines(), (std::vector<std::string>{family.farewell, "[1] Destruct RMDecoder"}));
    }
}

TEST(FrameView, CopiesARectangleOutAndInAndNeverReachesBeyondItsBuffer)
{
    // Six pixels, each with its index in all four bytes.
    Bytes buffer(3 * 2 * 4);
    for (size_t i = 0; i < buffer.size(); ++i)
        buffer[i] = static_cast<uint8_t>(i / 4);
    const FrameView frame = FrameView::Of(buffer, 3, 2).value();

    Bytes column(8);
    // Asking for 5 x 5 from column 2 leaves one column of two rows, pixels 2 and 5. The next copy
    // puts them into column 0: pixel 0 at byte 0 and pixel 3 at byte 12.
    frame.clip(2, 0, 5, 5).copyTo(column);
    EXPECT_EQ(column, (Bytes{2, 2, 2, 2, 5, 5, 5, 5}));
    frame.clip(0, 0, 1, 2).copyFrom(column);
    EXPECT_EQ(buffer[0], 2);
    EXPECT_EQ(buffer[4], 1);
    EXPECT_EQ(buffer[12], 5);

    EXPECT_TRUE(frame.contains(3, 2, 0, 0));
    EXPECT_FALSE(frame.contains(-1, 0, 1, 1));
    // Added in 32 bits, 1 + INT32_MAX would wrap round to a negative edge and seem to fit.
    EXPECT_FALSE(frame.contains(1, 1, INT32_MAX, 1));
    EXPECT_FALSE(frame.contains(INT32_MAX, 0, INT32_MAX, 1));
    EXPECT_FALSE(FrameView::Of(buffer, 3, 3));
    // Two negative sides have a positive product, 6, and below, 2^30 x 4 pixels of four bytes come
    // to 2^34, which is zero in 32 bits. Neither may pass as fitting.
    EXPECT_FALSE(FrameView::Of(buffer, -3, -2));
    EXPECT_FALSE(FrameView::Of(buffer, 1 << 30, 4));
    // At a width of 2, the 24 bytes hold three rows, which limits the height.
    EXPECT_EQ(FrameView::ForUpdate(buffer, 2, 2, 7)->height(), 3);
}

TEST(TileDecoders, AWholeFrameIsPaintedExactlyAndListedAsTheWholeScreen)
{
    const Picture picture = Streaks(203, 152);
    for (const Form& form : kWholeForms) {
        SCOPED_TRACE(form.name());
        DecoderRig rig(form.id(), picture.width, picture.height);

        EXPECT_TRUE(rig.decode(form.encode(picture)));

        EXPECT_TRUE(rig.frame() == FrameShowing(picture, form.format()));
        EXPECT_EQ(rig.blocks(), (Blocks{{-1, -1, 16, 16}}));
    }
}

TEST(TileDecoders, TilesArePaintedExactlyAndClippedAtTheRightAndBottomEdges)
{
    // With a side of 16, this size leaves 5 columns and 11 rows in the edge tiles.
    const Picture picture = Streaks(101, 75);
    for (const Form& form : kTileForms) {
        SCOPED_TRACE(form.name());
        // The right-hand tiles come last, so that nothing hides one that has wrapped.
        std::vector<TilePlace> tiles = EveryTile(picture, form.side());
        std::ranges::stable_sort(tiles, {}, &TilePlace::column);
        Blocks expected;
        // A block keeps the full side of its tile even where the screen cuts the tile.
        for (const TilePlace tile : tiles)
            expected.push_back({tile.column, tile.row, form.side(), form.side()});
        DecoderRig rig(form.id(), picture.width, picture.height);

        EXPECT_TRUE(rig.decode(form.encode(picture, tiles)));

        EXPECT_TRUE(rig.frame() == FrameShowing(picture, form.format()));
        EXPECT_EQ(rig.blocks(), expected);
    }
}

TEST(TileDecoders, ATileWhollyOutsideIsSkippedAndTheNextOneDrawn)
{
    for (const Form& form : kTileForms) {
        SCOPED_TRACE(form.name());
        const Picture picture = Streaks(form.side(), form.side());
        DecoderRig rig(form.id(), form.side(), form.side());

        EXPECT_TRUE(rig.decode(form.encode(picture, {{1, 0}, {0, 1}, {255, 255}})));
        EXPECT_TRUE(Unpainted(rig));
        // The data of the skipped tile must be consumed, or the next one would be read from the
        // wrong place.
        EXPECT_TRUE(rig.decode(form.encode(picture, {{1, 0}, {0, 0}})));

        EXPECT_TRUE(rig.frame() == FrameShowing(picture, form.format()));
        EXPECT_EQ(rig.blocks(), (Blocks{{0, 0, form.side(), form.side()}}));
    }
}

TEST(TileDecoders, AnUpdateWithoutTilesChangesNothing)
{
    for (const Form& form : kTileForms) {
        DecoderRig rig(form.id(), 32, 32);
        EXPECT_TRUE(rig.decode(form.encode(Picture(32, 32), {}))) << form.name();
        EXPECT_TRUE(Unpainted(rig) && rig.blocks().empty()) << form.name();
    }
}

TEST(TileDecoders, AnUpdateCutAnywhereFailsAndKeepsTheTilesBeforeTheCut)
{
    for (const Form& form : kTileForms) {
        SCOPED_TRACE(form.name());
        const Picture picture = Streaks(form.side(), 2 * form.side());
        const Bytes update = form.encode(picture);
        Bytes upperHalf = FrameShowing(picture, form.format());
        std::fill(upperHalf.begin() + std::ssize(upperHalf) / 2, upperHalf.end(), DecoderRig::kUnpainted);
        DecoderRig rig(form.id(), picture.width, picture.height, upperHalf.size(), update.size());

        // Losing the optional tail is no failure, so the cuts stop short of it. All of them share
        // one frame, in which none may have drawn the lower tile; the block list is that of the
        // last and longest cut.
        for (size_t length = 0; length < update.size() - form.family.optionalTail; ++length)
            ASSERT_FALSE(rig.decode(std::span(update).first(length))) << length;

        EXPECT_TRUE(rig.frame() == upperHalf);
        EXPECT_EQ(rig.blocks(), (Blocks{{0, 0, form.side(), form.side()}}));
    }
}

TEST(TileDecoders, AFrameThatDoesNotFitTheBufferIsLoggedAndNotDecoded)
{
    const Picture picture = Streaks(32, 32);
    // The capacities are no buffer at all and one that is a single byte short of 4096.
    for (const Form& form : kTileForms)
        for (const size_t capacity : {size_t{0}, size_t{32 * 32 * 4 - 1}}) {
            SCOPED_TRACE(form.name());
            DecoderRig rig(form.id(), 32, 32, capacity);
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
    // Exactly 32768 blocks are still listed one by one; a single block more gives up the list for
    // the whole-screen entry.
    for (const size_t count : {32769u, 32772u}) {
        EXPECT_TRUE(rig.decode(blackTiles(count)));
        EXPECT_EQ(rig.blocks(), (Blocks{{-1, -1, 16, 16}}));
    }
}

TEST(TileDecoders, AScreenOfOnePixelMeansThatTheBmcRefusesAnotherSession)
{
    for (const VideoFamily& family : VideoFamilies()) {
        if (!family.refusesAtOnePixel)
            continue;
        DecoderRig rig(family.id, 1, 1, 0);
        try {
            // With an empty update and a buffer of no bytes, the refusal must come before either
            // can make the call fail.
            rig.decode({});
            ADD_FAILURE() << "nothing was thrown by " << family.name;
        } catch (const ErrMsg& error) {
            EXPECT_EQ(error.code, -3);
            EXPECT_STREQ(error.reason, "Not Support Multi-Session!\n");
        }
    }
}

} // namespace
