// Fuzzes the Hermon decoder.
#include "tests/Telmir/Decoders/DecoderFuzz.h"
#include "tests/support/TileEncoders.h"

std::vector<Bytes> FuzzSeeds()
{
    const Picture picture = PhotoPicture(27, 20);
    std::vector<Bytes> seeds;
    for (const SourceFormat format : {SourceFormat::Rgb555, SourceFormat::Bgr222}) {
        const Bytes tiles = EncodeHermonTiles(picture, EveryTile(picture, 16), format);
        seeds.push_back(DecoderSeed(picture.width, picture.height, {EncodeHermonFrame(picture, format)}));
        seeds.push_back(DecoderSeed(picture.width, picture.height, {tiles}));
        seeds.push_back(DecoderSeed(1600, 20, {tiles}));
    }
    return seeds;
}

void FuzzOne(BytesView input)
{
    FuzzDecoder(kHermonDecoderId, input);
}
