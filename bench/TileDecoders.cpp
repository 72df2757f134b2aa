// Times the Hermon, Yarkon and Pilot3 decoders against a memcpy of the frame that they decode.
#include "bench/Bench.h"
#include "tests/support/DecoderRig.h"
#include "tests/support/YarkonCompression.h"

#include <cstring>
#include <stdexcept>

namespace {

using enum SourceFormat;

constexpr int kRounds = 41;
constexpr double kRawLimit = 4;
constexpr double kPlanesLimit = 15;

// Room for any update: the planes of a noisy 32-bit screen can outgrow what a BMC may send.
constexpr size_t kDataBytes = 8 << 20;

// The timed memcpy reads the frame that the rig decodes into, so one check of the copy afterwards
// covers both the decoder and the memcpy, and stays out of the timed code.
void Measure(const std::string& work, uint32_t id, const Picture& picture, SourceFormat format,
             const Bytes& update, double limit = 0)
{
    const Bytes expected = FrameShowing(picture, format);
    Bytes copy(expected.size());
    DecoderRig rig(id, picture.width, picture.height, expected.size(), kDataBytes);
    rig.load(update);
    // Gathered with &= over the rounds, so that a later success cannot hide one failed decode.
    bool decoded = true;

    const Comparison times = Compare(
        kRounds, [&] { decoded &= rig.decode(); },
        [&] { std::memcpy(copy.data(), rig.frame().data(), copy.size()); });

    // Checked before printing, so a wrong picture gets no row. main does not catch the exception,
    // so nothing after it is measured.
    if (!decoded || copy != expected)
        throw std::runtime_error(work + " gives the wrong picture");
    PrintComparison(work, "memcpy", times, limit);
}

void MeasureAll(const std::string& name, Picture (*draw)(int, int))
{
    const Picture small = draw(1280, 1024);
    Measure("Hermon, every tile, " + name, kHermonDecoderId, small, Rgb555,
            EncodeHermonTiles(small, EveryTile(small, 16)), kRawLimit);

    const Picture picture = draw(1920, 1080);
    const auto yarkon = [&](const std::string& form, const Bytes& update, double limit) {
        Measure("Yarkon, " + form + ", " + name, kYarkonDecoderId, picture, Rgb555, update, limit);
    };
    // Kept because both compressors take it as input: the run-length and Huffman rows carry the
    // same tiles as the raw row.
    const Bytes raw = EncodeYarkon(YarkonRawTiles(picture, EveryTile(picture, 16)));
    yarkon("raw", raw, kRawLimit);
    yarkon("subrectangles", EncodeYarkon(YarkonShortestTiles(picture, EveryTile(picture, 16))), 0);
    yarkon("run-length", CompressYarkon(kYarkonRunLength, raw), 0);
    yarkon("Huffman", CompressYarkon(kYarkonHuffman, raw), 0);

    // The format decides both the encoded planes and the frame that they are checked against;
    // Rgb888 is the case labelled as 32 planes.
    for (const SourceFormat format : {Rgb565, Rgb888})
        Measure(std::string("Pilot3, ") + (format == Rgb565 ? "16" : "32") + " planes, " + name,
                kPilot3DecoderId, picture, format, EncodePilot3Screen(picture, format), kPlanesLimit);
}

} // namespace

int main()
{
    MeasureAll("desktop", DesktopPicture);
    MeasureAll("photograph", PhotoPicture);
}
