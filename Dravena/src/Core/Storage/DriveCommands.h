// The steps that the executors of physical drives are made of, on both platforms. Each keeps the contract of
// Command.h.
#pragma once

#include "Core/Storage/Drive.h"

// All that the 32 bits of a ten-byte command can address.
constexpr uint64_t kAddressableBlocks = uint64_t{1} << 32;

using PassThroughFn = DriveReply (*)(int dev, const DriveRequest& request);

// Forgets what an earlier mount learnt about its drive.
void PhyStorForgetDrive(VM_Info& device);

// The command block of the current command, as long as a drive wants it.
ByteSpan PhyStorCommandBlock(const VM_Info& device);

// Ends the current command as the drive ended it.
void PhyStorRelay(VM_Info& device, const DriveReply& reply);

// Hands the command to the drive. REQUEST SENSE is answered here, since the system has already fetched the
// sense.
void PhyStorPassThrough(int dev, PassThroughFn passThrough);

// The same through the platform's SCSI pass-through, in spite of its name on Windows too.
void Linux_PhyStorDevCMDExecute_Default(int dev);

// READ(10) or WRITE(10) by plain reads and writes, and the READ CAPACITY that goes with them.
void PhyStorBlockIO(int dev);
void PhyStorBlockIOCapacity(int dev, PassThroughFn passThrough);

// The WRITE(10) half, for a medium whose size is known.
void PhyStorWriteBlocks(int dev, DriveCapacity capacity);

// Answers INQUIRY with as much of the identity as the allocation length allows.
enum class InquiryStrings { Fixed, OEM };
void PhyStorAnswerInquiry(int dev, const InquiryData& identity, InquiryStrings strings);

// A floppy drive presented as a floppy drive, and as a removable disk.
void PhyStorSimToFloppy(int dev);
void PhyStorSimToFlash(int dev, InquiryStrings strings);
