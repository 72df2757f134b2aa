// The encoders are written for plainness, a pixel and a bit at a time.
#include "tests/support/TileEncoders.h"

#include <algorithm>

namespace {

struct Depth {
    int redAndBlue;
    int green;
    int bytes;
};

Depth DepthOf(SourceFormat format)
{
    constexpr Depth kDepths[] = {{2, 2, 1}, {5, 5, 2}, {5, 6, 2}, {8, 8, 4}};
    return kDepths[static_cast<int>(format)];
}

// Every format has blue in its lowest bits, then green, then red.
uint32_t Pack(Colour colour, SourceFormat format)
{
    const Depth depth = DepthOf(format);
    uint32_t value = colour.red >> (8 - depth.redAndBlue);
    value = value << depth.green | colour.green >> (8 - depth.green);
    return value << depth.redAndBlue | colour.blue >> (8 - depth.redAndBlue);
}

std::vector<uint32_t> PixelsOf(const Picture& picture, SourceFormat format)
{
    std::vector<uint32_t> pixels;
    for (const Colour colour : picture.pixels)
        pixels.push_back(Pack(colour, format));
    return pixels;
}

std::vector<uint32_t> PixelsOf(const Picture& picture, SourceFormat format, TilePlace tile, int side)
{
    std::vector<uint32_t> pixels;
    for (int y = tile.row * side; y < (tile.row + 1) * side; ++y)
        for (int x = tile.column * side; x < (tile.column + 1) * side; ++x) {
            const bool inside = x < picture.width && y < picture.height;
            pixels.push_back(Pack(inside ? picture.at(x, y) : Colour{255, 255, 255}, format));
        }
    return pixels;
}

void AppendPixels(Bytes& out, const std::vector<uint32_t>& pixels, SourceFormat format)
{
    for (const uint32_t pixel : pixels)
        for (int byte = 0; byte < DepthOf(format).bytes; ++byte)
            out.push_back(static_cast<uint8_t>(pixel >> 8 * byte));
}

Bytes WrapHermon(bool wholeFrame, SourceFormat format, size_t tiles, const Bytes& payload)
{
    Bytes out{wholeFrame, format != SourceFormat::Rgb555};
    out += Be32(tiles);
    out += Be32(10 + payload.size());
    out += payload;
    return out;
}

Bytes RawHextile(const std::vector<uint32_t>& pixels)
{
    Bytes out{0x01};
    AppendPixels(out, pixels, SourceFormat::Rgb555);
    return out;
}

// The first pixel is the background, and every stretch of another colour is a subrectangle.
Bytes SubrectHextile(const std::vector<uint32_t>& pixels)
{
    Bytes out{0x1A};
    out += Le16(pixels[0]);
    out.push_back(0);
    for (size_t start = 0, end = 0; start < pixels.size(); start = end) {
        for (end = start + 1; end % 16 != 0 && pixels[end] == pixels[start];)
            ++end;
        if (pixels[start] == pixels[0])
            continue;
        ++out[3];
        out += Le16(pixels[start]);
        out.push_back(static_cast<uint8_t>(start % 16 << 4 | start / 16));
        out.push_back(static_cast<uint8_t>((end - start - 1) << 4));
    }
    return out;
}

// The planes go green, blue, nothing, red for 32 bits, and from the highest bit down for 16.
Bytes PlanesOf(const std::vector<uint32_t>& pixels, SourceFormat format)
{
    const int planeCount = 8 * DepthOf(format).bytes;
    Bytes planes;
    for (int plane = 0; plane < planeCount; ++plane) {
        const int bit = plane < 16 ? 15 - plane : 47 - plane;
        for (size_t first = 0; first + 8 <= pixels.size(); first += 8) {
            uint32_t byte = 0;
            for (size_t i = 0; i < 8; ++i)
                byte |= (pixels[first + i] >> bit & 1) << i;
            planes.push_back(static_cast<uint8_t>(byte));
        }
    }
    return planes;
}

Bytes RunLengthTokens(BytesView bytes)
{
    Bytes out;
    for (size_t at = 0, run = 0; at < bytes.size(); at += run) {
        const uint8_t value = bytes[at];
        for (run = 1; run < 256 && at + run < bytes.size() && bytes[at + run] == value;)
            ++run;
        if (run == 2)
            run = 1;
        if (run > 3)
            out += Bytes{0x55, static_cast<uint8_t>(run - 1), value};
        else if (run == 3)
            out += Bytes{0xAA, value};
        else if ((value == 0x55 || value == 0xAA) && at + 1 < bytes.size())
            out += Bytes{0x55, value == 0xAA};
        else
            out.push_back(value);
    }
    return out;
}

uint8_t Pilot3ModeOf(SourceFormat format)
{
    return static_cast<uint8_t>(DepthOf(format).bytes);
}

} // namespace

Bytes FrameShowing(const Picture& picture, SourceFormat format)
{
    const Depth depth = DepthOf(format);
    Bytes frame;
    for (const Colour colour : picture.pixels) {
        frame.push_back(0);
        frame.push_back(static_cast<uint8_t>(colour.blue & 0xFF00 >> depth.redAndBlue));
        frame.push_back(static_cast<uint8_t>(colour.green & 0xFF00 >> depth.green));
        frame.push_back(static_cast<uint8_t>(colour.red & 0xFF00 >> depth.redAndBlue));
    }
    return frame;
}

std::vector<TilePlace> EveryTile(const Picture& picture, int side)
{
    std::vector<TilePlace> tiles;
    for (int row = 0; row * side < picture.height; ++row)
        for (int column = 0; column * side < picture.width; ++column)
            tiles.push_back({static_cast<uint8_t>(column), static_cast<uint8_t>(row)});
    return tiles;
}

Bytes EncodeHermonFrame(const Picture& picture, SourceFormat format)
{
    Bytes payload;
    AppendPixels(payload, PixelsOf(picture, format), format);
    return WrapHermon(true, format, 0, payload);
}

Bytes EncodeHermonTiles(const Picture& picture, const std::vector<TilePlace>& tiles, SourceFormat format)
{
    Bytes payload;
    for (const TilePlace tile : tiles) {
        payload += Bytes{0, 0, 0, 0, tile.row, tile.column};
        AppendPixels(payload, PixelsOf(picture, format, tile, 16), format);
    }
    return WrapHermon(false, format, tiles.size(), payload);
}

std::vector<YarkonTile> YarkonRawTiles(const Picture& picture, const std::vector<TilePlace>& places)
{
    std::vector<YarkonTile> tiles;
    for (const TilePlace place : places)
        tiles.push_back({place, RawHextile(PixelsOf(picture, SourceFormat::Rgb555, place, 16))});
    return tiles;
}

std::vector<YarkonTile> YarkonShortestTiles(const Picture& picture, const std::vector<TilePlace>& places)
{
    std::vector<YarkonTile> tiles = YarkonRawTiles(picture, places);
    for (YarkonTile& tile : tiles) {
        Bytes subrects = SubrectHextile(PixelsOf(picture, SourceFormat::Rgb555, tile.place, 16));
        if (subrects.size() < tile.hextile.size())
            tile.hextile = std::move(subrects);
    }
    return tiles;
}

Bytes EncodeYarkon(const std::vector<YarkonTile>& tiles, uint8_t listType)
{
    Bytes body;
    for (const YarkonTile& tile : tiles) {
        body += Bytes{tile.place.column, tile.place.row};
        body += Be16(tile.hextile.size());
        body += tile.hextile;
    }
    Bytes out{listType};
    out += Be16(tiles.size());
    out += Be32(7 + body.size());
    out += body;
    return out;
}

Bytes WrapYarkon(uint8_t coding, const Bytes& coded, size_t listSize)
{
    Bytes out{coding};
    out += Be32(coded.size());
    out += Be32(listSize);
    out += coded;
    return out;
}

Bytes EncodePilot3Screen(const Picture& picture, SourceFormat format)
{
    return WrapPilot3({1, Pilot3ModeOf(format), 0},
                      Pilot3Segments(PlanesOf(PixelsOf(picture, format), format)));
}

Bytes EncodePilot3Tiles(const Picture& picture, const std::vector<TilePlace>& tiles, SourceFormat format)
{
    std::vector<Pilot3Tile> coded;
    for (const TilePlace place : tiles)
        coded.push_back(
            {place, 32, 32, Pilot3Segments(PlanesOf(PixelsOf(picture, format, place, 32), format))});
    return WrapPilot3({0, Pilot3ModeOf(format), 0}, Pilot3TilePayload(coded));
}

Bytes WrapPilot3(Pilot3Header header, const Bytes& body)
{
    Bytes out{header.frameType, header.pixelMode, header.subMode, 0, 0, 0};
    out += Be32(10 + body.size());
    out += body;
    return out;
}

Bytes Pilot3TilePayload(const std::vector<Pilot3Tile>& tiles)
{
    Bytes out;
    out += Le16(tiles.size());
    for (const Pilot3Tile& tile : tiles)
        out += Bytes{tile.place.row, tile.place.column, tile.width, tile.height};
    out += Le16(0);
    for (const Pilot3Tile& tile : tiles)
        out += tile.data;
    return out;
}

Bytes Pilot3Segments(BytesView bytes, size_t segmentBytes)
{
    Bytes out;
    for (size_t at = 0; at < bytes.size(); at += segmentBytes) {
        const Bytes tokens = RunLengthTokens(bytes.subspan(at, std::min(segmentBytes, bytes.size() - at)));
        out += Le32(tokens.size());
        out += tokens;
        while (out.size() % 4 != 0)
            out.push_back(0xCC);
    }
    return out;
}
