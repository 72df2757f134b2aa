// Draws straight from the generator, since the standard distributions differ from library to library.
#include "tests/Telmir/AST/AstSamples.h"

#include <random>

namespace {

// A value of up to `bits` bits and either sign.
int16_t RandomValue(std::mt19937& random, unsigned bits)
{
    const int magnitude = static_cast<int>(random() % (1u << bits));
    return static_cast<int16_t>(random() % 2 ? magnitude : -magnitude);
}

AstBlock RandomBlock(std::mt19937& random, uint16_t mode)
{
    constexpr int kCoefficientCounts[] = {0, 0, 0, 1, 2, 5, 12, 200};
    AstBlock block(mode == kAst420 ? 6 : 3);
    for (AstUnit& unit : block) {
        unit[0] = RandomValue(random, 1 + random() % 10);
        const unsigned widest = 1 + random() % 10;
        for (int count = kCoefficientCounts[random() % 8]; count > 0; --count) {
            const int16_t value = RandomValue(random, widest);
            unit[1 + random() % 63] = value;
        }
    }
    return block;
}

void WriteRandomVq(AstWriter& writer, std::mt19937& random, AstWriter::Position position)
{
    std::vector<AstVqEntry> entries(size_t{1} << random() % 3);
    for (AstVqEntry& entry : entries) {
        entry.slot = static_cast<int>(random() % 4);
        if (random() % 2)
            entry.newColour = random() % 0x1000000;
    }
    std::array<uint8_t, 64> pixels;
    for (uint8_t& pixel : pixels)
        pixel = static_cast<uint8_t>(random() % entries.size());
    writer.vq(entries, pixels, position);
}

} // namespace

Bytes MixedAstStream(AstHeader header, int blockCount, int columns, int rows, uint32_t seed)
{
    std::mt19937 random(seed);
    AstWriter writer(header);
    for (int i = 0; i < blockCount; ++i) {
        AstWriter::Position position;
        if (random() % 8 == 0)
            position = {static_cast<uint8_t>(random() % columns), static_cast<uint8_t>(random() % rows)};
        const auto kind = random() % 4;
        if (kind == 0)
            WriteRandomVq(writer, random, position);
        else
            writer.jpeg(RandomBlock(random, header.mode), position, kind == 1);
    }
    return writer.finish();
}
