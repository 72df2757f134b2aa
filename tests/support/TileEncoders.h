// Encoders for the video streams of the Hermon, Yarkon and Pilot3 engines. They share no code with
// the decoders. Each returns the data of one frame update.
#pragma once

#include "tests/support/DecoderIds.h"
#include "tests/support/Pictures.h"
#include "tests/support/Testing.h"

#include <cstdint>
#include <vector>

enum class SourceFormat { Bgr222, Rgb555, Rgb565, Rgb888 };

// The frame buffer, as bytes [0, B, G, R], that shows the picture sent in this format.
Bytes FrameShowing(const Picture& picture, SourceFormat format);

struct TilePlace {
    uint8_t column;
    uint8_t row;
};

// In raster order. Where a tile overhangs the picture, the encoders fill it with white.
std::vector<TilePlace> EveryTile(const Picture& picture, int side);

// Hermon, in Rgb555 or Bgr222.
Bytes EncodeHermonFrame(const Picture& picture, SourceFormat format = SourceFormat::Rgb555);
Bytes EncodeHermonTiles(const Picture& picture, const std::vector<TilePlace>& tiles,
                        SourceFormat format = SourceFormat::Rgb555);

// Yarkon, always in Rgb555.
struct YarkonTile {
    TilePlace place;
    Bytes hextile;
};

constexpr uint8_t kYarkonWholeScreen = 0;
constexpr uint8_t kYarkonEachTile = 1;
constexpr uint8_t kYarkonRunLength = 0xFE;
constexpr uint8_t kYarkonHuffman = 0xFF;

std::vector<YarkonTile> YarkonRawTiles(const Picture& picture, const std::vector<TilePlace>& places);
// Each tile as a background with coloured subrectangles, where that is shorter than its pixels.
std::vector<YarkonTile> YarkonShortestTiles(const Picture& picture, const std::vector<TilePlace>& places);
Bytes EncodeYarkon(const std::vector<YarkonTile>& tiles, uint8_t listType = kYarkonEachTile);
// Wraps a list of `listSize` bytes that the caller has compressed.
Bytes WrapYarkon(uint8_t coding, const Bytes& coded, size_t listSize);

// Pilot3, in Rgb565 or Rgb888. A screen's pixels must be a multiple of eight.
Bytes EncodePilot3Screen(const Picture& picture, SourceFormat format);
Bytes EncodePilot3Tiles(const Picture& picture, const std::vector<TilePlace>& tiles, SourceFormat format);

// The rest serves Pilot3 tests that put an update together themselves.
struct Pilot3Header {
    uint8_t frameType;
    uint8_t pixelMode;
    uint8_t subMode;
};

struct Pilot3Tile {
    TilePlace place;
    uint8_t width = 32;
    uint8_t height = 32;
    Bytes data;
};

// `body` is the palette, if the header calls for one, and the payload.
Bytes WrapPilot3(Pilot3Header header, const Bytes& body);
Bytes Pilot3TilePayload(const std::vector<Pilot3Tile>& tiles);
// Run-length segments that expand to at most `segmentBytes` each, padded to a multiple of four.
Bytes Pilot3Segments(BytesView bytes, size_t segmentBytes = 16384);
