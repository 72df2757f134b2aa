// What ImageFile does alike on both platforms: owning the handle and finishing short transfers.
#include "Platform/ImageFile.h"

#include <utility>

ImageFile::ImageFile(ImageFile&& other) noexcept
    : mHandle(std::exchange(other.mHandle, kClosed)), mAccess(other.mAccess)
{
}

ImageFile& ImageFile::operator=(ImageFile&& other) noexcept
{
    if (this != &other) {
        Close();
        mHandle = std::exchange(other.mHandle, kClosed);
        mAccess = other.mAccess;
    }
    return *this;
}

std::optional<std::size_t> ImageFile::ReadUpTo(std::uint64_t offset, std::span<std::uint8_t> into) const
{
    std::size_t done = 0;
    while (done < into.size()) {
        const auto count = ReadOnce(offset + done, into.subspan(done));
        if (!count)
            return std::nullopt;
        if (*count == 0)
            break;
        done += *count;
    }
    return done;
}

bool ImageFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) const
{
    return ReadUpTo(offset, into) == into.size();
}

bool ImageFile::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> data) const
{
    std::size_t done = 0;
    while (done < data.size()) {
        const std::size_t count = WriteOnce(offset + done, data.subspan(done)).value_or(0);
        if (count == 0)
            return false;
        done += count;
    }
    return true;
}

void ImageFile::Close()
{
    if (isOpen())
        Release(std::exchange(mHandle, kClosed));
}
