// The answers and checks that the executors of all sources share.
#include "Core/Storage/Scsi.h"

#include "Support/Bytes.h"

namespace {

uint32_t BlockCountOf(const VM_Info& device)
{
    const auto& cdb = device.CBWCB;
    switch (OpcodeOf(device)) {
    case SCSI_READ_12:
        return LoadBE32(&cdb[6]);
    case SCSI_READ_CD:
        return LoadBE32(&cdb[6]) >> 8;
    default:
        return LoadBE16(&cdb[7]);
    }
}

constexpr uint8_t kServiceActionMask = 0x1F; // Of byte 1, where an opcode has service actions

// A start, as opposed to a stop, an eject, a load or a change of the power condition.
bool IsPlainStart(const VM_Info& device)
{
    constexpr uint8_t kStart = 0x01;
    constexpr uint8_t kLoadOrEject = 0x02;
    constexpr uint8_t kPowerCondition = 0xF0;
    const uint8_t byte4 = device.CBWCB[4];
    return (byte4 & kStart) && !(byte4 & (kLoadOrEject | kPowerCondition));
}

bool IsServiceActionThatOnlyReads(const VM_Info& device)
{
    constexpr uint8_t kReadCapacity16 = 0x10;
    constexpr uint8_t kGetLbaStatus = 0x12;
    constexpr uint8_t kReportSupportedOperationCodes = 0x0C;
    constexpr uint8_t kReportSupportedTaskManagementFunctions = 0x0D;

    const uint8_t action = device.CBWCB[1] & kServiceActionMask;
    if (OpcodeOf(device) == SCSI_SERVICE_ACTION_IN_16)
        return action == kReadCapacity16 || action == kGetLbaStatus;
    return action == kReportSupportedOperationCodes || action == kReportSupportedTaskManagementFunctions;
}

// What the command sets of disks and of CD/DVD drives alike define to read, to report, or to bring the device
// to order: a plain start, the lock of its door.
bool LeavesAnyDeviceAsItIs(const VM_Info& device)
{
    switch (OpcodeOf(device)) {
    case SCSI_TEST_UNIT_READY:
    case SCSI_PREVENT_ALLOW_MEDIUM_REMOVAL:
    case SCSI_REQUEST_SENSE:
    case SCSI_INQUIRY:
    case SCSI_MODE_SENSE_6:
    case SCSI_MODE_SENSE_10:
    case SCSI_READ_FORMAT_CAPACITIES:
    case SCSI_READ_CAPACITY:
    case SCSI_READ_10:
    case SCSI_READ_12:
        return true;
    case SCSI_START_STOP_UNIT:
        return IsPlainStart(device);
    default:
        return false;
    }
}

// A verify, a pre-fetch and a flush of the cache bring a disk to order and ask for no data.
bool KeepsDiskInOrder(const VM_Info& device)
{
    switch (OpcodeOf(device)) {
    case SCSI_VERIFY_10:
    case SCSI_VERIFY_12:
    case SCSI_VERIFY_16:
    case SCSI_PRE_FETCH_10:
    case SCSI_PRE_FETCH_16:
    case SCSI_SYNCHRONIZE_CACHE_10:
    case SCSI_SYNCHRONIZE_CACHE_16:
        return true;
    default:
        return false;
    }
}

// A verify that is to compare the data that it is sent with the medium, not only to read its blocks.
bool AsksToCompare(const VM_Info& device)
{
    constexpr uint8_t kByteCheck = 0x06; // Of byte 1
    switch (OpcodeOf(device)) {
    case SCSI_VERIFY_10:
    case SCSI_VERIFY_12:
    case SCSI_VERIFY_16:
        return (device.CBWCB[1] & kByteCheck) != 0;
    default:
        return false;
    }
}

std::nullopt_t Refuse(VM_Info& device, Sense sense)
{
    Fail(device, sense);
    return std::nullopt;
}

} // namespace

bool LeavesMediumAsItIs(const VM_Info& device)
{
    return ShowsAsDisc(CurrentMediaType(device)) ? LeavesDiscAsItIs(device) : LeavesDiskAsItIs(device);
}

bool LeavesDiskAsItIs(const VM_Info& device)
{
    if (LeavesAnyDeviceAsItIs(device) || KeepsDiskInOrder(device))
        return true;
    switch (OpcodeOf(device)) {
    case SCSI_REPORT_LUNS:
    case SCSI_READ_6:
    case SCSI_READ_16:
        return true;
    case SCSI_SERVICE_ACTION_IN_16:
    case SCSI_MAINTENANCE_IN:
        return IsServiceActionThatOnlyReads(device);
    default:
        return false;
    }
}

bool AsksNothingOfADisk(const VM_Info& device)
{
    switch (OpcodeOf(device)) {
    case SCSI_TEST_UNIT_READY:
    case SCSI_PREVENT_ALLOW_MEDIUM_REMOVAL:
        return true;
    case SCSI_START_STOP_UNIT:
        return IsPlainStart(device);
    default:
        return KeepsDiskInOrder(device) && !AsksToCompare(device);
    }
}

void AnswerUnserved(VM_Info& device, Sense otherwise)
{
    if (AsksToCompare(device))
        return Fail(device, Sense::InvalidField);
    if (AsksNothingOfADisk(device))
        return Answer(device, 0);
    Fail(device, otherwise);
}

// A server needs these to find, identify and read a disc. SET CD SPEED changes no more than the rate of a
// read.
bool LeavesDiscAsItIs(const VM_Info& device)
{
    if (LeavesAnyDeviceAsItIs(device))
        return true;
    switch (OpcodeOf(device)) {
    case SCSI_READ_CD:
    case SCSI_READ_CD_MSF:
    case SCSI_READ_SUB_CHANNEL:
    case SCSI_READ_TOC:
    case SCSI_GET_CONFIGURATION:
    case SCSI_GET_EVENT_STATUS_NOTIFICATION:
    case SCSI_READ_DISC_INFORMATION:
    case SCSI_READ_TRACK_INFORMATION:
    case SCSI_READ_DISC_STRUCTURE:
    case SCSI_READ_BUFFER_CAPACITY:
    case SCSI_MECHANISM_STATUS:
    case SCSI_REPORT_KEY:
    case SCSI_GET_PERFORMANCE:
    case SCSI_SET_CD_SPEED:
        return true;
    default:
        return false;
    }
}

bool RefusedAsWriteProtected(VM_Info& device)
{
    if (!device.WriteProtect_flg || LeavesMediumAsItIs(device))
        return false;
    Fail(device, Sense::WriteProtected);
    return true;
}

void ShowWriteProtection(VM_Info& device)
{
    constexpr uint8_t kWriteProtectedBit = 0x80;
    constexpr size_t kModeSense6DeviceByte = 2; // Where the two mode parameter headers keep that bit.
    constexpr size_t kModeSense10DeviceByte = 3;

    // A CD/DVD drive's mode header has no such bit.
    if (!device.WriteProtect_flg || device.bCSWStatus != CSW_PASSED || ShowsAsDisc(CurrentMediaType(device)))
        return;
    if (OpcodeOf(device) == SCSI_MODE_SENSE_6)
        InBuffer(device)[kModeSense6DeviceByte] |= kWriteProtectedBit;
    if (OpcodeOf(device) == SCSI_MODE_SENSE_10)
        InBuffer(device)[kModeSense10DeviceByte] |= kWriteProtectedBit;
}

void AnswerBytes(VM_Info& device, std::span<const uint8_t> bytes, size_t limit)
{
    std::ranges::copy(bytes, InBuffer(device).begin());
    Answer(device, std::min(bytes.size(), limit));
}

bool AnswerVitalProductData(VM_Info& device, const InquiryData& identity)
{
    constexpr uint8_t kSupportedPages = 0x00;

    const auto& cdb = device.CBWCB;
    if (!(cdb[1] & kInquiryVitalProductData))
        return false;
    if (cdb[2] != kSupportedPages) {
        Fail(device, Sense::InvalidField);
        return true;
    }
    const std::array<uint8_t, 5> pages{
        identity[0],     // The device's type, as in the standard data
        kSupportedPages, // This page
        0x00,
        0x01,            // One byte follows
        kSupportedPages, // The pages there are: this one
    };
    // Servers that ask for pages know the allocation length as the 16 bits of bytes 3 and 4.
    AnswerBytes(device, pages, LoadBE16(&cdb[3]));
    return true;
}

void AnswerCapacity(VM_Info& device, uint32_t lastBlock, uint32_t blockLength)
{
    std::array<uint8_t, 8> capacity{};
    StoreBE32(&capacity[0], lastBlock);
    StoreBE32(&capacity[4], blockLength);
    AnswerBytes(device, capacity);
}

CapacityList FormattedCapacity(uint32_t blockCount, uint32_t blockLength)
{
    constexpr uint32_t kOneDescriptor = 8;
    constexpr uint32_t kFormattedMedium = 0x02;

    CapacityList list{};
    StoreBE32(&list[0], kOneDescriptor);
    StoreBE32(&list[4], blockCount);
    StoreBE32(&list[8], kFormattedMedium << 24 | blockLength);
    return list;
}

void AnswerStoredSense(VM_Info& device)
{
    if (device.SenseData[0] == 0)
        StoreSense(device, Sense::Good);
    AnswerBytes(device, std::span(device.SenseData).first(ab_ReqSense_success.size()));
    StoreSense(device, Sense::Good);
}

void AnswerRequestSense(VM_Info& device)
{
    const Sense sense = StoredSense(device);
    if (sense == Sense::BecomingReady)
        device.DiscModeSenseStatus |= kDriveBecomingReady;
    else if (sense == Sense::Good &&
             (device.DiscModeSenseStatus.fetch_and(~kDriveBecomingReady) & kDriveBecomingReady))
        StoreSense(device, Sense::MediumChanged);
    AnswerStoredSense(device);
}

std::optional<BlockTransfer> BeginBlockTransfer(VM_Info& device, bool dataIn, uint32_t blockLength,
                                                uint64_t blockCount)
{
    const uint64_t first = LoadBE32(&device.CBWCB[2]);
    const uint32_t count = BlockCountOf(device);
    const uint64_t length = uint64_t{count} * blockLength;
    const auto transferLength = static_cast<uint64_t>(device.dCBWDataTransferLength);

    // A wrapper without a data phase has no direction.
    if (length > transferLength || (transferLength != 0 && device.b_DataIn != dataIn))
        return Refuse(device, Sense::InvalidField);

    const std::span<uint8_t> buffer = dataIn ? InBuffer(device) : OutData(device);
    const BlockTransfer transfer{first, count, first * blockLength,
                                 buffer.first(static_cast<size_t>(length))};
    if (!transfer.fitsIn(blockCount))
        return Refuse(device, Sense::BlockOutOfRange);
    return transfer;
}

std::optional<BlockTransfer> BeginBlockRead(VM_Info& device, uint32_t blockLength, uint64_t blockCount)
{
    return BeginBlockTransfer(device, true, blockLength, blockCount);
}

std::optional<BlockTransfer> BeginBlockWrite(VM_Info& device, uint32_t blockLength, uint64_t blockCount)
{
    if (device.WriteProtect_flg)
        return Refuse(device, Sense::WriteProtected);
    return BeginBlockTransfer(device, false, blockLength, blockCount);
}
