// Fuzzes the Pilot3 decoder.
#include "tests/Telmir/Decoders/DecoderFuzz.h"
#include "tests/support/TileEncoders.h"

std::vector<Bytes> FuzzSeeds()
{
    const Picture picture = PhotoPicture(44, 34);
    const Bytes palette = RandomBytes(1024, 1);
    const Bytes indices = RandomBytes(1024, 2);
    const Bytes tiles = Pilot3TilePayload({{{0, 0}, 32, 32, indices}, {{1, 1}, 8, 8, {}}});
    std::vector<std::vector<Bytes>> sessions{
        {WrapPilot3({1, 1, 0}, palette + indices)},
        {WrapPilot3({1, 5, 2}, palette + indices), WrapPilot3({0, 1, 1}, tiles)},
        {WrapPilot3({1, 1, 1}, RandomBytes(3 * 160 + 8192, 3))},
    };
    for (const SourceFormat format : {SourceFormat::Rgb565, SourceFormat::Rgb888}) {
        sessions.push_back({EncodePilot3Screen(picture, format)});
        sessions.push_back({EncodePilot3Tiles(picture, {{0, 0}, {1, 1}}, format)});
    }
    std::vector<Bytes> seeds;
    for (const auto& updates : sessions)
        seeds.push_back(DecoderSeed(picture.width, picture.height, updates));
    return seeds;
}

void FuzzOne(BytesView input)
{
    FuzzDecoder(kPilot3DecoderId, input);
}
