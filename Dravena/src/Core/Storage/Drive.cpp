// Reads a drive's status and sense data, whichever pass-through brought them.
#include "Core/Storage/Drive.h"

namespace {

constexpr uint8_t kResponseCodeMask = 0x7E; // Without the valid bit and the bit of a deferred error.
constexpr uint8_t kFixedFormat = 0x70;
constexpr uint8_t kDescriptorFormat = 0x72;

} // namespace

DriveReply DriveReply::Completed(uint8_t status, ByteSpan senseData, size_t length)
{
    if (status == SCSI_STATUS_GOOD || status == SCSI_STATUS_CONDITION_MET)
        return {Outcome::Passed, length};

    decltype(ownSenseData)::value_type bytes{};
    std::copy_n(senseData.begin(), std::min(senseData.size(), bytes.size()), bytes.begin());

    // What a drive moved before it reported the error is good, as after a recovered error.
    switch (bytes[0] & kResponseCodeMask) {
    case kFixedFormat:
        return {Outcome::Failed, length,
                Sense{uint8_t(bytes[kSenseKeyOffset] & kSenseKeyMask), bytes[kSenseAscOffset],
                      bytes[kSenseAscqOffset]},
                bytes};
    case kDescriptorFormat:
        return {Outcome::Failed, length, Sense{uint8_t(bytes[1] & kSenseKeyMask), bytes[2], bytes[3]}};
    default:
        return Failure(kDriveUnreachable);
    }
}
