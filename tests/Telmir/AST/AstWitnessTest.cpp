// libjpeg-turbo vouches for what the decoder, the encoder and the plain decoder could all have got wrong in
// the same way: the Huffman tables, the order of coefficients and units, and the scale of the transform.
#include "tests/Telmir/AST/JpegWitness.h"
#include "tests/support/DecoderRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

// Blue, green and red by ITU-R BT.601, from samples in the studio range.
std::array<double, 3> ColourOf(const uint8_t* samples)
{
    const double y = (samples[0] - 16) * 255.0 / 219;
    const double cb = (samples[1] - 128) * 255.0 / 224;
    const double cr = (samples[2] - 128) * 255.0 / 224;
    return {y + 1.772 * cb, y - 0.344136 * cb - 0.714136 * cr, y + 1.402 * cr};
}

TEST(AstWitness, TheHuffmanTablesAreThoseOfJpeg)
{
    for (const AstPlane plane : {AstPlane::Luma, AstPlane::Chroma}) {
        EXPECT_EQ(AstDcTable(plane).counts, JpegDcTable(plane).counts);
        EXPECT_EQ(AstDcTable(plane).symbols, JpegDcTable(plane).symbols);
        EXPECT_EQ(AstAcTable(plane).counts, JpegAcTable(plane).counts);
        EXPECT_EQ(AstAcTable(plane).symbols, JpegAcTable(plane).symbols);
    }
}

// The decoder drops the fraction of every dequantised coefficient and rounds each product down, where the
// witness keeps both. Those losses add up in the corner of a unit, and blue doubles what Cb has of them.
constexpr double kLargestError = 16;
constexpr double kMeanError = 2;

TEST(AstWitness, TheSameCoefficientsGiveTheSamePictureAsJpeg)
{
    for (const Picture& picture : {DesktopPicture(640, 480), PhotoPicture(320, 240)})
        for (const AstHeader header :
             {AstHeader{kAst444, 7, 7}, {kAst420, 7, 7}, {kAst444, 0, 4}, {kAst420, 4, 0}}) {
            SCOPED_TRACE(testing::Message() << picture.width << " wide, mode " << header.mode << ", selector "
                                            << int{header.lumaSelector});
            const auto blocks = AstBlocksOf(picture, header);
            const auto witnessed = DecodeJpegToYCbCr(JpegOf(blocks, picture.width, picture.height, header));
            DecoderRig rig(kAstDecoderId, picture.width, picture.height);

            ASSERT_TRUE(rig.decode(EncodeAst(blocks, header)));

            double largest = 0, total = 0;
            for (size_t pixel = 0; pixel < picture.pixels.size(); ++pixel) {
                const uint8_t* ours = &rig.frame()[4 * pixel];
                for (const double theirs : ColourOf(&witnessed[3 * pixel])) {
                    const double error = std::abs(*++ours - std::clamp(theirs, 0.0, 255.0));
                    largest = std::max(largest, error);
                    total += error;
                }
            }
            EXPECT_LT(largest, kLargestError);
            EXPECT_LT(total / witnessed.size(), kMeanError);
        }
}

} // namespace
