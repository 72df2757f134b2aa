// An ISO image seen as a disc. It is measured anew for each command that asks, so it follows a file that
// changes.
#pragma once

#include "Core/Storage/Scsi.h"
#include "Support/Bytes.h"

// The volume space size of the primary volume descriptor, in blocks; nothing when it cannot be read.
inline std::optional<uint32_t> ReadVolumeSpaceSize(const ImageFile& image)
{
    constexpr uint64_t kFieldOffset = 16 * kDiscBlockLength + 80;

    std::array<uint8_t, 4> field{};
    if (!image.ReadAt(kFieldOffset, field))
        return std::nullopt;
    return LoadLE32(field.data());
}

class Disc {
public:
    explicit Disc(const ImageFile& image) : mImage(image), mLength(image.Size().value_or(0)) {}

    // An image without one whole block is an empty drive.
    bool isPresent() const { return trackSize() != 0; }

    // The whole blocks of the file.
    uint32_t trackSize() const
    {
        return static_cast<uint32_t>(std::min<uint64_t>(mLength / kDiscBlockLength, UINT32_MAX));
    }

    // The blocks that can be read, of which the last may be short.
    uint64_t readableBlocks() const { return (mLength + kDiscBlockLength - 1) / kDiscBlockLength; }

    // The size that the volume claims. An image that claims none, as one with only UDF on it, is as large as
    // its file.
    uint32_t VolumeSpaceSize() const
    {
        const uint32_t claimed = ReadVolumeSpaceSize(mImage).value_or(0);
        return claimed != 0 ? claimed : trackSize();
    }

private:
    const ImageFile& mImage;
    uint64_t mLength;
};
