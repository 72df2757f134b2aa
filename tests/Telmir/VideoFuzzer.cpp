// Fuzzes the decoder of one video family, which the build names in FUZZED_FAMILY.
#include "tests/Telmir/Decoders/DecoderFuzz.h"
#include "tests/Telmir/VideoFamilies.h"

namespace {

const VideoFamily& Family()
{
    static const VideoFamily& family = VideoFamilyNamed(FUZZED_FAMILY);
    return family;
}

} // namespace

std::vector<Bytes> FuzzSeeds()
{
    std::vector<Bytes> seeds;
    for (const FuzzSession& session : Family().fuzzSessions())
        seeds.push_back(DecoderSeed(session.width, session.height, session.updates, session.encrypted));
    return seeds;
}

void FuzzOne(BytesView input)
{
    Family().fuzzCheck(input);
    FuzzDecoder(Family().id, input, Family().rounding);
}
