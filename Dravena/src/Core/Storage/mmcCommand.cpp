// The SCSI and MMC commands of an emulated CD/DVD drive. Sizes and blocks come from the image; whatever a
// real drive would report of its hardware is a fixed answer.
#include "Core/Storage/mmcCommand.h"

#include "Core/Storage/Disc.h"
#include "Core/Storage/mmcTables.h"
#include "Support/Bytes.h"

#include <bit>

namespace {

// An ATAPI drive moves whole words.
size_t Even(size_t length)
{
    return length + length % 2;
}

bool AreZero(const VM_Info& device, size_t firstByte, size_t lastByte)
{
    const auto bytes = std::span(device.CBWCB).subspan(firstByte, lastByte - firstByte + 1);
    return std::ranges::all_of(bytes, [](uint8_t byte) { return byte == 0; });
}

// Passes with an answer of zeros, and gives it to the caller to fill in.
std::span<uint8_t> AnswerZeros(VM_Info& device, size_t length, size_t limit = kMaxInData)
{
    const std::span<uint8_t> answer = InBuffer(device).first(length);
    std::ranges::fill(answer, uint8_t{0});
    Answer(device, std::min(length, limit));
    return answer;
}

// Reads first and measures the image only when that falls short: asking a file server for a size is a round
// trip.
void ReadBlocks(VM_Info& device)
{
    const auto transfer = BeginBlockRead(device, kDiscBlockLength, kUnknownBlockCount);
    if (!transfer)
        return;
    const std::span<uint8_t> data = transfer->data;
    const std::optional<size_t> length = device.pImageFile.ReadUpTo(transfer->offset, data);
    if (length == data.size() && !data.empty())
        return Answer(device, data.size());

    // A file that can be neither read nor measured, as on a share that has gone, is not an empty drive.
    const Disc disc(device.pImageFile);
    if (!disc.isPresent())
        return Fail(device, length ? Sense::NoMedium : Sense::ReadError);
    if (!transfer->fitsIn(disc.readableBlocks()))
        return Fail(device, Sense::BlockOutOfRange);
    if (!length || data.size() - *length >= kDiscBlockLength)
        return Fail(device, Sense::ReadError);
    std::ranges::fill(data.subspan(*length), uint8_t{0});
    Answer(device, data.size());
}

void Read10(VM_Info& device)
{
    if (device.CBWCB[1] != 0 || device.CBWCB[6] != 0)
        return Fail(device, Sense::InvalidField);
    ReadBlocks(device);
}

// An image holds the user data of mode 1 sectors: no audio, headers, error codes or sub-channels.
void ReadCd(VM_Info& device)
{
    constexpr int kAnySector = 0;
    constexpr int kMode1Sector = 2;
    constexpr uint8_t kUserDataOnly = 0x10;

    const auto& cdb = device.CBWCB;
    const int sectorType = cdb[1] >> 2 & 0x07;
    const int subChannel = cdb[10] & 0x07;
    if ((sectorType != kAnySector && sectorType != kMode1Sector) || cdb[9] != kUserDataOnly ||
        subChannel != 0)
        return Fail(device, Sense::InvalidField);
    ReadBlocks(device);
}

// There is no tray to move, so the command never passes; its sense tells what a real drive would have come
// to.
void StartStopUnit(VM_Info& device)
{
    constexpr uint8_t kEject = 2;
    constexpr uint8_t kLoad = 3;

    const auto& cdb = device.CBWCB;
    if (cdb[1] > 1 || !AreZero(device, 2, 3) || cdb[5] != 0 || (cdb[4] != kEject && cdb[4] != kLoad))
        return Fail(device, Sense::InvalidField);
    Fail(device, cdb[4] == kLoad ? Sense::MediumChanged : Sense::NoMedium);
}

void ReadFormatCapacities(VM_Info& device, const Disc& disc)
{
    if (!AreZero(device, 1, 6))
        return Fail(device, Sense::InvalidField);
    AnswerBytes(device, FormattedCapacity(disc.VolumeSpaceSize(), kDiscBlockLength),
                AllocationLength10(device));
}

void ReadCapacity(VM_Info& device)
{
    if (!AreZero(device, 1, 8))
        return Fail(device, Sense::InvalidField);
    const Disc disc(device.pImageFile);
    if (!disc.isPresent())
        return Fail(device, Sense::NoMedium);
    AnswerCapacity(device, disc.VolumeSpaceSize() - 1, kDiscBlockLength);
}

// Sends every feature from the starting number on, whichever request type was asked for.
void GetConfiguration(VM_Info& device)
{
    const size_t allocationLength = AllocationLength10(device);
    if (allocationLength == 0)
        return Fail(device, Sense::InvalidField);

    const bool loaded = Disc(device.pImageFile).isPresent();
    const uint16_t startingFeature = LoadBE16(&device.CBWCB[2]);
    const std::span<uint8_t> answer = InBuffer(device);
    std::ranges::copy(mmc::kConfigurationHeader, answer.begin());
    size_t length = sizeof mmc::kConfigurationHeader;
    for (const mmc::Feature& feature : mmc::kFeatures) {
        if (feature.number() < startingFeature)
            continue;
        std::ranges::copy(feature.descriptor(), &answer[length]);
        if (!loaded && feature.mediumByte != 0)
            answer[length + feature.mediumByte] = feature.withoutMedium;
        length += feature.descriptor().size();
    }
    StoreBE32(answer.data(), static_cast<uint32_t>(length - 4));
    Answer(device, std::min(length, allocationLength));
}

// Nothing ever happens to an image, so the lowest class asked for is answered with "no change".
void GetEventStatusNotification(VM_Info& device)
{
    constexpr uint8_t kPolled = 0x01;
    constexpr uint8_t kNoEventAvailable = 0x80;
    constexpr uint8_t kSupportedClasses = 0x5E;
    constexpr uint8_t kMediaClass = 4;
    constexpr uint8_t kMediumPresent = 0x02;

    if (!(device.CBWCB[1] & kPolled))
        return Fail(device, Sense::InvalidField);
    const uint8_t requestedClasses = device.CBWCB[4];
    if (requestedClasses == 0)
        return AnswerBytes(device, std::array<uint8_t, 4>{0x00, 0x02, kNoEventAvailable, kSupportedClasses});

    const auto eventClass = static_cast<uint8_t>(std::countr_zero(requestedClasses));
    const uint8_t status =
        eventClass == kMediaClass && Disc(device.pImageFile).isPresent() ? kMediumPresent : 0;
    const uint8_t event[8] = {0x00, 0x06, eventClass, kSupportedClasses, 0x00, status};
    AnswerBytes(device, event, Even(AllocationLength10(device)));
}

void ReadDiscInformation(VM_Info& device)
{
    if (!AreZero(device, 1, 6))
        return Fail(device, Sense::InvalidField);
    AnswerBytes(device, mmc::kDiscInformation, AllocationLength10(device));
}

void ReadTrackInformation(VM_Info& device, const Disc& disc)
{
    constexpr uint8_t kBySession = 0x02;

    if ((device.CBWCB[1] & kBySession) || LoadBE32(&device.CBWCB[2]) >= disc.trackSize())
        return Fail(device, Sense::InvalidField);
    AnswerBytes(device, mmc::kTrackInformation, Even(AllocationLength10(device)));
    StoreBE32(&InBuffer(device)[mmc::kTrackSizeOffset], disc.trackSize());
}

void ModeSense10(VM_Info& device)
{
    constexpr int kChangeableValues = 1;
    constexpr int kSavedValues = 3;
    constexpr size_t kHeaderLength = 8;
    constexpr uint8_t kDataDisc = 0x01;
    constexpr uint8_t kNoDisc = 0x70;

    const int pageControl = device.CBWCB[2] >> 6;
    if (pageControl == kSavedValues)
        return Fail(device, Sense::SavingNotSupported);
    const auto page = std::ranges::find(mmc::kModePages, device.CBWCB[2] & 0x3F, &mmc::ModePage::code);
    if (page == std::end(mmc::kModePages))
        return Fail(device, Sense::InvalidField);

    const auto answer = AnswerZeros(device, kHeaderLength + page->length(), Even(AllocationLength10(device)));
    StoreBE16(answer.data(), static_cast<uint16_t>(answer.size() - 2));
    answer[2] = Disc(device.pImageFile).isPresent() ? kDataDisc : kNoDisc;
    const auto& values = pageControl == kChangeableValues ? page->changeable : page->current;
    std::copy_n(values.begin(), page->length(), &answer[kHeaderLength]);
}

void ReportKey(VM_Info& device)
{
    constexpr int kRpcState = 8;

    if (!AreZero(device, 1, 7))
        return Fail(device, Sense::IncompatibleMedium);
    if ((device.CBWCB[10] & 0x3F) != kRpcState)
        return Fail(device, Sense::InvalidField);
    AnswerBytes(device, mmc::kRpcStateWithoutRegion, AllocationLength12(device));
}

void SetReadAhead(VM_Info& device)
{
    const uint32_t triggerBlock = LoadBE32(&device.CBWCB[2]);
    const uint32_t readAheadBlock = LoadBE32(&device.CBWCB[6]);
    if (triggerBlock < readAheadBlock)
        return Fail(device, Sense::InvalidField);
    Answer(device, 0);
}

// A disc structure is its length, two reserved bytes and its data, which is given to the caller to fill in.
std::span<uint8_t> AnswerStructure(VM_Info& device, size_t dataLength)
{
    const std::span<uint8_t> answer = AnswerZeros(device, 4 + dataLength, AllocationLength12(device));
    StoreBE16(answer.data(), static_cast<uint16_t>(answer.size() - 2));
    return answer.subspan(4);
}

void ReadDiscStructure(VM_Info& device, const Disc& disc)
{
    constexpr uint8_t kPhysicalFormat = 0x00;
    constexpr uint8_t kCopyProtection = 0x01;
    constexpr uint8_t kManufacturer = 0x04;

    switch (device.CBWCB[7]) {
    case kPhysicalFormat: {
        const std::span<uint8_t> data = AnswerStructure(device, kDiscBlockLength);
        std::ranges::copy(mmc::kPhysicalFormat, data.begin());
        StoreBE32(&data[4], mmc::kFirstDataSector);
        StoreBE32(&data[8], (mmc::kFirstDataSector + disc.VolumeSpaceSize() - 1) & 0xFFFFFF);
        break;
    }
    case kCopyProtection:
        AnswerStructure(device, 4);
        break;
    case kManufacturer:
        AnswerStructure(device, kDiscBlockLength);
        break;
    default:
        Answer(device, 0);
    }
}

void MechanismStatus(VM_Info& device)
{
    if (!AreZero(device, 1, 7) || !AreZero(device, 10, 11))
        return Fail(device, Sense::InvalidField);
    AnswerBytes(device, mmc::kMechanismStatus, AllocationLength12(device));
}

// The commands that an empty drive refuses before it looks at their fields.
void CommandOnDisc(VM_Info& device)
{
    const Disc disc(device.pImageFile);
    if (!disc.isPresent())
        return Fail(device, Sense::NoMedium);

    switch (OpcodeOf(device)) {
    case SCSI_READ_FORMAT_CAPACITIES:
        return ReadFormatCapacities(device, disc);
    case SCSI_READ_DISC_INFORMATION:
        return ReadDiscInformation(device);
    case SCSI_READ_TRACK_INFORMATION:
        return ReadTrackInformation(device, disc);
    case SCSI_READ_DISC_STRUCTURE:
        return ReadDiscStructure(device, disc);
    case SCSI_READ_MEDIA_SERIAL_NUMBER:
        return AnswerBytes(device, mmc::kBlankAnswer);
    case SCSI_READ_BUFFER:
    case SCSI_READ_BUFFER_CAPACITY:
        return Fail(device, Sense::InvalidCommand);
    default:
        return Answer(device, 0);
    }
}

} // namespace

void IsoCommand(VM_Info& device)
{
    switch (OpcodeOf(device)) {
    case SCSI_READ_10:
        return Read10(device);
    case SCSI_READ_12:
        return ReadBlocks(device);
    case SCSI_READ_CD:
        return ReadCd(device);
    case SCSI_REZERO_UNIT:
        return AnswerBytes(device, mmc::kBlankAnswer);
    case SCSI_START_STOP_UNIT:
        return StartStopUnit(device);
    case SCSI_READ_CAPACITY:
        return ReadCapacity(device);
    case SCSI_GET_CONFIGURATION:
        return GetConfiguration(device);
    case SCSI_GET_EVENT_STATUS_NOTIFICATION:
        return GetEventStatusNotification(device);
    case SCSI_MODE_SENSE_10:
        return ModeSense10(device);
    case SCSI_REPORT_KEY:
        return ReportKey(device);
    case SCSI_SET_READ_AHEAD:
        return SetReadAhead(device);
    case SCSI_SET_CD_SPEED:
        return AnswerBytes(device, mmc::kSetSpeedAnswer);
    case SCSI_MECHANISM_STATUS:
        return MechanismStatus(device);
    case SCSI_TEST_UNIT_READY:
    case SCSI_PREVENT_ALLOW_MEDIUM_REMOVAL:
    case SCSI_READ_FORMAT_CAPACITIES:
    case SCSI_READ_BUFFER:
    case SCSI_READ_DISC_INFORMATION:
    case SCSI_READ_TRACK_INFORMATION:
    case SCSI_READ_BUFFER_CAPACITY:
    case SCSI_READ_MEDIA_SERIAL_NUMBER:
    case SCSI_READ_DISC_STRUCTURE:
        return CommandOnDisc(device);
    case SCSI_GET_PERFORMANCE: // Of a type other than the one that the executor answers
        return Fail(device, Sense::InvalidField);
    case SCSI_SET_STREAMING:
        return Answer(device, 0);
    default:
        // A command that expects data fails on its fields, as the drive has always answered; one without any
        // is not told done unless it asks nothing.
        return AnswerUnserved(device, device.dCBWDataTransferLength != 0 ? Sense::InvalidField
                                                                         : Sense::InvalidCommand);
    }
}
