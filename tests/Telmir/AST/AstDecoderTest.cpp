// The AST decoder as the screen sees it: the walk over the grid, what lasts between frames, the limits,
// and the cursor.
#include "tests/Telmir/AST/AstSamples.h"
#include "tests/support/CapturedLog.h"
#include "tests/support/DecoderRig.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <numeric>

namespace {

using testing::ElementsAre;
using testing::IsEmpty;

constexpr uint8_t kKept = DecoderRig::kUnpainted;
constexpr uint16_t kUnknownMode = 411;

// Slots of the colour cache at the start of a frame.
const std::vector<AstVqEntry> kBlack{{0}};
const std::vector<AstVqEntry> kWhite{{1}};

constexpr FramePixel Grey(uint8_t level)
{
    return {kKept, level, level, level};
}

AstBlock FlatBlock(int16_t y, int16_t cb = 0, int16_t cr = 0)
{
    return {{y}, {cb}, {cr}};
}

AstWriter WhiteBlocks(int count, AstHeader header = {})
{
    AstWriter writer(header);
    for (int i = 0; i < count; ++i)
        writer.vq(kWhite);
    return writer;
}

TEST(AstDecoder, PaintsColoursWorkedOutByHand)
{
    const struct {
        const char* name;
        AstWriter stream;
        FramePixel expected;
    } cases[] = {
        {"no coefficients: samples of 128", AstWriter().jpeg(FlatBlock(0)), Grey(130)},
        {"DC 8 at a step of 20: Y 148", AstWriter({kAst444, 0, 0}).jpeg(FlatBlock(8)), Grey(154)},
        {"the advance tables are selector 0's", AstWriter().jpeg(FlatBlock(8), {}, true), Grey(154)},
        {"Y 0 and Cb 0: blue far below 0",
         AstWriter({kAst444, 11, 11}).jpeg(FlatBlock(-1024, -1024)),
         {kKept, 0, 31, 0}},
        {"a new VQ colour", AstWriter().vq({{2, 0x515AF0}}), {kKept, 0, 0, 255}},
        {"slot 0", AstWriter().vq(kBlack), Grey(0)},
        {"slot 1", AstWriter().vq(kWhite), Grey(255)},
        {"slot 2", AstWriter().vq({{2}}), Grey(130)},
        {"slot 3", AstWriter().vq({{3}}), Grey(205)},
    };
    DecoderRig rig(kAstDecoderId, 8, 8);
    for (auto [name, stream, expected] : cases) {
        ASSERT_TRUE(rig.decode(stream.finish())) << name;
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ(rig.pixel(i % 8, i / 8), expected) << name;
    }
}

TEST(AstDecoder, ReadsAStreamWrittenByHand)
{
    DecoderRig rig(kAstDecoderId, 40, 24);

    // 8 03 02: a block at (3, 2). 101 1000, 1010: Y has DC 8 and ends. 00 00, 00 00: Cb and Cr. Then 9.
    ASSERT_TRUE(rig.decode(Hex("00 05 01bc  142b3080 00002001")));

    EXPECT_EQ(rig.blocks(), (Blocks{{3, 2, 8, 8}}));
    EXPECT_EQ(rig.pixel(24, 16), Grey(154));
    EXPECT_EQ(rig.pixel(23, 16), kUnpaintedPixel);
}

TEST(AstDecoder, WalksTheGridAndListsWhatItDrew)
{
    const auto at = [](uint8_t column, uint8_t row) { return AstWriter().vq(kWhite, {}, {{column, row}}); };
    const struct {
        const char* name;
        AstWriter stream;
        Blocks expected;
    } cases[] = {
        {"an empty frame", AstWriter(), {}},
        {"on from a position", at(1, 1).vq(kWhite), {{1, 1, 8, 8}, {2, 1, 8, 8}}},
        {"into the next row", at(3, 0).vq(kWhite), {{3, 0, 8, 8}, {0, 1, 8, 8}}},
        {"round from the last block", at(3, 2).vq(kWhite), {{3, 2, 8, 8}, {0, 0, 8, 8}}},
        {"right of the grid", at(4, 0).vq(kWhite), {{0, 1, 8, 8}}},
        {"below the grid", AstWriter().jpeg(FlatBlock(8), {{0, 3}}).vq(kWhite, {}, {{2, 0}}), {{2, 0, 8, 8}}},
        {"VQ in 4:2:0", AstWriter({kAst420}).vq(kWhite, {}, {{1, 1}}), {{1, 1, 16, 16}}},
    };
    for (auto [name, stream, expected] : cases) {
        SCOPED_TRACE(name);
        DecoderRig rig(kAstDecoderId, 30, 20, 32 * 40 * 4);

        ASSERT_TRUE(rig.decode(stream.finish()));

        EXPECT_EQ(rig.blocks(), expected);
        EXPECT_EQ(std::ranges::count(rig.frame(), 255), std::ssize(expected) * 64 * 3);
        for (const BlockRect& block : expected)
            EXPECT_EQ(rig.pixel(block.x * block.w + 7, block.y * block.h + 7), Grey(255));
    }
}

TEST(AstDecoder, ACodeWithoutMeaningFailsTheFrame)
{
    DecoderRig rig(kAstDecoderId, 16, 8);
    for (const uint32_t code : {1, 2, 3, 10, 11}) {
        EXPECT_FALSE(rig.decode(WhiteBlocks(1).bits(code, 4).vq(kWhite).finish())) << code;
        EXPECT_EQ(rig.blocks().size(), 1u);
    }
}

TEST(AstDecoder, AFrameMayHoldItsWholeGridButNotEndlessBlocks)
{
    const struct {
        int width, height;
        uint16_t mode;
        int limit;
    } cases[] = {
        {320, 200, kAst444, 4096},      {800, 600, kAst444, 7500},       {800, 600, kAst420, 7500},
        {1366, 768, kAst444, 171 * 96}, {1440, 900, kAst444, 180 * 113},
    };
    for (const auto& [width, height, mode, limit] : cases) {
        SCOPED_TRACE(width);
        DecoderRig rig(kAstDecoderId, width, height, 1440 * 900 * 4);

        EXPECT_TRUE(rig.decode(WhiteBlocks(limit, {mode}).finish()));
        EXPECT_FALSE(rig.decode(WhiteBlocks(limit + 1, {mode}).finish()));
        EXPECT_FALSE(rig.decode(WhiteBlocks(limit + 9, {mode}).finish()));
        EXPECT_EQ(std::ssize(rig.blocks()), limit + 1);
    }
}

TEST(AstDecoder, MoreBlocksThanTheListHoldsBecomeTheWholeScreen)
{
    DecoderRig rig(kAstDecoderId, 1920, 1200);

    ASSERT_TRUE(rig.decode(WhiteBlocks(36000).finish()));

    EXPECT_EQ(rig.blocks(), (Blocks{{-1, -1, 16, 16}}));
    EXPECT_EQ(rig.pixel(1919, 1199), Grey(255));
}

TEST(AstDecoder, TheFrameBufferMustHoldTheRoundedWidthTimesTheHeight)
{
    for (const auto& [mode, rowPixels] : {std::pair{kAst444, 1368}, {kAst420, 1376}}) {
        SCOPED_TRACE(mode);
        const Picture white(1366, 13, {255, 255, 255});
        const Bytes update = EncodeAst(white, {mode});
        const auto paintedRows = [&, rowPixels = rowPixels](size_t frameBytes) {
            DecoderRig rig(kAstDecoderId, white.width, white.height, frameBytes);
            const bool decoded = rig.decode(update);
            EXPECT_EQ(rig.decoder().RowPixels(white.width), rowPixels);
            const auto painted = std::ssize(rig.frame()) - std::ranges::count(rig.frame(), kKept);
            EXPECT_EQ(decoded, painted > 0);
            return painted / (3.0 * rowPixels);
        };

        EXPECT_EQ(paintedRows(rowPixels * 4 * 13 - 1), 0);
        EXPECT_EQ(paintedRows(rowPixels * 4 * 13), 13);
        EXPECT_EQ(paintedRows(rowPixels * 4 * 15 - 1), 14);
        EXPECT_EQ(paintedRows(rowPixels * 4 * 20), 16);
    }
}

TEST(AstDecoder, EachFrameStartsItsPositionPredictorsAndColoursAfresh)
{
    DecoderRig rig(kAstDecoderId, 24, 8);
    ASSERT_TRUE(rig.decode(AstWriter().jpeg(FlatBlock(50, 60, 70)).vq({{1, 0x515AF0}}).finish()));

    ASSERT_TRUE(rig.decode(AstWriter().jpeg(FlatBlock(0)).vq(kWhite).finish()));

    EXPECT_EQ(rig.pixel(0, 0), Grey(130));
    EXPECT_EQ(rig.pixel(8, 0), Grey(255));
}

TEST(AstDecoder, AHeaderWithAnUnknownValueFallsBackOnEarlierFrames)
{
    const struct {
        const char* name;
        std::vector<AstHeader> earlier;
        AstHeader header, meaning;
    } cases[] = {
        {"first mode", {}, {kUnknownMode, 3, 4}, {kAst444, 3, 4}},
        {"later mode", {{kAst420, 1, 2}}, {kUnknownMode, 3, 4}, {kAst420, 3, 4}},
        {"tables kept with the mode", {{kAst444, 3, 2}}, {kUnknownMode, 3, 4}, {kAst444, 3, 2}},
        {"tables follow a known mode", {{kAst444, 3, 2}}, {kAst444, 3, 4}, {kAst444, 3, 4}},
        {"luminance selector", {{kAst444, 5, 6}}, {kAst444, 12, 4}, {kAst444, 5, 4}},
        {"chrominance selector", {{kAst444, 5, 6}, {kAst444, 1, 99}}, {kAst444, 3, 255}, {kAst444, 3, 6}},
    };
    for (const auto& [name, earlier, header, meaning] : cases) {
        SCOPED_TRACE(name);
        const Bytes sound = MixedAstStream(meaning, 16, 2, 2, 1);
        const Bytes update = Slice(AstWriter(header).finish(), 0, 4) + Slice(sound, 4, sound.size() - 4);
        Bytes frame;
        {
            DecoderRig rig(kAstDecoderId, 32, 32);
            for (const AstHeader& before : earlier)
                ASSERT_TRUE(rig.decode(AstWriter(before).finish()));
            ASSERT_TRUE(rig.decode(update));
            EXPECT_EQ(rig.decoder().mDecodeInfo.level, header.lumaSelector);
            EXPECT_EQ(rig.decoder().mDecodeInfo.qc_mode, header.mode);
            frame = rig.frame();
        }
        DecoderRig rig(kAstDecoderId, 32, 32);
        ASSERT_TRUE(rig.decode(sound));
        EXPECT_TRUE(frame == rig.frame());
    }
}

TEST(AstDecoder, TheLastValidSelectorOutlivesTheDecoder)
{
    ASSERT_TRUE(DecoderRig(kAstDecoderId, 8, 8).decode(AstWriter({kAst444, 5, 5}).finish()));
    DecoderRig rig(kAstDecoderId, 8, 8);

    ASSERT_TRUE(rig.decode(AstWriter({kAst444, 12, 12}).jpeg(FlatBlock(27)).finish()));

    EXPECT_EQ(rig.pixel(0, 0), Grey(154)); // 27 steps of 6 make Y 148.
}

TEST(AstDecoder, DecryptsEveryFrameFromTheStartOfTheKeystream)
{
    // RFC 6229: the key is the bytes 1 to 16.
    const Bytes keystream = Hex("9ac7cc9a 609d1ef7 b2932899 cde41b97");
    Bytes update = AstWriter().vq({{0, 0x948080}}).vq({{0, 0x808080}}).vq(kWhite).finish();
    for (size_t i = 4; i < update.size(); ++i)
        update[i] ^= keystream.at(i - 4);
    DecoderRig rig(kAstDecoderId, 24, 8);
    rig.info.crypt_type = 1;
    std::iota(std::begin(rig.info.crypt_str), std::end(rig.info.crypt_str), 1);

    for (int frame = 0; frame < 2; ++frame) {
        ASSERT_TRUE(rig.decode(update));
        EXPECT_THAT((std::array{rig.pixel(0, 0), rig.pixel(8, 0), rig.pixel(16, 0)}),
                    ElementsAre(Grey(154), Grey(130), Grey(255)));
    }
    rig.info.crypt_type = 2;
    EXPECT_TRUE(rig.decode(WhiteBlocks(1).finish()));
    EXPECT_EQ(rig.pixel(0, 0), Grey(255));
}

TEST(AstDecoder, RefusesOtherIdentifiersUntilItHasSeenItsOwn)
{
    const Bytes update = WhiteBlocks(1).finish();
    DecoderRig rig(0x58, 8, 8);
    const CapturedLog log;

    EXPECT_FALSE(rig.decode(update));
    rig.info.id = 0x61;
    EXPECT_FALSE(rig.decode(update));
    EXPECT_THAT(log.lines(),
                ElementsAre("[3] Decoder ID : 0x58 is not supported", "[1] No AstDecoderPtr found\n"));
    EXPECT_EQ(rig.decoder().mDecodeInfo.qc_mode, 0u);
    EXPECT_THAT(rig.blocks(), IsEmpty());

    for (const uint32_t id : {0x57, 0x58}) {
        rig.info.id = id;
        EXPECT_TRUE(rig.decode(update));
    }
}

TEST(AstDecoder, AFailedFrameStillReportsItsLevelAndMode)
{
    DecoderRig rig(kAstDecoderId, 16, 16);

    EXPECT_FALSE(rig.decode(WhiteBlocks(1, {kAst420, 9, 2}).unfinished()));

    EXPECT_EQ(rig.decoder().mDecodeInfo.level, 9u);
    EXPECT_EQ(rig.decoder().mDecodeInfo.qc_mode, 422u);
}

TEST(AstDecoder, TakesItsStreamDecoderWithItWhenItIsDeleted)
{
    std::optional<DecoderRig> rig(std::in_place, kAstDecoderId, 8, 8);
    ASSERT_TRUE(rig->decode(AstWriter().finish()));
    const CapturedLog log;

    rig.reset();

    EXPECT_THAT(log.lines(), ElementsAre("[1] Destruct ASTVideoDecoder", "[1] Destruct ast2100",
                                         "[7] Free Quantization Table...", "[1] Destruct ASDecoder",
                                         "[1] Destruct RMDecoder"));
}

TEST(AstCursor, IsBlendedOverTheBackground)
{
    const struct {
        int32_t type;
        uint16_t entry;
        FramePixel expected;
    } cases[] = {
        {0, 0x0FFF, {7, 240, 240, 240}}, {0, 0x7123, {7, 48, 32, 16}},   {0, 0x8FFF, {7, 200, 100, 0}},
        {0, 0xC000, {7, 55, 155, 255}},  {1, 0x8F0F, {7, 221, 46, 128}}, {1, 0x0FFF, {7, 200, 100, 0}},
        {9, 0xF123, {7, 48, 32, 16}},
    };
    DecoderRig rig(kAstDecoderId, 8, 8);
    for (const auto& [type, entry, expected] : cases) {
        const uint16_t shape[] = {0, entry};
        const uint8_t background[] = {1, 2, 3, 4, 99, 200, 100, 0};
        Bytes pixels(8, 7);

        EXPECT_TRUE(rig.decoder().MixedCursor({0, 0, 1, 2, type, shape, background, pixels}));

        EXPECT_THAT(Slice(pixels, 4, 4), testing::ElementsAreArray(expected)) << std::hex << entry;
    }
}

TEST(AstCursor, NeverReachesBeyondItsSizeOrItsBuffers)
{
    const struct {
        int32_t w, h;
        int painted;
    } cases[] = {{0, 5, 0}, {-1, -2, 0}, {3, 1, 3}, {0x10000, 0x10000, 4}};
    DecoderRig rig(kAstDecoderId, 8, 8);
    for (const auto& [w, h, painted] : cases) {
        const std::vector<uint16_t> shape(4, 0x0FFF);
        const Bytes background(24);
        Bytes pixels(24);

        EXPECT_TRUE(rig.decoder().MixedCursor({0, 0, w, h, 0, shape, background, pixels}));

        EXPECT_EQ(std::ranges::count(pixels, 240), 3 * painted) << w << " x " << h;
    }
}

} // namespace
