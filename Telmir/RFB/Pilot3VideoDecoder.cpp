// A Pilot3 update is a header of ten bytes, in some modes a palette, and then the payload. Whatever
// pixels of the screen or of a tile the payload does not supply are zero.
#include "Telmir/RFB/Pilot3VideoDecoder.h"

#include "Support/Bytes.h"
#include "Telmir/Common/ChangedBlocks.h"
#include "Telmir/Common/DbgPrint.h"
#include "Telmir/RFB/Pilot3BitPlanes.h"
#include "Telmir/RFB/Pilot3RunLength.h"
#include "Telmir/RFB/PixelFormats.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

constexpr uint8_t kWholeScreen = 1; // Any other frame type is a list of tiles.
constexpr size_t kUnusedHeaderBytes = 3;
constexpr size_t kHeaderBytes = 10;

// Pixel modes. The first three are also the size of their pixels in bytes.
constexpr uint8_t kIndexed = 1;
constexpr uint8_t kPlanes16 = 2;
constexpr uint8_t kPlanes32 = 4;
constexpr uint8_t kPaletteOnly = 5;

// Sub-modes of a whole screen. Any other is VGA text.
constexpr uint8_t kGraphics = 0;
constexpr uint8_t kSixteenColours = 2;

// A palette index is a nibble or a byte.
constexpr size_t kNibbleBits = 4;
constexpr size_t kByteBits = 8;

constexpr size_t kTileEntryBytes = 4;
constexpr size_t kGapAfterTileEntries = 2;

// A text screen is its cells, of a character and an attribute each, and then the font.
constexpr size_t kCellBytes = 2;
constexpr size_t kTextColumns = 80;
constexpr int kGlyphWidth = 8;
constexpr int kGlyphHeight = 16;
constexpr size_t kGlyphBytes = 32;
constexpr size_t kFontBytes = 256 * kGlyphBytes;
constexpr uint8_t kWhite[kBytesPerPixel] = {0, 255, 255, 255};

bool HasPlanes(uint8_t pixelMode)
{
    return pixelMode == kPlanes16 || pixelMode == kPlanes32;
}

bool HasConversion(uint8_t pixelMode)
{
    return pixelMode == kIndexed || HasPlanes(pixelMode);
}

// Indices of `Bits` bits each, the lowest bits of a byte first.
template <size_t Bits>
size_t LookUp(const uint8_t* palette, std::span<const uint8_t> in, std::span<uint8_t> out)
{
    constexpr size_t kPerByte = kByteBits / Bits;
    const size_t pixels = std::min(in.size() * kPerByte, out.size() / kBytesPerPixel);
    for (size_t i = 0; i < pixels; ++i) {
        const size_t index = size_t{in[i / kPerByte]} >> (i % kPerByte * Bits) & ((1u << Bits) - 1);
        std::memcpy(&out[i * kBytesPerPixel], palette + index * kBytesPerPixel, kBytesPerPixel);
    }
    return pixels * kBytesPerPixel;
}

void PaintGlyph(FrameView cell, std::span<const uint8_t> glyph)
{
    for (int y = 0; y < cell.height(); ++y) {
        const auto row = cell.row(y);
        unsigned bits = glyph[static_cast<size_t>(y)];
        for (size_t at = 0; at < row.size(); at += kBytesPerPixel, bits <<= 1)
            if (bits & 0x80)
                std::memcpy(&row[at], kWhite, kBytesPerPixel);
    }
}

// White on black, whatever the attributes say. The payload must hold a font.
void PaintText(FrameView frame, std::span<const uint8_t> payload)
{
    const size_t cells = (payload.size() - kFontBytes) / kCellBytes;
    const auto font = payload.subspan(cells * kCellBytes, kFontBytes);
    ClearFrom(0, frame.bytes());
    for (size_t cell = 0; cell < cells; ++cell) {
        const int x = static_cast<int>(cell % kTextColumns) * kGlyphWidth;
        const int y = static_cast<int>(cell / kTextColumns) * kGlyphHeight;
        PaintGlyph(frame.clip(x, y, kGlyphWidth, kGlyphHeight),
                   font.subspan(payload[cell * kCellBytes] * kGlyphBytes, kGlyphHeight));
    }
}

} // namespace

struct Pilot3VideoDecoder::Update {
    uint8_t pixelMode;
    uint8_t subMode;
    int64_t payloadLength;             // As the header has it.
    std::span<const uint8_t> received; // From the start of the payload.

    bool isCutShort() const { return payloadLength > std::ssize(received); }
};

struct Pilot3VideoDecoder::TileEntry {
    uint8_t row;
    uint8_t column;
    uint8_t w;
    uint8_t h;

    // Whatever its height, a tile brings at most this many pixels, and they fill rows of 32.
    size_t pixels() const { return size_t{w} * w; }
};

Pilot3VideoDecoder::Pilot3VideoDecoder(DecodeInfo info, std::span<uint8_t> data, std::span<uint8_t> frame)
    : RMDecoder(info), mDataBuff(data), mFrameBuff(frame)
{
}

Pilot3VideoDecoder::~Pilot3VideoDecoder()
{
    _DbgPrint(1, "Destruct Pilot3VideoDecoder\n");
}

bool Pilot3VideoDecoder::Decode(UpdateBlocks_t& blocks)
{
    const auto frame = FrameView::ForUpdate(mFrameBuff, mDecodeInfo.w, mDecodeInfo.h);
    if (!frame || !mPlanes.allocate())
        return false;
    mFrame = *frame;

    const auto data = Received(mDataBuff);
    ByteReader in(data);
    const uint8_t type = in.u8();
    const uint8_t pixelMode = in.u8();
    const uint8_t subMode = in.u8();
    in.skip(kUnusedHeaderBytes);
    const int64_t length = in.u32be();
    if ((pixelMode == kIndexed && subMode == kGraphics) || pixelMode == kPaletteOnly)
        ConvertBgrx(in.take(kPaletteBytes), mPalette);
    if (!in.ok())
        return false;

    const auto payloadOffset = static_cast<int64_t>(data.size() - in.remaining());
    const Update update{pixelMode, subMode, length - payloadOffset, in.rest()};
    return type == kWholeScreen ? DecodeWholeScreen(update, blocks) : DecodeTiles(update, blocks);
}

std::optional<Preamble> Pilot3VideoDecoder::PreambleFor(int width, int height) const
{
    if (!FrameView::Of(mFrameBuff, width, height))
        return std::nullopt;
    constexpr uint8_t kTiles = 0;
    constexpr size_t kLength = kHeaderBytes + kPaletteBytes; // No payload, so no tiles.
    std::vector<uint8_t> update(kLength);
    ByteWriter out(update);
    out.u8(kTiles).u8(kIndexed).u8(kGraphics).zeros(kUnusedHeaderBytes).u32be(kLength);
    // The entry [p0, p1, p2, p3] gives the pixel [p3, p0, p1, p2].
    for (size_t at = 0; at < kPaletteBytes; at += kBytesPerPixel)
        out.u32le(std::rotr(LoadLE32(&mPalette[at]), 8));
    return Preamble{DECODER_PILOT3, {update}};
}

bool Pilot3VideoDecoder::DecodeTiles(const Update& update, UpdateBlocks_t& blocks)
{
    if (update.payloadLength == 0 || !HasConversion(update.pixelMode))
        return true;
    ByteReader in(update.received);
    const size_t count = in.u16le();
    if (count == 0)
        return in.ok();
    ByteReader entries(in.take(count * kTileEntryBytes));
    in.skip(kGapAfterTileEntries);
    if (!in.ok())
        return false;

    Pilot3RunLength runLength(update.received, update.received.size() - in.remaining());
    Tile<kTileSide> tile;
    bool intact = true;
    for (size_t index = 0; index < count; ++index) {
        const TileEntry entry{
            .row = entries.u8(), .column = entries.u8(), .w = entries.u8(), .h = entries.u8()};
        if (entry.w > kTileSide || entry.h > kTileSide)
            return false;
        const bool supplied = HasPlanes(update.pixelMode)
                                  ? ReadPlaneTile(entry, update.pixelMode, runLength, tile)
                                  : ReadIndexTile(entry, index, in.rest(), tile);
        if (!supplied && update.isCutShort())
            return false; // The tile was lost on the way, so the screen keeps what it showed.
        intact &= supplied;
        if (SetRect(entry.row, entry.column, tile))
            AddChangedBlock(blocks, {entry.column, entry.row, entry.w, entry.h});
    }
    return intact;
}

bool Pilot3VideoDecoder::ReadPlaneTile(TileEntry entry, size_t pixelBytes, Pilot3RunLength& runLength,
                                       Tile<kTileSide>& tile) const
{
    const auto planes = mPlanes.bytes().first(pixelBytes * entry.w * entry.h);
    const size_t expanded = runLength.Expand(planes);
    ClearFrom(expanded, planes);
    const auto pixels = std::span(tile.bytes).first(entry.pixels() * kBytesPerPixel);
    ClearFrom(ConvertPlanes(planes, pixelBytes, pixels), tile.bytes);
    return expanded == planes.size();
}

bool Pilot3VideoDecoder::ReadIndexTile(TileEntry entry, size_t index, std::span<const uint8_t> tiles,
                                       Tile<kTileSide>& tile) const
{
    ByteReader in(tiles);
    in.skip(index * entry.pixels());
    const auto indices = in.takeUpTo(entry.pixels());
    ClearFrom(ConvertVierwerPixelFormat(kByteBits, indices, tile.bytes), tile.bytes);
    return indices.size() == entry.pixels();
}

bool Pilot3VideoDecoder::DecodeWholeScreen(const Update& update, UpdateBlocks_t& blocks)
{
    const auto screen = mFrame.bytes();
    if (update.payloadLength < 0 || screen.size() > kWorkBufferSize)
        return false;
    bool intact = !update.isCutShort();
    const auto payload =
        intact ? update.received.first(static_cast<size_t>(update.payloadLength)) : update.received;

    if (update.subMode == kSixteenColours)
        ClearFrom(ConvertVierwerPixelFormat(kNibbleBits, payload, screen), screen);
    else if (update.subMode == kGraphics && HasPlanes(update.pixelMode))
        intact &= PaintScreenFromPlanes(payload, update.pixelMode);
    else if (update.pixelMode != kIndexed)
        return intact; // There is no conversion for it.
    else if (update.subMode == kGraphics)
        ClearFrom(ConvertVierwerPixelFormat(kByteBits, payload, screen), screen);
    else if (intact && payload.size() >= kFontBytes)
        PaintText(mFrame, payload);
    else
        return false; // The font comes last, so nothing can be drawn.
    MarkWholeScreenChanged(blocks);
    return intact;
}

bool Pilot3VideoDecoder::PaintScreenFromPlanes(std::span<const uint8_t> payload, size_t pixelBytes)
{
    const auto screen = mFrame.bytes();
    const auto planes = mPlanes.bytes().first(screen.size() / kBytesPerPixel * pixelBytes);
    Pilot3RunLength runLength(payload, 0);
    ClearFrom(runLength.Expand(planes), planes);
    ClearFrom(ConvertPlanes(planes, pixelBytes, screen), screen);
    return !runLength.wasCut();
}

size_t Pilot3VideoDecoder::ConvertPlanes(std::span<const uint8_t> planes, size_t pixelBytes,
                                         std::span<uint8_t> out) const
{
    Pilot3BitPlanes source(planes, pixelBytes);
    size_t written = 0;
    for (auto batch = source.NextPixels(); !batch.empty(); batch = source.NextPixels())
        written += ConvertVierwerPixelFormat(pixelBytes * kByteBits, batch, out.subspan(written));
    return written;
}

size_t Pilot3VideoDecoder::ConvertVierwerPixelFormat(size_t bits, std::span<const uint8_t> in,
                                                     std::span<uint8_t> out) const
{
    switch (bits) {
    case 4:
        return LookUp<4>(mPalette.data(), in, out);
    case 8:
        return LookUp<8>(mPalette.data(), in, out);
    case 16:
        return ConvertRgb565(in, out);
    case 32:
        return ConvertBgrx(in, out);
    default:
        return 0;
    }
}

bool Pilot3VideoDecoder::SetRect(uint8_t row, uint8_t column, const Tile<kTileSide>& tile)
{
    return mFrame.paint(column * kTileSide, row * kTileSide, tile);
}
