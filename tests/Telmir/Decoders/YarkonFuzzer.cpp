// Fuzzes the Yarkon decoder, and through it both uncompressors.
#include "tests/Telmir/Decoders/DecoderFuzz.h"
#include "tests/support/YarkonCompression.h"

std::vector<Bytes> FuzzSeeds()
{
    const Picture picture = PhotoPicture(27, 20);
    // Tile (1, 1) reaches past the 27 x 20 picture: only 11 x 4 of its pixels lie inside.
    const Bytes raw = EncodeYarkon(YarkonRawTiles(picture, {{0, 0}, {1, 1}}), kYarkonWholeScreen);
    const Bytes subrects = EncodeYarkon({{{0, 0}, Hex("00")},
                                         {{1, 0}, Hex("0e 007c 1f00 02 0002 4122")},
                                         {{1, 1}, Hex("18 02 e003 1033 1f00 f2ff")}});
    std::vector<Bytes> seeds;
    // Each list goes in plain, run-length coded and Huffman coded, which gives six seeds and lets
    // the fuzzer start with input for both uncompressors.
    for (const Bytes& list : {raw, subrects})
        for (const Bytes& update :
             {list, CompressYarkon(kYarkonRunLength, list), CompressYarkon(kYarkonHuffman, list)})
            seeds.push_back(DecoderSeed(picture.width, picture.height, {update}));
    return seeds;
}

void FuzzOne(BytesView input)
{
    FuzzDecoder(kYarkonDecoderId, input);
}
