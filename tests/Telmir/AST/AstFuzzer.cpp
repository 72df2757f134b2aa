// Fuzzes the AST decoder. Beyond what is asked of every decoder, both vector forms must make of the first
// update just what the plain decoder makes of it.
#include "tests/Telmir/AST/AstReference.h"
#include "tests/Telmir/AST/AstSamples.h"
#include "tests/Telmir/Decoders/DecoderFuzz.h"

#include <cstdlib>

namespace {

// The plain decoder is slow, so its screens are small.
constexpr int kLargestSide = 96;
constexpr int kLargestBlock = 16;

void CompareWithPlainDecoder(BytesView input)
{
    ByteReader in(input);
    const int width = in.u16be() % (kLargestSide + 1);
    const int height = in.u16be() % (kLargestSide + 1);
    const int spareRows = in.u8() % kLargestBlock; // The cipher's type, for which there is no use here.
    const BytesView update = in.takeUpTo(in.u16be());

    const size_t rowPixels = (width + kLargestBlock - 1) / kLargestBlock * kLargestBlock;
    const Bytes frame(rowPixels * (height + spareRows) * kBytesPerPixel, 0xEE);
    const AstOutcome expected = DecodeAstPlainly(update, width, height, frame);
    for (const VectorForm form : {VectorForm::Sse2, BestVectorForm()})
        if (DecodeAstWith(form, update, width, height, frame) != expected)
            std::abort();
}

} // namespace

std::vector<Bytes> FuzzSeeds()
{
    std::vector<Bytes> seeds;
    for (const uint16_t mode : {kAst444, kAst420}) {
        const Bytes photograph = EncodeAst(PhotoPicture(32, 21), {mode});
        seeds.push_back(DecoderSeed(32, 21, {photograph}, true));
        seeds.push_back(DecoderSeed(32, 21, {photograph, MixedAstStream({0, 12, 12}, 3, 2, 2, 0)}));
        for (uint8_t selector = 0; selector < 12; ++selector)
            seeds.push_back(
                DecoderSeed(40, 27, {MixedAstStream({mode, selector, selector}, 6, 6, 5, selector)}));
    }
    return seeds;
}

void FuzzOne(BytesView input)
{
    CompareWithPlainDecoder(input);
    FuzzDecoder(kAstDecoderId, input, kLargestBlock);
}
