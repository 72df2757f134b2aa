// A CD/DVD drive of a Windows client. Windows itself takes the drive's news of a changed disc, so the
// supervision polls the drive and the executor tells the server: through TEST UNIT READY or, once the server
// has shown that it asks for events (MediaChange_flg), through GET EVENT STATUS NOTIFICATION.
#include "Core/Storage/DriveCommands.h"
#include "Core/Storage/IsoImage.h"
#include "Platform/Windows/Drives.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <span>

namespace {

// The medium's state in DiscModeSenseStatus.
enum : uint32_t {
    kWentAway = 1u << 31,
    kPresent = 1u << 30,
    kArrivalFirstReportDue = 1u << 27,
    kArrivalSecondReportDue = 1u << 26,
    kRemovalFirstReportDue = 1u << 25,
    kRemovalSecondReportDue = 1u << 24,
    kBecomingReady = 1u << 23,
    kUnitAttentionDue = 1u << 22,
    kChanged = 1u << 2,

    kEventReportDue =
        kArrivalFirstReportDue | kArrivalSecondReportDue | kRemovalFirstReportDue | kRemovalSecondReportDue,
};

// Many adapters take less than 64 KiB in one pass-through.
constexpr uint32_t kBlocksPerChunk = 30;

constexpr InquiryData kIdentity = MakeCdromInquiry("3000");

struct EventReport {
    uint8_t eventClass;
    std::array<uint8_t, 4> descriptor;
};

constexpr size_t kEventDataLengthSize = 2; // The field that counts the bytes after it.
constexpr size_t kEventClassOffset = 2;
constexpr size_t kEventOffset = 4;
constexpr size_t kEventReportSize = 8; // The header and one event.
constexpr EventReport kOperationalChange{1, {2, 0, 0, 1}};
constexpr EventReport kMediaRemoval{4, {3, 1, 0, 0}}; // The tray is open.
constexpr EventReport kNewMedia{4, {2, 2, 0, 0}};     // A medium is present.

// One move of the medium's state: it applies while all bits of `when` are set and none of `unless`.
struct Move {
    uint32_t when = 0, unless = 0;
    uint32_t clear = 0, set = 0;
};

// Makes the first move that applies, as one atomic change of the whole word: the supervision's poll and the
// device thread both change it, and neither may act on a state that the other has just left. The index of
// the move, or nothing when none applied.
std::optional<size_t> MakeFirstMove(VM_Info& device, std::span<const Move> moves)
{
    uint32_t word = device.DiscModeSenseStatus;
    for (;;) {
        const auto found = std::ranges::find_if(moves, [word](const Move& move) {
            return (word & move.when) == move.when && (word & move.unless) == 0;
        });
        if (found == moves.end())
            return std::nullopt;
        if (device.DiscModeSenseStatus.compare_exchange_weak(word, (word & ~found->clear) | found->set))
            return static_cast<size_t>(found - moves.begin());
    }
}

void Change(VM_Info& device, uint32_t clear, uint32_t set)
{
    MakeFirstMove(device, std::array{Move{.clear = clear, .set = set}});
}

// In event mode, news of a removal or an arrival queues its reports.
void NoteAbsent(VM_Info& device)
{
    const uint32_t news = device.MediaChange_flg ? uint32_t{kRemovalFirstReportDue} : 0;
    MakeFirstMove(device, std::array{Move{.unless = kWentAway, .clear = kPresent, .set = kWentAway | news},
                                     Move{.clear = kPresent, .set = kWentAway}});
}

void NotePresent(VM_Info& device)
{
    const uint32_t news = device.MediaChange_flg ? uint32_t{kArrivalFirstReportDue} : 0;
    MakeFirstMove(device,
                  std::array{Move{.when = kWentAway, .clear = kWentAway, .set = kPresent | kChanged | news},
                             Move{.set = kPresent | kChanged}});
}

void Win32_PhyStorDevCMDExecute_IDECDROMFixInquiry(int dev)
{
    if (OpcodeOf(DeviceOf(dev)) == SCSI_INQUIRY)
        return PhyStorAnswerInquiry(dev, kIdentity, InquiryStrings::OEM);
    Linux_PhyStorDevCMDExecute_Default(dev);
}

DriveReply ReadChunk(int dev, uint64_t first, MutableByteSpan data)
{
    const VM_Info& device = DeviceOf(dev);
    auto command = device.CBWCB;
    StoreBE32(&command[2], static_cast<uint32_t>(first));
    StoreBE16(&command[7], static_cast<uint16_t>(data.size() / kDiscBlockLength));
    const ByteSpan commandBlock = ByteSpan(command).first(PhyStorCommandBlock(device).size());
    const DriveReply reply = Win32_PhyStorCMD_API(dev, {commandBlock, data, true});
    return reply.passed() && reply.length != data.size() ? DriveReply::Failure(Sense::ReadError) : reply;
}

void ReadInChunks(int dev)
{
    VM_Info& device = DeviceOf(dev);
    const auto blocks = BeginBlockRead(device, kDiscBlockLength, kAddressableBlocks);
    if (!blocks)
        return;
    for (uint32_t done = 0; done < blocks->count; done += kBlocksPerChunk) {
        const uint32_t count = std::min(blocks->count - done, kBlocksPerChunk);
        const auto room = blocks->data.subspan(done * kDiscBlockLength, count * kDiscBlockLength);
        if (DriveReply reply = ReadChunk(dev, blocks->first + done, room); !reply.passed()) {
            reply.length = 0;
            return PhyStorRelay(device, reply);
        }
    }
    Answer(device, blocks->data.size());
}

const EventReport* TakeEventReport(VM_Info& device)
{
    constexpr std::array kMoves{
        Move{.when = kRemovalFirstReportDue, .clear = kRemovalFirstReportDue, .set = kRemovalSecondReportDue},
        Move{.when = kArrivalFirstReportDue, .clear = kArrivalFirstReportDue, .set = kArrivalSecondReportDue},
        Move{.when = kRemovalSecondReportDue, .clear = kRemovalSecondReportDue | kPresent, .set = kWentAway},
        Move{.when = kArrivalSecondReportDue, .clear = kArrivalSecondReportDue | kWentAway, .set = kPresent},
    };
    constexpr std::array<const EventReport*, kMoves.size()> kReports{&kOperationalChange, &kOperationalChange,
                                                                     &kMediaRemoval, &kNewMedia};
    const auto move = MakeFirstMove(device, kMoves);
    return move ? kReports[*move] : nullptr;
}

void GetEventStatus(int dev)
{
    VM_Info& device = DeviceOf(dev);
    device.MediaChange_flg = true;
    Win32_PhyStorDevCMDExecute_IDECDROMFixInquiry(dev);

    const MutableByteSpan answer = InBuffer(device);
    std::printf("DiscModeSenseStatus=%x\n", device.DiscModeSenseStatus.load());
    std::printf("4Acount=%d,%x\n", device.EventStatusCount.load(), answer[kEventOffset]);
    // A report leaves the state only in an answer that takes it to the server whole; else the server's next
    // request gets it. A drive that has no event of its own may answer with the header alone, and the report
    // then makes the answer whole.
    const auto room = std::min<int64_t>(AllocationLength10(device), device.dCBWDataTransferLength);
    if (!Passes(device) || room < static_cast<int64_t>(kEventReportSize))
        return;
    if (answer[kEventOffset] == 0) {
        std::puts("4acount");
        ++device.EventStatusCount;
    }
    if (const EventReport* report = TakeEventReport(device)) {
        StoreBE16(&answer[0], kEventReportSize - kEventDataLengthSize);
        answer[kEventClassOffset] = report->eventClass;
        std::ranges::copy(report->descriptor, &answer[kEventOffset]);
        Answer(device, std::max<size_t>(static_cast<size_t>(device.DataInLen), kEventReportSize));
    }
}

// Good when there is nothing to tell, and the drive may speak for itself.
Sense TakeReadinessReport(VM_Info& device)
{
    constexpr std::array kEventMode{Move{.when = kChanged, .unless = kPresent, .clear = kChanged}};
    if (device.MediaChange_flg)
        return MakeFirstMove(device, kEventMode) ? Sense::NoMedium : Sense::Good;
    constexpr std::array kMoves{
        Move{.when = kBecomingReady | kChanged, .clear = kBecomingReady | kChanged, .set = kUnitAttentionDue},
        Move{.when = kWentAway, .unless = kPresent, .clear = kWentAway},
        Move{.when = kUnitAttentionDue, .clear = kUnitAttentionDue},
    };
    constexpr std::array kReports{Sense::BecomingReady, Sense::NoMedium, Sense::MediumChanged};
    const auto move = MakeFirstMove(device, kMoves);
    return move ? kReports[*move] : Sense::Good;
}

void TestUnitReady(int dev)
{
    VM_Info& device = DeviceOf(dev);
    if (const Sense report = TakeReadinessReport(device); report != Sense::Good)
        return Fail(device, report);
    Win32_PhyStorDevCMDExecute_IDECDROMFixInquiry(dev);
}

} // namespace

void Win32_PollDisc(int dev)
{
    VM_Info& device = DeviceOf(dev);
    if (!IsCdromDrive(CurrentMediaType(device)) || (device.DiscModeSenseStatus & kEventReportDue))
        return;

    device.EventStatusCount = 0;
    constexpr std::array<uint8_t, 12> kTestUnitReady{SCSI_TEST_UNIT_READY};
    const DriveReply reply = Win32_PhyStorCMD_API(dev, {kTestUnitReady, {}, true});
    const Sense sense = reply.sense;
    std::printf("sensecode[2]=%x,sensecode[12]=%x,sensecode[13]=%x\n", sense.key, sense.asc, sense.ascq);

    if (reply.passed())
        NotePresent(device);
    else if (sense.key == Sense::NoMedium.key && sense.asc == Sense::NoMedium.asc)
        NoteAbsent(device);
    else if (sense == Sense::BecomingReady && !device.MediaChange_flg)
        Change(device, 0, kBecomingReady | kChanged);
}

void Win32_PhyStorDevCMDExecute_CDROM(int dev)
{
    VM_Info& device = DeviceOf(dev);
    switch (OpcodeOf(device)) {
    case SCSI_READ_TOC:
        return FileStorDevCMDExecuteISO_FixInquiry(dev);
    case SCSI_GET_EVENT_STATUS_NOTIFICATION:
        return GetEventStatus(dev);
    case SCSI_TEST_UNIT_READY:
        return TestUnitReady(dev);
    }

    device.EventStatusCount = 0;
    switch (OpcodeOf(device)) {
    case SCSI_READ_10:
        Change(device, kWentAway | kBecomingReady | kUnitAttentionDue | kChanged, 0);
        return ReadInChunks(dev);
    case SCSI_WRITE_10:
        return PhyStorWriteBlocks(dev, {kDiscBlockLength, kUnknownBlockCount});
    case SCSI_READ_CAPACITY:
        device.MediaChange_flg = false;
        [[fallthrough]];
    default:
        return Win32_PhyStorDevCMDExecute_IDECDROMFixInquiry(dev);
    }
}
