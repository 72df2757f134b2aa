// The AST decoder's pixels are exact: both vector forms are held to a plain decoder, bit for bit.
#include "tests/Telmir/AST/AstReference.h"
#include "tests/Telmir/AST/AstSamples.h"
#include "tests/support/TelmirHost.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

constexpr uint16_t kModes[] = {kAst444, kAst420};

// The frame starts as noise, so that a byte which should have been left alone shows when it was not.
// Returns the outcome on which the three agree.
AstOutcome ExpectExact(const Bytes& update, int width, int height)
{
    const Bytes before = RandomBytes(size_t((width + 15) / 16 * 16) * height * 4, 1);
    const AstOutcome expected = DecodeAstPlainly(update, width, height, before);
    for (const VectorForm form : {VectorForm::Sse2, BestVectorForm()}) {
        SCOPED_TRACE(form == VectorForm::Sse2 ? "SSE2" : "AVX2");
        const AstOutcome actual = DecodeAstWith(form, update, width, height, before);
        EXPECT_EQ(actual.complete, expected.complete);
        EXPECT_TRUE(actual.blocks == expected.blocks);
        const auto wrong = std::ranges::mismatch(actual.frame, expected.frame).in1;
        EXPECT_TRUE(wrong == actual.frame.end()) << "first wrong byte: " << wrong - actual.frame.begin();
    }
    return expected;
}

TEST(AstPixels, PicturesAreExact)
{
    for (const Picture& picture : {DesktopPicture(330, 203), PhotoPicture(330, 203)})
        for (const uint16_t mode : kModes)
            EXPECT_TRUE(ExpectExact(EncodeAst(picture, {mode}), picture.width, picture.height).complete);
}

TEST(AstPixels, TheLibraryThatJavaLoadsIsExactToo)
{
    TelmirHost host;
    KvmBmc bmc;
    const auto session = host.open(bmc, KvmTransport::Tcp);
    for (const uint16_t mode : kModes) {
        const Bytes update = MixedAstStream({mode, 2, 9}, 300, 12, 8, mode);
        const Bytes expected = DecodeAstPlainly(update, 200, 120, host.frame->bytes).frame;

        session->send(KvmFrameUpdate({200, 120, kAstDecoderId}, update));
        EXPECT_EQ(host.call<jint>("runImage"), 0);

        EXPECT_TRUE(host.frame->bytes == expected) << "mode " << mode;
    }
}

TEST(AstPixels, EveryKindOfBlockIsExactUnderEverySelector)
{
    for (const uint16_t mode : kModes)
        for (uint8_t selector = 0; selector < 12; ++selector) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << ", selector " << int{selector});
            const AstHeader header{mode, selector, static_cast<uint8_t>(11 - selector)};
            EXPECT_TRUE(ExpectExact(MixedAstStream(header, 400, 42, 32, selector), 320, 235).complete);
        }
}

TEST(AstPixels, EveryHuffmanCodeIsRead)
{
    AstWriter writer({kAst444, 11, 11});
    for (int zeros = 0; zeros < 16; ++zeros)
        for (int size = 1; size <= 10; ++size) {
            writer.bits(0, 4);
            for (const AstPlane plane : {AstPlane::Luma, AstPlane::Chroma, AstPlane::Chroma})
                writer.dcDifference(plane, (zeros % 2 ? 1 : -1) * ((1 << (zeros + size) % 12) - 1))
                    .acCoefficient(plane, zeros, 1 << (size - 1))
                    .acCoefficient(plane, zeros, 1 - (1 << size))
                    .acCoefficient(plane, 0, 0);
        }

    EXPECT_TRUE(ExpectExact(writer.finish(), 128, 80).complete);
}

TEST(AstPixels, PredictorsAndTheTransformWrapRound)
{
    AstWriter writer({kAst444, 0, 0});
    for (int block = 0; block < 40; ++block) {
        writer.bits(0, 4);
        for (const AstPlane plane : {AstPlane::Luma, AstPlane::Chroma, AstPlane::Chroma}) {
            writer.dcDifference(plane, plane == AstPlane::Luma ? 2047 : -2047);
            for (int k = 1; k < 64; ++k)
                writer.acCoefficient(plane, 0, k % (block + 1) ? 1023 : -1023);
        }
    }

    EXPECT_TRUE(ExpectExact(writer.finish(), 64, 40).complete);
}

TEST(AstPixels, DamagedUnitsStayInsideTheirBlock)
{
    const auto zeros = [](AstWriter& writer, int sixteens) -> AstWriter& {
        for (int i = 0; i < sixteens; ++i)
            writer.acCoefficient(AstPlane::Luma, 15, 0);
        return writer;
    };
    const auto chroma = [](AstWriter& writer) {
        for (int i = 0; i < 2; ++i)
            writer.dcDifference(AstPlane::Chroma, 9).acCoefficient(AstPlane::Chroma, 0, 0);
    };
    AstWriter writer;
    // A run of zeros past the end, a coefficient past the end, and ones that are no code in any table.
    chroma(zeros(writer.bits(0, 4).dcDifference(AstPlane::Luma, 5), 4));
    chroma(zeros(writer.bits(0, 4).dcDifference(AstPlane::Luma, 5), 3).acCoefficient(AstPlane::Luma, 15, 40));
    writer.bits(0, 4).bits(~0u, 9 + 16).bits(~0u, 11 + 16).bits(~0u, 11 + 16);

    const AstOutcome outcome = ExpectExact(writer.finish(), 32, 8);

    EXPECT_TRUE(outcome.complete);
    EXPECT_EQ(outcome.blocks.size(), 3u);
}

TEST(AstPixels, AStreamCutAnywhereFailsAndKeepsItsWholeBlocks)
{
    for (const uint16_t mode : kModes) {
        const Bytes whole = MixedAstStream({mode}, 8, 2, 2, 3);
        for (size_t length = 0; length < whole.size() && !HasFailure(); ++length)
            EXPECT_FALSE(ExpectExact(Slice(whole, 0, length), 32, 32).complete) << length << " bytes";
    }
}

TEST(AstPixels, CorruptedStreamsAreExactToo)
{
    for (uint32_t seed = 0; seed < 200 && !HasFailure(); ++seed) {
        SCOPED_TRACE(seed);
        Bytes update = MixedAstStream({kModes[seed % 2]}, 12, 5, 4, seed);
        std::ranges::copy(RandomBytes(8, seed), update.begin() + seed * 7 % (update.size() - 8));
        ExpectExact(update, 40, 27);
    }
}

} // namespace
