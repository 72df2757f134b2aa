// What the executors of all sources share: operation codes, fixed answers, REQUEST SENSE, and the checks that
// come before any block is moved.
#pragma once

#include "Core/lib_VirtualStorage/Command.h"
#include "Support/Bytes.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

enum : uint8_t {
    SCSI_TEST_UNIT_READY = 0x00,
    SCSI_REZERO_UNIT = 0x01,
    SCSI_REQUEST_SENSE = 0x03,
    SCSI_FORMAT_UNIT = 0x04,
    SCSI_READ_6 = 0x08,
    SCSI_INQUIRY = 0x12,
    SCSI_MODE_SENSE_6 = 0x1A,
    SCSI_START_STOP_UNIT = 0x1B,
    SCSI_PREVENT_ALLOW_MEDIUM_REMOVAL = 0x1E,
    SCSI_READ_FORMAT_CAPACITIES = 0x23,
    SCSI_READ_CAPACITY = 0x25,
    SCSI_READ_10 = 0x28,
    SCSI_WRITE_10 = 0x2A,
    SCSI_VERIFY_10 = 0x2F,
    SCSI_PRE_FETCH_10 = 0x34,
    SCSI_SYNCHRONIZE_CACHE_10 = 0x35,
    SCSI_READ_BUFFER = 0x3C,
    SCSI_READ_SUB_CHANNEL = 0x42,
    SCSI_READ_TOC = 0x43,
    SCSI_GET_CONFIGURATION = 0x46,
    SCSI_GET_EVENT_STATUS_NOTIFICATION = 0x4A,
    SCSI_READ_DISC_INFORMATION = 0x51,
    SCSI_READ_TRACK_INFORMATION = 0x52,
    SCSI_MODE_SENSE_10 = 0x5A,
    SCSI_READ_BUFFER_CAPACITY = 0x5C,
    SCSI_READ_16 = 0x88,
    SCSI_VERIFY_16 = 0x8F,
    SCSI_PRE_FETCH_16 = 0x90,
    SCSI_SYNCHRONIZE_CACHE_16 = 0x91,
    SCSI_SERVICE_ACTION_IN_16 = 0x9E,
    SCSI_REPORT_LUNS = 0xA0,
    SCSI_MAINTENANCE_IN = 0xA3,
    SCSI_REPORT_KEY = 0xA4,
    SCSI_SET_READ_AHEAD = 0xA7,
    SCSI_READ_12 = 0xA8,
    SCSI_READ_MEDIA_SERIAL_NUMBER = 0xAB,
    SCSI_GET_PERFORMANCE = 0xAC,
    SCSI_READ_DISC_STRUCTURE = 0xAD,
    SCSI_READ_CD_MSF = 0xB9,
    SCSI_VERIFY_12 = 0xAF,
    SCSI_SET_STREAMING = 0xB6,
    SCSI_SET_CD_SPEED = 0xBB,
    SCSI_MECHANISM_STATUS = 0xBD,
    SCSI_READ_CD = 0xBE,
};

constexpr uint32_t kDiskBlockLength = 512;
constexpr uint32_t kDiscBlockLength = 2048;

// The bit of DiscModeSenseStatus that remembers a "becoming ready" until the drive has nothing more to
// report.
constexpr uint32_t kDriveBecomingReady = 1u << 0;

inline uint8_t OpcodeOf(const VM_Info& device)
{
    return device.CBWCB[0];
}

// Where command blocks of six, ten and twelve bytes keep their allocation length. INQUIRY is read by its low
// byte alone.
inline size_t AllocationLength6(const VM_Info& device)
{
    return device.CBWCB[4];
}

inline size_t AllocationLength10(const VM_Info& device)
{
    return LoadBE16(&device.CBWCB[7]);
}

inline size_t AllocationLength12(const VM_Info& device)
{
    return LoadBE16(&device.CBWCB[8]);
}

// Standard INQUIRY data: eight bytes that describe the device, then 28 characters of vendor, product and
// revision.
using InquiryData = std::array<uint8_t, 36>;

// The bit of INQUIRY's byte 1 that asks for a page of vital product data in place of the standard data.
constexpr uint8_t kInquiryVitalProductData = 0x01;

constexpr InquiryData MakeInquiry(const std::array<uint8_t, 8>& head, std::string_view vendor,
                                  std::string_view product, std::string_view revision)
{
    InquiryData data{};
    auto next = std::ranges::copy(head, data.begin()).out;
    for (const std::string_view text : {vendor, product, revision})
        next = std::ranges::copy(text, next).out;
    return data;
}

// Whether the command is one of those that the command sets of the device's type define to leave the medium
// and the device's settings as they are: it reads, it reports, or it only brings the device to order (a plain
// start, the lock of its door; for a disk also a flush of its cache, a verify). Every other opcode and
// service action, the vendor's among them, may write. An opcode means one thing to a disk and another to a
// CD/DVD drive: A3 asks a disk which commands it has, and sends a drive a key.
bool LeavesMediumAsItIs(const VM_Info& device);

// Whether the command only brings a disk to order: it leaves the medium as it is and asks for no data. A
// medium that is always in order passes it with nothing done. Any other command that an emulation does not
// serve fails, since to pass it without data would tell the server that there is nothing to report.
bool AsksNothingOfADisk(const VM_Info& device);

// How an emulation ends a command that it does not serve: what asks nothing passes with nothing done, a
// verify that would compare the data that it is sent fails on that field, as on a drive that cannot compare,
// and any other command fails with the given sense.
void AnswerUnserved(VM_Info& device, Sense otherwise);

// The same for commands that a disk is sent, and that a CD/DVD drive is sent.
bool LeavesDiskAsItIs(const VM_Info& device);
bool LeavesDiscAsItIs(const VM_Info& device);

// While WriteProtect_flg is set, the device is write-protected whatever its source: a command that does not
// leave its medium as it is fails as WriteProtected before any executor sees it, and a disk's MODE SENSE says
// so.
bool RefusedAsWriteProtected(VM_Info& device);
void ShowWriteProtection(VM_Info& device);

// The command passes with these bytes, or as many of them as the limit allows. All of them are put into
// InBuffer, so that the caller may still amend any field there.
void AnswerBytes(VM_Info& device, std::span<const uint8_t> bytes, size_t limit = kMaxInData);

// Answers an INQUIRY that asks for vital product data on behalf of a device with this identity, and gives
// false for one that asks for the standard data. The only page is the list of pages; any other fails as
// InvalidField.
bool AnswerVitalProductData(VM_Info& device, const InquiryData& identity);

// The answer to READ CAPACITY(10).
void AnswerCapacity(VM_Info& device, uint32_t lastBlock, uint32_t blockLength);

// The READ FORMAT CAPACITIES list of a formatted medium that has no other format to offer.
using CapacityList = std::array<uint8_t, 12>;
CapacityList FormattedCapacity(uint32_t blockCount, uint32_t blockLength);

// Answers REQUEST SENSE with the sense that the last command left, and forgets it.
void AnswerStoredSense(VM_Info& device);

// The same, except that the first "no sense" after a "becoming ready" is reported as a change of medium.
void AnswerRequestSense(VM_Info& device);

// The blocks that a READ(10), WRITE(10), READ(12) or READ CD moves, and the memory they go to or come from.
struct BlockTransfer {
    uint64_t first = 0;
    uint32_t count = 0;
    uint64_t offset = 0; // Of the first block, in bytes.
    std::span<uint8_t> data;

    bool fitsIn(uint64_t blockCount) const { return first + count <= blockCount; }
};

// The block count of a medium that finds out for itself where it ends.
constexpr uint64_t kUnknownBlockCount = UINT64_MAX;

// These fail the command and give nothing when the wrapper's direction or length does not suit the blocks,
// when the blocks are not all on the medium, or when a write meets WriteProtect_flg. Otherwise the caller
// moves the data and ends with Answer or Accept of data.size(), or with Fail.
std::optional<BlockTransfer> BeginBlockRead(VM_Info& device, uint32_t blockLength, uint64_t blockCount);
std::optional<BlockTransfer> BeginBlockWrite(VM_Info& device, uint32_t blockLength, uint64_t blockCount);

// The same for either direction, leaving write protection to the drive.
std::optional<BlockTransfer> BeginBlockTransfer(VM_Info& device, bool dataIn, uint32_t blockLength,
                                                uint64_t blockCount);
