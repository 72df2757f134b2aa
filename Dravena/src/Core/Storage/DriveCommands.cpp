// Pass-through, block I/O and the fixed answers of physical drives.
#include "Core/Storage/DriveCommands.h"

#include "Core/Storage/Floppy.h"
#include "Core/lib_VirtualStorage/Policy.h"

namespace {

constexpr size_t kShortestCommandBlock = 6;

constexpr std::array<uint8_t, 20> kFlashFormatCapacities{
    0x00, 0x00, 0x00, 0x10,                         // list length
    0x00, 0x00, 0x0B, 0x40, 0x02, 0x00, 0x02, 0x00, // formatted: 2880 blocks of 512 bytes
    0x00, 0x00, 0x0B, 0x40, 0x00, 0x00, 0x02, 0x00, // formattable: the same
};

// A drive handed a read or write that its data phase cannot carry would hang, or write what it was never
// sent. Only the drive knows its end, and its blocks are at least as long as those assumed here.
bool FitsItsTransfer(VM_Info& device)
{
    const uint8_t opcode = OpcodeOf(device);
    if (opcode != SCSI_READ_10 && opcode != SCSI_WRITE_10)
        return true;
    const uint32_t blockLength = IsCdromDrive(CurrentMediaType(device)) ? kDiscBlockLength : kDiskBlockLength;
    return BeginBlockTransfer(device, opcode == SCSI_READ_10, blockLength, kUnknownBlockCount).has_value();
}

DriveRequest CurrentRequest(VM_Info& device)
{
    if (!device.b_DataIn && device.dCBWDataTransferLength != 0)
        return {PhyStorCommandBlock(device), OutData(device), false};

    // Not every driver reports what it left unfilled, and no earlier answer may go out in its place.
    const MutableByteSpan room = InBuffer(device).first(static_cast<size_t>(device.dCBWDataTransferLength));
    std::ranges::fill(room, 0);
    return {PhyStorCommandBlock(device), room, device.b_DataIn};
}

// Measuring may move the drive's heads, so it is done once and again whenever the server asks.
std::optional<DriveCapacity> CapacityOf(int dev)
{
    VM_Info& device = DeviceOf(dev);
    if (device.Capacity)
        return device.Capacity;
    device.Capacity = PhyStorMeasure(dev);
    if (IsFloppyDrive(CurrentMediaType(device))) {
        const auto measured = device.Capacity.value_or(DriveCapacity{kDiskBlockLength, kFloppyBlocks});
        device.Capacity = {kDiskBlockLength, measured.blocks * measured.blockLength / kDiskBlockLength};
    }
    return device.Capacity;
}

void AnswerMeasuredCapacity(int dev, uint64_t mostBlocks)
{
    VM_Info& device = DeviceOf(dev);
    device.Capacity.reset();
    const auto capacity = CapacityOf(dev);
    if (!capacity)
        return Fail(device, Sense::NoMedium);
    const auto lastBlock = static_cast<uint32_t>(std::min(capacity->blocks, mostBlocks) - 1);
    AnswerCapacity(device, lastBlock, capacity->blockLength);
}

void ReadBlocks(int dev, DriveCapacity capacity)
{
    VM_Info& device = DeviceOf(dev);
    const auto blocks = BeginBlockRead(device, capacity.blockLength, capacity.blocks);
    if (!blocks)
        return;
    if (const Sense sense = PhyStorReadAt(dev, blocks->offset, blocks->data); sense != Sense::Good)
        return Fail(device, sense);
    Answer(device, blocks->data.size());
}

void AnswerIdentity(int dev, InquiryData identity, InquiryStrings strings, size_t limit)
{
    if (AnswerVitalProductData(DeviceOf(dev), identity))
        return;
    if (strings == InquiryStrings::OEM)
        ReplaceOEMStringAPI(dev, kOEMStringsSet, identity.data());
    AnswerBytes(DeviceOf(dev), identity, limit);
}

} // namespace

void PhyStorForgetDrive(VM_Info& device)
{
    device.Capacity.reset();
    device.DiscModeSenseStatus = 0;
}

ByteSpan PhyStorCommandBlock(const VM_Info& device)
{
    return ByteSpan(device.CBWCB).first(std::max<size_t>(device.bCBWCBLength, kShortestCommandBlock));
}

void PhyStorRelay(VM_Info& device, const DriveReply& reply)
{
    if (reply.passed())
        return device.b_DataIn ? Answer(device, reply.length) : Accept(device, reply.length);
    Fail(device, reply.sense);
    if (reply.ownSenseData)
        std::ranges::copy(*reply.ownSenseData, device.SenseData.begin());
    (device.b_DataIn ? device.DataInLen : device.DataOutLen) = static_cast<int32_t>(reply.length);
}

void PhyStorPassThrough(int dev, PassThroughFn passThrough)
{
    VM_Info& device = DeviceOf(dev);
    if (OpcodeOf(device) == SCSI_REQUEST_SENSE)
        return AnswerRequestSense(device);
    if (FitsItsTransfer(device))
        PhyStorRelay(device, passThrough(dev, CurrentRequest(device)));
}

void Linux_PhyStorDevCMDExecute_Default(int dev)
{
    PhyStorPassThrough(dev, PhyStorCMD_API);
}

void PhyStorBlockIO(int dev)
{
    VM_Info& device = DeviceOf(dev);
    const auto capacity = CapacityOf(dev);
    if (!capacity)
        return Fail(device, Sense::NoMedium);
    if (OpcodeOf(device) == SCSI_READ_10)
        return ReadBlocks(dev, *capacity);
    PhyStorWriteBlocks(dev, *capacity);
}

// The drive says whether it is ready. It knows nothing of partitions, so the figures are the system's.
void PhyStorBlockIOCapacity(int dev, PassThroughFn passThrough)
{
    VM_Info& device = DeviceOf(dev);
    const DriveReply reply = passThrough(dev, CurrentRequest(device));
    if (reply.outcome == DriveReply::Outcome::Failed)
        return PhyStorRelay(device, reply);
    AnswerMeasuredCapacity(dev, kAddressableBlocks);
}

void PhyStorWriteBlocks(int dev, DriveCapacity capacity)
{
    VM_Info& device = DeviceOf(dev);
    const auto blocks = BeginBlockWrite(device, capacity.blockLength, capacity.blocks);
    if (!blocks)
        return;
    if (const Sense sense = PhyStorWriteAt(dev, blocks->offset, blocks->data); sense != Sense::Good)
        return Fail(device, sense);
    Accept(device, blocks->data.size());
}

void PhyStorAnswerInquiry(int dev, const InquiryData& identity, InquiryStrings strings)
{
    AnswerIdentity(dev, identity, strings, AllocationLength6(DeviceOf(dev)));
}

void PhyStorSimToFloppy(int dev)
{
    VM_Info& device = DeviceOf(dev);
    switch (OpcodeOf(device)) {
    case SCSI_READ_10:
    case SCSI_WRITE_10:
        return PhyStorBlockIO(dev);
    case SCSI_READ_FORMAT_CAPACITIES:
        return AnswerBytes(device, FormattedCapacity(kFloppyBlocks, kDiskBlockLength));
    case SCSI_READ_CAPACITY:
        return AnswerMeasuredCapacity(dev, kFloppyBlocks);
    default:
        return FileStorDevCMDExecuteIMA_Default(dev);
    }
}

void PhyStorSimToFlash(int dev, InquiryStrings strings)
{
    VM_Info& device = DeviceOf(dev);
    switch (OpcodeOf(device)) {
    case SCSI_READ_FORMAT_CAPACITIES:
        return AnswerBytes(device, kFlashFormatCapacities);
    case SCSI_INQUIRY:
        return AnswerIdentity(dev, ab_vf_Inquary, strings, ab_vf_Inquary.size());
    default:
        return PhyStorSimToFloppy(dev);
    }
}
