// The AST decoder beside libjpeg-turbo, which gets the same coefficients and tables as a JPEG file.
#include "Telmir/RFB/AST/ast2100.h"
#include "bench/Bench.h"
#include "tests/Telmir/AST/JpegWitness.h"
#include "tests/support/DecoderRig.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
// Being odd, this gives Median a true middle sample: index 41 / 2 = 20, with 20 samples on either
// side.
constexpr int kRounds = 41;
// The highest ratio of our median time to the peer's that prints as "within": 12 ms against 10 ms
// just about reaches it. A miss changes only the printed row, not the exit status.
constexpr double kLimitWithAvx2 = 1.2;
constexpr char kNotDecoded[] = "the frame was not decoded";

void Measure(const std::string& name, const Picture& picture, AstHeader header)
{
    const auto blocks = AstBlocksOf(picture, header);
    const auto jpeg = JpegOf(blocks, kWidth, kHeight, header);
    auto update = EncodeAst(blocks, header);
    const std::string work = std::string("AST ") + (header.mode == kAst420 ? "4:2:0, " : "4:4:4, ") + name;

    // Allocated outside the lambda, so that the timed rounds reuse one buffer and measure decoding
    // alone.
    std::vector<uint8_t> peerFrame(kWidth * kHeight * kBytesPerPixel);
    const auto peer = [&] { DecodeJpegFast(jpeg, peerFrame); };

    // Without AVX2 this row is left out, and only the SSE2 row below is printed.
    if (BestVectorForm() == VectorForm::Avx2) {
        DecoderRig rig(kAstDecoderId, kWidth, kHeight);
        rig.load(update);
        const auto decode = [&] { Require(rig.decode(), kNotDecoded); };
        PrintComparison(work + ", AVX2", "libjpeg-turbo", Compare(kRounds, decode, peer), kLimitWithAvx2);
    }

    // The peer still uses all that the processor has.
    std::vector<uint8_t> frame(peerFrame.size());
    std::vector<BlockRect> store(UpdateBlocks_t::kCapacity);
    ast2100 decoder(update, frame, VectorForm::Sse2);
    ASTDecodeInfo info{.w = kWidth, .h = kHeight, .dataLength = static_cast<int32_t>(update.size())};
    const auto decode = [&] {
        // The count starts from 0 in every round, so each decode fills the same store from its
        // beginning.
        UpdateBlocks_t changed{0, store.data()};
        Require(decoder.decode(info, changed), kNotDecoded);
    };
    // No limit is passed, so the row shows the ratio without a verdict.
    PrintComparison(work + ", SSE2", "libjpeg-turbo", Compare(kRounds, decode, peer));
}

} // namespace

int main()
{
    const Picture desktop = DesktopPicture(kWidth, kHeight);
    const Picture photograph = PhotoPicture(kWidth, kHeight);
    for (const uint16_t mode : {kAst444, kAst420}) {
        Measure("desktop", desktop, {mode, 7, 7});
        Measure("photograph", photograph, {mode, 7, 7});
    }
}
