// A Hermon update is a header of ten bytes and then either the pixels of the frame, in raster
// order, or a list of tiles.
#include "Telmir/RFB/HermonVideoDecoder.h"

#include "Support/Bytes.h"
#include "Telmir/Common/ChangedBlocks.h"
#include "Telmir/Common/DbgPrint.h"
#include "Telmir/RFB/PixelFormats.h"

#include <algorithm>

namespace {

constexpr uint32_t kHeaderBytes = 10;
constexpr uint8_t kWholeFrame = 1; // Any other frame type is a list of tiles.
constexpr uint8_t kRgb555 = 0;     // Any other pixel format is BGR222.
constexpr size_t kUnusedTileBytes = 4;

// The engine captures no more than this, whatever size the screen has.
constexpr int kMaxRowPixels = 1280;
constexpr size_t kMaxFramePixels = kMaxRowPixels * 1024;

size_t SourceBytesPerPixel(uint8_t format)
{
    return format == kRgb555 ? 2 : 1;
}

} // namespace

HermonVideoDecoder::HermonVideoDecoder(DecodeInfo info, std::span<uint8_t> data, std::span<uint8_t> frame)
    : RMDecoder(info), mDataBuff(data), mFrameBuff(frame)
{
}

HermonVideoDecoder::~HermonVideoDecoder()
{
    _DbgPrint(1, "Destruct HermonVideoDecoder\n");
}

int HermonVideoDecoder::RowPixels(int screenWidth) const
{
    return std::min(screenWidth, kMaxRowPixels);
}

bool HermonVideoDecoder::Decode(UpdateBlocks_t& blocks)
{
    ThrowIfSessionRefused();
    const auto frame = FrameView::ForUpdate(mFrameBuff, RowPixels(mDecodeInfo.w), mDecodeInfo.h);
    if (!frame)
        return false;
    mFrame = *frame;

    ByteReader in(Received(mDataBuff));
    const uint8_t type = in.u8();
    const uint8_t format = in.u8();
    const uint32_t tiles = in.u32be();
    const uint32_t length = in.u32be();
    if (!in.ok())
        return false;

    if (type != kWholeFrame)
        return length == kHeaderBytes || DecodeTiles(format, tiles, in, blocks);
    if (length < kHeaderBytes)
        return false;
    MarkWholeScreenChanged(blocks);
    return DecodeWholeFrame(format, in.rest(), length - kHeaderBytes);
}

bool HermonVideoDecoder::DecodeWholeFrame(uint8_t format, std::span<const uint8_t> received,
                                          size_t payloadLen)
{
    const size_t limit = kMaxFramePixels * SourceBytesPerPixel(format);
    const auto pixels = received.first(std::min({received.size(), payloadLen, limit}));
    ConvertVierwerPixelFormat(format, pixels, mFrame.bytes());
    return pixels.size() == payloadLen;
}

bool HermonVideoDecoder::DecodeTiles(uint8_t format, uint32_t count, ByteReader& in, UpdateBlocks_t& blocks)
{
    Tile<kTileSide> tile;
    for (; count > 0; --count) {
        in.skip(kUnusedTileBytes);
        const uint8_t row = in.u8();
        const uint8_t column = in.u8();
        const auto pixels = in.take(kTileSide * kTileSide * SourceBytesPerPixel(format));
        if (!in.ok())
            return false;
        ConvertVierwerPixelFormat(format, pixels, tile.bytes);
        if (SetRect(row, column, tile))
            AddChangedBlock(blocks, {column, row, kTileSide, kTileSide});
    }
    return true;
}

void HermonVideoDecoder::ConvertVierwerPixelFormat(uint8_t format, std::span<const uint8_t> in,
                                                   std::span<uint8_t> out)
{
    if (format == kRgb555)
        ConvertRgb555(in, out);
    else
        ConvertBgr222(in, out);
}

bool HermonVideoDecoder::SetRect(uint8_t row, uint8_t column, const Tile<kTileSide>& tile)
{
    return mFrame.paint(column * kTileSide, row * kTileSide, tile);
}
