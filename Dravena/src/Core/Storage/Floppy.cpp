// The floppy emulation: the fixed answers of a 3.5-inch 1.44 MB drive, and the blocks of the device's image
// file.
#include "Core/Storage/Floppy.h"

#include "Support/Bytes.h"

namespace {

// Fixed-format sense data that says there is no sense.
constexpr auto ab_vf_ReqSense = ab_ReqSense_success;

// A header without a medium type, block descriptors or pages.
constexpr uint8_t ab_vf_ModeSense6[4] = {0x03, 0x00, 0x00, 0x00};

constexpr uint8_t ab_vf_ModeSense10[40] = {
    0x00, 0x26, 0x94, 0x00, 0x00, 0x00, 0x00, 0x00, // 38 more bytes, a 1.44 MB medium, no block descriptors
    0x05, 0x1E,                                     // The flexible disk page
    0x01, 0xF4,                                     // 500 kbit/s
    0x02, 0x12,                                     // 2 heads, 18 sectors a track
    0x02, 0x00,                                     // 512 bytes a sector
    0x00, 0x50,                                     // 80 cylinders
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, //
    0x05, 0x1E,                                           // The motor's on and off delays
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,             //
    0x01, 0x2C, 0x00, 0x00,                               // 300 rpm
};

constexpr uint8_t ab_vf_ReadFormatCap[36] = {
    0x00, 0x00, 0x00, 0x20,                         // Four descriptors
    0x00, 0x00, 0x0B, 0x40, 0x02, 0x00, 0x02, 0x00, // The medium: 2880 x 512, formatted
    0x00, 0x00, 0x0B, 0x40, 0x00, 0x00, 0x02, 0x00, // 2880 x 512
    0x00, 0x00, 0x04, 0xD0, 0x00, 0x00, 0x04, 0x00, // 1232 x 1024
    0x00, 0x00, 0x09, 0x60, 0x00, 0x00, 0x02, 0x00, // 2400 x 512
};

// Last block 2879, 512 bytes a block.
constexpr uint8_t ab_vf_ReadCap[8] = {0x00, 0x00, 0x0B, 0x3F, 0x00, 0x00, 0x02, 0x00};

uint64_t ImageBlocks(const VM_Info& device)
{
    return static_cast<uint64_t>(device.FileBlockNum + 1);
}

void ServeRead(VM_Info& device)
{
    const auto transfer = BeginBlockRead(device, kDiskBlockLength, ImageBlocks(device));
    if (!transfer)
        return;
    if (!device.pImageFile.ReadAt(transfer->offset, transfer->data))
        return Fail(device, Sense::ReadError);
    Answer(device, transfer->data.size());
}

void ServeWrite(VM_Info& device)
{
    const auto transfer = BeginBlockWrite(device, kDiskBlockLength, ImageBlocks(device));
    if (!transfer)
        return;
    if (!device.pImageFile.WriteAt(transfer->offset, transfer->data))
        return Fail(device, Sense::WriteError);
    Accept(device, transfer->data.size());
}

void AnswerInquiry(VM_Info& device)
{
    if (!AnswerVitalProductData(device, ab_vf_Inquary))
        AnswerBytes(device, ab_vf_Inquary);
}

void FileStorCMD_IMA_API(VM_Info& device)
{
    switch (OpcodeOf(device)) {
    case SCSI_REQUEST_SENSE:
        return StoredSense(device) == Sense::Good ? AnswerBytes(device, ab_vf_ReqSense)
                                                  : AnswerStoredSense(device);
    case SCSI_INQUIRY:
        return AnswerInquiry(device);
    case SCSI_MODE_SENSE_6:
        return AnswerBytes(device, ab_vf_ModeSense6);
    case SCSI_MODE_SENSE_10:
        return AnswerBytes(device, ab_vf_ModeSense10, AllocationLength10(device));
    case SCSI_READ_FORMAT_CAPACITIES:
        return AnswerBytes(device, ab_vf_ReadFormatCap);
    case SCSI_READ_CAPACITY:
        return AnswerBytes(device, ab_vf_ReadCap);
    case SCSI_READ_10:
        return ServeRead(device);
    case SCSI_WRITE_10:
        return ServeWrite(device);
    case SCSI_FORMAT_UNIT:
        // A full format of a floppy formats it track by track before it writes the file system and checks
        // the blocks. An image is always formatted, in the one format that it reports, and what a format
        // leaves in the blocks that the file system then writes is not the server's to rely on. A client's
        // drive is another matter: its format, or the erasure that the server means by it, would be told
        // done with nothing done. A write-protected medium has refused the command before it came here.
        return IsFileStor(CurrentMediaType(device)) ? Answer(device, 0) : Fail(device, Sense::InvalidCommand);
    default:
        // Of the rest only those that ask nothing pass as done; any other would tell the server that its
        // blocks had been read or written, its settings changed, or that there was nothing to report.
        return AnswerUnserved(device, Sense::InvalidCommand);
    }
}

} // namespace

void FileStorDevCMDExecuteIMA_Default(int dev)
{
    FileStorCMD_IMA_API(DeviceOf(dev));
}
