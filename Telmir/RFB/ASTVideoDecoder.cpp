// Adapts the screen's update header to the AST stream decoder, and blends the cursor.
#include "Telmir/RFB/ASTVideoDecoder.h"

#include "Support/SafeC.h"
#include "Telmir/Common/DbgPrint.h"
#include "Telmir/Common/FrameView.h"
#include "Telmir/RFB/AST/ast2100.h"

#include <algorithm>
#include <utility>

namespace {

// The low twelve bits of a cursor shape's entry are red, green and blue. The top four are either
// these flags or an alpha value.
constexpr int32_t kMaskCursor = 0;
constexpr uint16_t kShowsBackground = 0x8000;
constexpr uint16_t kInvertsBackground = 0x4000;
constexpr int kAlphaShift = 12;
constexpr int kOpaque = 15;

// Channels 0 to 2 are blue, green and red, in an entry as in a pixel after its first byte.
constexpr size_t kChannels = 3;

int ColourOf(uint16_t entry, size_t channel)
{
    return (entry >> 4 * channel & 0xF) << 4;
}

int Masked(uint16_t entry, int colour, int background)
{
    if (!(entry & kShowsBackground))
        return colour;
    return entry & kInvertsBackground ? 255 - background : background;
}

int Blended(uint16_t entry, int colour, int background)
{
    const int alpha = entry >> kAlphaShift;
    return (background * (kOpaque - alpha) + colour * alpha) / kOpaque;
}

size_t PixelsOf(const CursorInfo& cursor)
{
    if (cursor.w <= 0 || cursor.h <= 0)
        return 0;
    const size_t held = std::min({cursor.shape.size(), cursor.background.size() / kBytesPerPixel,
                                  cursor.destination.size() / kBytesPerPixel});
    return static_cast<size_t>(std::min<int64_t>(int64_t{cursor.w} * cursor.h, held));
}

} // namespace

ASTVideoDecoder::ASTVideoDecoder(DecodeInfo info, std::span<uint8_t> data, std::span<uint8_t> frame,
                                 Memory memory)
    : RMDecoder(info), mDataBuff(data), mFrameBuff(frame),
      mOwnSelectors(memory == Memory::Own ? std::make_unique<ValidSelectors>() : nullptr)
{
}

ASTVideoDecoder::~ASTVideoDecoder()
{
    _DbgPrint(1, "Destruct ASTVideoDecoder");
}

bool ASTVideoDecoder::Decode(UpdateBlocks_t& blocks)
{
    if (!AstDecoderPtr && mDecodeInfo.id == DECODER_AST_UNSUPPORTED) {
        _DbgPrint(3, "Decoder ID : 0x58 is not supported");
        return false;
    }
    if (!AstDecoderPtr && mDecodeInfo.id == DECODER_AST2100)
        AstDecoderPtr =
            mOwnSelectors ? std::make_unique<ast2100>(mDataBuff, mFrameBuff, BestVectorForm(), *mOwnSelectors)
                          : std::make_unique<ast2100>(mDataBuff, mFrameBuff);
    if (!AstDecoderPtr) {
        _DbgPrint(1, "No AstDecoderPtr found\n");
        return false;
    }

    FillParameters();
    const bool decoded = AstDecoderPtr->decode(mParameters, blocks) != 0;
    mDecodeInfo.level = mParameters.lumaSelector;
    mDecodeInfo.qc_mode = mParameters.mode;
    return decoded;
}

bool ASTVideoDecoder::MixedCursor(CursorInfo cursor)
{
    const auto mix = cursor.type == kMaskCursor ? Masked : Blended;
    const size_t pixels = PixelsOf(cursor);
    for (size_t pixel = 0; pixel < pixels; ++pixel) {
        const uint16_t entry = cursor.shape[pixel];
        for (size_t channel = 0; channel < kChannels; ++channel) {
            const size_t at = pixel * kBytesPerPixel + 1 + channel;
            cursor.destination[at] =
                static_cast<uint8_t>(mix(entry, ColourOf(entry, channel), cursor.background[at]));
        }
    }
    return true;
}

int ASTVideoDecoder::RowPixels(int screenWidth) const
{
    return AstDecoderPtr ? AstDecoderPtr->RoundedUp(screenWidth) : screenWidth;
}

std::optional<Preamble> ASTVideoDecoder::PreambleFor(int, int) const
{
    auto frames = AstDecoderPtr ? AstDecoderPtr->Preamble() : std::nullopt;
    if (!frames)
        return std::nullopt;
    return Preamble{DECODER_AST2100, std::move(*frames)};
}

void ASTVideoDecoder::FillParameters()
{
    mParameters.id = mDecodeInfo.id;
    mParameters.x = mDecodeInfo.x;
    mParameters.y = mDecodeInfo.y;
    mParameters.w = mDecodeInfo.w;
    mParameters.h = mDecodeInfo.h;
    mParameters.dataLength = static_cast<int32_t>(Received(mDataBuff).size());
    mParameters.cryptType = mDecodeInfo.crypt_type;
    safec_memcpy_s(mParameters.key, sizeof mParameters.key, mDecodeInfo.crypt_str,
                   sizeof mDecodeInfo.crypt_str);
}
