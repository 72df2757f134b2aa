// A Yarkon update is a list of tiles in the Hextile encoding of RFC 6143, except that colours are
// never carried over from one tile to the next: one that a tile does not give is black.
#include "Telmir/RFB/YarkonVideoDecoder.h"

#include "Support/Bytes.h"
#include "Telmir/Common/ChangedBlocks.h"
#include "Telmir/Common/DbgPrint.h"
#include "Telmir/Common/Huffman.h"
#include "Telmir/Common/RLE.h"
#include "Telmir/RFB/PixelFormats.h"

#include <algorithm>

namespace {

// The first byte of a compressed update. Any other is the first byte of the list itself.
constexpr uint8_t kHuffmanCoded = 0xFF;
constexpr uint8_t kRunLengthCoded = 0xFE;

constexpr uint8_t kWholeScreenList = 0; // Any other list reports its tiles one by one.
constexpr size_t kUnusedLengthBytes = 4;

// The bits of a tile's sub-encoding.
constexpr uint8_t kRaw = 0x01;
constexpr uint8_t kBackgroundSpecified = 0x02;
constexpr uint8_t kForegroundSpecified = 0x04;
constexpr uint8_t kAnySubrects = 0x08;
constexpr uint8_t kSubrectsColoured = 0x10;

constexpr uint16_t kBlack = 0;

// The list that an update carries: the update itself, or as much as it expands to in `room`.
std::span<const uint8_t> TileListOf(std::span<const uint8_t> update, std::span<uint8_t> room)
{
    ByteReader in(update);
    const uint8_t coding = in.u8();
    if (coding != kHuffmanCoded && coding != kRunLengthCoded)
        return update;

    const size_t codedSize = in.u32be();
    const size_t listSize = in.u32be();
    const auto coded = in.takeUpTo(codedSize);
    if (!in.ok())
        return {};
    if (coding == kRunLengthCoded)
        return room.first(RLE_Uncompress(coded, room));
    return room.first(Huffman_Uncompress(coded, room.first(std::min(listSize, room.size()))));
}

} // namespace

YarkonVideoDecoder::YarkonVideoDecoder(DecodeInfo info, std::span<uint8_t> data, std::span<uint8_t> frame)
    : RMDecoder(info), mDataBuff(data), mFrameBuff(frame)
{
}

YarkonVideoDecoder::~YarkonVideoDecoder()
{
    _DbgPrint(1, "Destruct YarkonVideoDecoder\n");
}

bool YarkonVideoDecoder::Decode(UpdateBlocks_t& blocks)
{
    ThrowIfSessionRefused();
    const auto frame = FrameView::ForUpdate(mFrameBuff, mDecodeInfo.w, mDecodeInfo.h);
    if (!frame || !mStreamBuff.allocate())
        return false;
    mFrame = *frame;

    ByteReader in(TileListOf(Received(mDataBuff), mStreamBuff.bytes()));
    const uint8_t type = in.u8();
    const uint16_t count = in.u16be();
    in.skip(kUnusedLengthBytes);
    if (!in.ok())
        return false;

    if (type == kWholeScreenList)
        MarkWholeScreenChanged(blocks);
    return DecodeTiles(count, in, blocks);
}

bool YarkonVideoDecoder::DecodeTiles(uint16_t count, ByteReader& in, UpdateBlocks_t& blocks)
{
    bool intact = true;
    for (; count > 0; --count) {
        const uint8_t column = in.u8();
        const uint8_t row = in.u8();
        const auto data = in.take(in.u16be());
        if (!in.ok())
            return false;
        if (!mFrame.contains(column * kTileSide, row * kTileSide, 1, 1))
            continue;
        AddChangedBlock(blocks, {column, row, kTileSide, kTileSide});
        // Every tile states its length, so a damaged one does not spoil those after it.
        intact &= HextileDecoder(column * kTileSide, row * kTileSide, data);
    }
    return intact;
}

bool YarkonVideoDecoder::HextileDecoder(int x, int y, std::span<const uint8_t> data)
{
    ByteReader in(data);
    const uint8_t encoding = in.u8();
    if (encoding & kRaw)
        return PaintRawTile(x, y, in.rest());

    const uint16_t background = encoding & kBackgroundSpecified ? in.u16le() : kBlack;
    uint16_t foreground = encoding & kForegroundSpecified ? in.u16le() : kBlack;
    int subrects = encoding & kAnySubrects ? in.u8() : 0;
    if (!in.ok())
        return false;

    AssignRectColour(x, y, kTileSide, kTileSide, background);
    for (; subrects > 0; --subrects) {
        if (encoding & kSubrectsColoured)
            foreground = in.u16le();
        const uint8_t position = in.u8();
        const uint8_t size = in.u8();
        if (!in.ok())
            return false;
        AssignRectColour(x + (position >> 4), y + (position & 0x0F), (size >> 4) + 1, (size & 0x0F) + 1,
                         foreground);
    }
    return true;
}

// A raw tile is always drawn whole; the pixels that it lacks are black.
bool YarkonVideoDecoder::PaintRawTile(int x, int y, std::span<const uint8_t> pixels)
{
    const size_t converted = ConvertVierwerPixelFormat(pixels, mTempBuff.bytes);
    ClearFrom(converted, mTempBuff.bytes);
    SetRect(x, y, mTempBuff);
    return converted == mTempBuff.bytes.size();
}

void YarkonVideoDecoder::AssignRectColour(int x, int y, int w, int h, uint16_t pixel)
{
    mFrame.clip(x, y, w, h).fill(PixelFromRgb555(pixel));
}

void YarkonVideoDecoder::SetRect(int x, int y, const Tile<kTileSide>& tile)
{
    mFrame.paint(x, y, tile);
}

size_t YarkonVideoDecoder::ConvertVierwerPixelFormat(std::span<const uint8_t> in, std::span<uint8_t> out)
{
    return ConvertRgb555(in, out);
}
