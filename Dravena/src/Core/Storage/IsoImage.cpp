// The executor of ISO images: the answers that do not depend on the image, and the rules around the command
// table.
#include "Core/Storage/IsoImage.h"

#include "Core/Storage/mmcCommand.h"
#include "Core/Storage/mmcTables.h"
#include "Core/lib_VirtualStorage/Policy.h"

namespace {

void Inquiry(int dev)
{
    VM_Info& device = DeviceOf(dev);
    if (AnswerVitalProductData(device, kCdromInquiry))
        return;
    AnswerBytes(device, kCdromInquiry, AllocationLength6(device));
    ReplaceOEMStringAPI(dev, kOEMStringsSet, InBuffer(device).data());
}

// It is the transfer length that tells which part of the table a server is after.
void ReadToc(VM_Info& device)
{
    constexpr int64_t kOneEntry = sizeof mmc::kTocHead;
    constexpr int64_t kWholeTable = sizeof mmc::kTocMsf;
    constexpr uint8_t kMsfAddresses = 0x02;

    const auto& cdb = device.CBWCB;
    if (device.dCBWDataTransferLength >= kWholeTable)
        return AnswerBytes(device, mmc::kTocMsf);
    if (device.dCBWDataTransferLength != kOneEntry)
        return Fail(device, Sense::InvalidField);
    if (cdb[1] == kMsfAddresses)
        return AnswerBytes(device, mmc::kTocMsf, kOneEntry);
    AnswerBytes(device, cdb[1] == 0 && cdb[9] == 0 ? mmc::kTocHead : mmc::kSessionInfo);
}

// Gives the length of the answer.
int32_t FileStorCMD_ISO_API(VM_Info& device)
{
    if (OpcodeOf(device) == SCSI_WRITE_10)
        Fail(device, Sense::InvalidField);
    else
        IsoCommand(device);
    return device.DataInLen;
}

// A read of no blocks has nothing to send, and SET STREAMING only ever takes data.
bool ExpectsAnswer(const VM_Info& device)
{
    switch (OpcodeOf(device)) {
    case SCSI_READ_10:
    case SCSI_READ_12:
    case SCSI_READ_CD:
        return false;
    case SCSI_SET_STREAMING:
        return device.b_DataIn && device.dCBWDataTransferLength != 0;
    default:
        return device.dCBWDataTransferLength != 0;
    }
}

void FileStorDevCMDExecuteISO_Default(int dev)
{
    VM_Info& device = DeviceOf(dev);
    if (OpcodeOf(device) == SCSI_REQUEST_SENSE)
        return AnswerStoredSense(device);

    // This is how unknown commands fail. A command that has failed by itself keeps its own sense.
    if (FileStorCMD_ISO_API(device) == 0 && ExpectsAnswer(device) && StoredSense(device) == Sense::Good)
        Fail(device, Sense::InvalidField);
}

} // namespace

void FileStorDevCMDExecuteISO_FixInquiry(int dev)
{
    constexpr uint8_t kPerformanceData = 0;

    VM_Info& device = DeviceOf(dev);
    const uint8_t opcode = OpcodeOf(device);
    if (opcode == SCSI_INQUIRY)
        return Inquiry(dev);
    if (opcode == SCSI_GET_PERFORMANCE && device.CBWCB[10] == kPerformanceData)
        return AnswerBytes(device, mmc::kPerformance);
    if (opcode == SCSI_READ_TOC)
        return ReadToc(device);
    FileStorDevCMDExecuteISO_Default(dev);
}
