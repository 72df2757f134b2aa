// The test of whether a frame fits its buffer, and the copies in and out of a view.
#include "Telmir/Common/FrameView.h"

#include "Telmir/Common/DbgPrint.h"

#include <cstring>

std::optional<FrameView> FrameView::Of(std::span<uint8_t> buffer, int width, int height)
{
    if (width < 0 || height < 0)
        return std::nullopt;
    if (width == 0 || height == 0)
        return FrameView(buffer.data(), 0, width, height);
    const uint64_t stride = static_cast<uint64_t>(width) * kBytesPerPixel;
    if (static_cast<uint64_t>(height) > buffer.size() / stride)
        return std::nullopt;
    return FrameView(buffer.data(), static_cast<size_t>(stride), width, height);
}

std::optional<FrameView> FrameView::ForUpdate(std::span<uint8_t> buffer, int width, int height, int spareRows)
{
    std::optional<FrameView> frame = Of(buffer, width, height);
    if (!frame) {
        _DbgPrint(2, "A frame of %d x %d pixels does not fit the frame buffer of %lu bytes", width, height,
                  static_cast<unsigned long>(buffer.size()));
        return std::nullopt;
    }
    if (!frame->empty()) {
        const size_t wanted = static_cast<size_t>(height + spareRows);
        frame->mHeight = static_cast<int>(std::min(wanted, buffer.size() / frame->mStride));
    }
    return frame;
}

void FrameView::copyTo(std::span<uint8_t> packed) const
{
    for (int y = 0; !empty() && y < mHeight && packed.size() >= rowBytes(); ++y) {
        std::memcpy(packed.data(), row(y).data(), rowBytes());
        packed = packed.subspan(rowBytes());
    }
}

void FrameView::copyFrom(std::span<const uint8_t> packed) const
{
    for (int y = 0; !empty() && y < mHeight && packed.size() >= rowBytes(); ++y) {
        std::memcpy(row(y).data(), packed.data(), rowBytes());
        packed = packed.subspan(rowBytes());
    }
}
