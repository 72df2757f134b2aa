// The cursor: its messages from the BMC, and Java's cursor buffer. That buffer holds five big-endian words
// (the quick-cursor mode, x, y, w, h) and then the cursor's pixels blended over the frame.
#include "Support/Bytes.h"
#include "Telmir/Common/Callbacks.h"
#include "Telmir/RFB/Messages.h"
#include "Telmir/RFB/RFBScreen.h"

#include <algorithm>
#include <mutex>
#include <new>

namespace {

constexpr uint32_t kShapeFollows = 1;
constexpr size_t kCursorHeaderSize = 5 * sizeof(uint32_t);

// The wire's sizes are unsigned, so a size that reads as negative is a huge one.
uint64_t PixelsOf(const ScreenReqInfo_t& rect)
{
    return uint64_t{static_cast<uint32_t>(rect.w)} * static_cast<uint32_t>(rect.h);
}

} // namespace

bool RFBScreen::_GetCursorPos()
{
    MessageWriter(*mProtocol, ClientMessage::CursorPositionRequest).Send();
    return true;
}

bool RFBScreen::ScreenCursorPosProc()
{
    ScreenReqInfo_t rect;
    for (int32_t* field : {&rect.x, &rect.y, &rect.w, &rect.h})
        *field = static_cast<int32_t>(mProtocol->StreamRead32());
    const bool hasShape = mProtocol->StreamRead32() == kShapeFollows;
    const auto type = static_cast<int32_t>(hasShape ? mProtocol->StreamRead32() : 0);
    CursorShape shape;
    const bool keptShape = hasShape && ReadCursorShape(rect, shape);

    std::unique_lock lock(mScreenLock);
    mCursorRect = rect;
    if (hasShape) {
        mCursorType = type;
        mCursorValid = keptShape;
    }
    if (keptShape)
        std::copy_n(shape.begin(), PixelsOf(rect), mCursorShape.begin());
    const bool quick = mQcMode == kQuickCursor;
    lock.unlock();

    if (quick) {
        _GetCursorPos();
        _GetQuickCursor();
    }
    return true;
}

// False for a shape that is too large, which is read and dropped.
bool RFBScreen::ReadCursorShape(const ScreenReqInfo_t& rect, CursorShape& shape)
{
    const uint64_t pixels = PixelsOf(rect);
    if (pixels <= shape.size()) {
        mProtocol->StreamRead(
            {reinterpret_cast<uint8_t*>(shape.data()), static_cast<size_t>(pixels) * sizeof shape[0]});
        return true;
    }
    _DbgPrint(2, "A cursor shape of %u x %u pixels is too large and is dropped",
              static_cast<unsigned>(rect.w), static_cast<unsigned>(rect.h));
    for (size_t i = 0; i < sizeof shape[0]; ++i) // The count of bytes may not fit 64 bits.
        mProtocol->StreamReadSkip(pixels);
    return false;
}

uint8_t* RFBScreen::GetFrontGround()
{
    _DbgPrint(7, "GetFrontGround() - gets cursor position.");
    if (!mCursorBuff.data())
        _DbgPrint(1, "FrontGround == NULL");
    if (!mFrameBuff.data())
        _DbgPrint(1, "FrameBuffer == NULL");

    const std::lock_guard lock(mScreenLock);
    const size_t pixels = CursorPixelsToShow();
    if (pixels == 0) {
        ClearCursorHeader();
        return nullptr;
    }
    WriteCursorHeader();
    if (mQcMode != 0)
        BlendCursor(pixels);
    return mCursorBuff.data();
}

uint32_t RFBScreen::QuickCursorMode()
{
    const std::lock_guard lock(mScreenLock);
    return mQcMode;
}

// 0 when there is no cursor to show. A message without a shape can give the cursor any size.
size_t RFBScreen::CursorPixelsToShow() const
{
    const uint64_t pixels = PixelsOf(mCursorRect);
    const bool fits =
        pixels <= kMaxCursorPixels && kCursorHeaderSize + pixels * kBytesPerPixel <= mCursorBuff.size();
    return mFrameBuff.data() && mCursorValid && fits ? static_cast<size_t>(pixels) : 0;
}

// A width of 0 tells Java that no cursor is shown, and so that the video loop's cycle has run to its end.
void RFBScreen::ClearCursorHeader()
{
    const size_t words = std::min(mCursorBuff.size(), kCursorHeaderSize) / sizeof(uint32_t);
    std::fill_n(mCursorBuff.begin(), words * sizeof(uint32_t), 0);
}

void RFBScreen::WriteCursorHeader()
{
    ByteWriter out(mCursorBuff);
    out.u32be(mQcMode);
    for (const int32_t field : {mCursorRect.x, mCursorRect.y, mCursorRect.w, mCursorRect.h})
        out.u32be(static_cast<uint32_t>(field));
}

void RFBScreen::BlendCursor(size_t pixels)
{
    const size_t size = pixels * kBytesPerPixel;
    if (mCursorBack.size() != size) {
        if (!mCursorBack.empty())
            _DbgPrint(7, "Change mCursorBack size. Old: %d, New: %d", static_cast<int>(mCursorBack.size()),
                      static_cast<int>(size));
        try {
            mCursorBack.assign(size, 0);
        } catch (const std::bad_alloc&) {
            _DbgPrint(2, "!!!! mCursorBack is NULL");
            return;
        }
    }

    // A cursor that hangs over the edge is blended over what was under it last.
    _ScreenGetRect(mCursorRect, mCursorBack);
    if (mBmc.decoder) // The cursor is the BMC's.
        mBmc.decoder->MixedCursor({.x = mCursorRect.x,
                                   .y = mCursorRect.y,
                                   .w = mCursorRect.w,
                                   .h = mCursorRect.h,
                                   .type = mCursorType,
                                   .shape = std::span(mCursorShape).first(pixels),
                                   .background = mCursorBack,
                                   .destination = mCursorBuff.subspan(kCursorHeaderSize, size)});
}
