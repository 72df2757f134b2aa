// The decoder factory and what all decoders have in common.
#include "Telmir/Base/RMDecoder.h"

#include "Telmir/Common/DbgPrint.h"
#include "Telmir/Common/ErrMsg.h"
#include "Telmir/RFB/ASTVideoDecoder.h"
#include "Telmir/RFB/HermonVideoDecoder.h"
#include "Telmir/RFB/Pilot3VideoDecoder.h"
#include "Telmir/RFB/YarkonVideoDecoder.h"

#include <algorithm>
#include <memory>

RMDecoder* RMDecoder::gDecoderHandle = nullptr;

std::unique_ptr<RMDecoder> RMDecoder::Make(DecodeInfo info, std::span<uint8_t> data, std::span<uint8_t> frame,
                                           Memory memory)
{
    switch (info.id) {
    case DECODER_AST2100:
    case DECODER_AST_UNSUPPORTED:
        return std::make_unique<ASTVideoDecoder>(info, data, frame, memory);
    case DECODER_HERMON:
        return std::make_unique<HermonVideoDecoder>(info, data, frame);
    case DECODER_YARKON:
        return std::make_unique<YarkonVideoDecoder>(info, data, frame);
    case DECODER_PILOT3:
        return std::make_unique<Pilot3VideoDecoder>(info, data, frame);
    default:
        return nullptr;
    }
}

std::unique_ptr<RMDecoder> RMDecoder::MakeDecoder(DecodeInfo info, std::span<uint8_t> data,
                                                  std::span<uint8_t> frame)
{
    return Make(info, data, frame, Memory::Own);
}

RMDecoder* RMDecoder::GetDecoder(DecodeInfo info, std::span<uint8_t> data, std::span<uint8_t> frame)
{
    if (!gDecoderHandle)
        gDecoderHandle = Make(info, data, frame, Memory::Process).release();
    return gDecoderHandle;
}

RMDecoder::~RMDecoder()
{
    _DbgPrint(1, "Destruct RMDecoder");
    if (gDecoderHandle == this)
        gDecoderHandle = nullptr;
}

bool RMDecoder::MixedCursor(CursorInfo)
{
    return false;
}

int RMDecoder::RowPixels(int screenWidth) const
{
    return screenWidth;
}

std::span<uint8_t> RMDecoder::Received(std::span<uint8_t> data) const
{
    return data.first(std::min<size_t>(mDecodeInfo.data_len, data.size()));
}

void RMDecoder::ThrowIfSessionRefused() const
{
    if (mDecodeInfo.w == 1 && mDecodeInfo.h == 1)
        throw ErrMsg(ErrMsg::kMultiSession, "Not Support Multi-Session!\n");
}
