// One command to a client drive and how it ended, and what each platform provides to reach a drive.
#pragma once

#include "Core/Storage/Scsi.h"
#include "Support/Bytes.h"

#include <optional>

struct DriveRequest {
    ByteSpan commandBlock;
    MutableByteSpan data;
    bool dataIn = false;

    uint8_t opcode() const { return commandBlock.front(); }
    bool sendsData() const { return !dataIn && !data.empty(); }
};

// The SCSI status bytes that a pass-through has to tell apart.
enum : uint8_t {
    SCSI_STATUS_GOOD = 0x00,
    SCSI_STATUS_CHECK_CONDITION = 0x02,
    SCSI_STATUS_CONDITION_MET = 0x04
};

// The bit of byte 1 of the INQUIRY data.
constexpr uint8_t kRemovableMedium = 0x80;

// The sense of a failure for which the drive gave none: aborted command, communication failure.
inline constexpr Sense kDriveUnreachable{0x0B, 0x08, 0x00};

struct DriveReply {
    enum class Outcome {
        Passed,
        Failed,
        Refused, // The client's system would not hand this command to the drive.
    };

    Outcome outcome = Outcome::Passed;
    size_t length = 0; // The bytes that were moved.
    Sense sense;
    std::optional<std::array<uint8_t, ab_ReqSense_success.size()>> ownSenseData; // Only in fixed format.

    bool passed() const { return outcome == Outcome::Passed; }

    // The drive ended the command with this status, and with sense data in either format or none.
    static DriveReply Completed(uint8_t status, ByteSpan senseData, size_t length);
    static DriveReply Failure(Sense sense) { return {Outcome::Failed, 0, sense}; }
    static DriveReply Refusal(Sense sense) { return {Outcome::Refused, 0, sense}; }
};

// The platform's calls on the device's open drive. Each sets ErrorHandleState when it finds the drive gone.
DriveReply PhyStorCMD_API(int dev, const DriveRequest& request);
Sense PhyStorReadAt(int dev, uint64_t offset, MutableByteSpan data);
Sense PhyStorWriteAt(int dev, uint64_t offset, ByteSpan data);

// What block I/O can reach: the partition or the volume where one was opened, else the disk.
std::optional<DriveCapacity> PhyStorMeasure(int dev);
