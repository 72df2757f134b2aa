// A Hermon update is a header of ten bytes and then either the pixels of the frame, in raster
// order, or a list of tiles.
#include "Telmir/RFB/HermonVideoDecoder.h"

#include "Support/Bytes.h"
#include "Telmir/Common/ChangedBlocks.h"
#include "Telmir/Common/DbgPrint.h"
#include "Telmir/RFB/PixelFormats.h"

#include <algorithm>

namespace {

constexpr int64_t kHeaderBytes = 10;
constexpr uint8_t kWholeFrame = 1; // Any other frame type is a list of tiles.
constexpr uint8_t kRgb555 = 0;     // Any other pixel format is BGR222.
constexpr size_t kUnusedTileBytes = 4;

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
    mPayloadLen = in.u32be() - kHeaderBytes;
    if (!in.ok())
        return false;
    return type == kWholeFrame ? DecodeWholeFrame(format, in, blocks)
                               : DecodeTiles(format, tiles, in, blocks);
}

bool HermonVideoDecoder::DecodeWholeFrame(uint8_t format, ByteReader& in, UpdateBlocks_t& blocks)
{
    if (mPayloadLen < 0)
        return false;
    mConvertedLen = static_cast<uint64_t>(mPayloadLen) * kBytesPerPixel / SourceBytesPerPixel(format);

    const auto pixels = in.takeUpTo(static_cast<size_t>(mPayloadLen));
    const auto screen = mFrame.bytes();
    ConvertVierwerPixelFormat(format, pixels, screen.first(std::min(screen.size(), mTempSize)));
    MarkWholeScreenChanged(blocks);
    return std::ssize(pixels) == mPayloadLen && mConvertedLen <= mTempSize;
}

bool HermonVideoDecoder::DecodeTiles(uint8_t format, uint32_t count, ByteReader& in, UpdateBlocks_t& blocks)
{
    if (mPayloadLen == 0)
        return true;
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
