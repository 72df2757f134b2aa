// Finds the client's drives under /dev and enters them in the media lists.
#include "Core/Storage/Floppy.h"
#include "Core/Storage/MediaList.h"
#include "Core/Storage/Scsi.h"
#include "Core/lib_VirtualStorage/Log.h"
#include "Platform/Linux/DriveCalls.h"
#include "Platform/Linux/Drives.h"
#include "Platform/Linux/Mounts.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>

namespace {

constexpr size_t kLongestEntry = 23;
constexpr unsigned kScanTimeOutMs = 20000;
constexpr size_t kMostScsiNodes = 26;
constexpr int kIdeScanLogTag = 13130;

struct ScsiNode {
    int host = 0;
    std::string name;
    std::string busKind;
};

// Lists a node by its name, and gives the entry.
std::string List(uint8_t code, const std::string& node, const char* label)
{
    const std::string entry = node.substr(node.rfind('/') + 1) + label;
    if (entry.size() <= kLongestEntry)
        MapAndInsafter(code, entry.c_str());
    return entry;
}

// False when the pattern matches no partition.
bool ListPartitions(uint8_t code, const std::string& pattern, const char* label)
{
    const std::vector<std::string> partitions = Sys_Glob(pattern);
    for (const std::string& partition : partitions)
        List(code, partition, label);
    return !partitions.empty();
}

void LogCount(int kept)
{
    _DbgVMPrint(VMLOG_TRACE, "root_dev_cunt=%d", kept);
}

// Without waiting for a medium, and without closing a tray.
DriveHandle OpenForScan(const std::string& node)
{
    return Sys_Open(node, O_RDONLY | O_NONBLOCK);
}

// The sense that the drive itself gave, Good when it gave none; nothing when it could not be asked.
std::optional<Sense> Ask(const DriveHandle& drive, ByteSpan commandBlock, MutableByteSpan answer)
{
    ScsiGenericCommand command({commandBlock, answer, true}, kScanTimeOutMs);
    if (!drive.isOpen() || !command.Send(drive))
        return std::nullopt;
    return command.header().sb_len_wr != 0 ? command.reply().sense : Sense::Good;
}

// Byte 1 of the INQUIRY data, which holds the removable bit.
std::optional<uint8_t> AskMediumFlags(const DriveHandle& drive)
{
    constexpr std::array<uint8_t, 6> kInquiry{SCSI_INQUIRY, 0, 0, 0, std::tuple_size_v<InquiryData>, 0};
    InquiryData answer{};
    if (!Ask(drive, kInquiry, answer))
        return std::nullopt;
    return answer[1];
}

// A removable disk is told by its size; one that gives a reason for not saying is taken for an empty floppy
// drive.
std::optional<uint8_t> ClassifyDisk(const DriveHandle& drive)
{
    const auto flags = AskMediumFlags(drive);
    if (!flags)
        return std::nullopt;
    if (!(*flags & kRemovableMedium))
        return REC_PHY_STOR_DEV_NUM_SCSI_HD;

    constexpr std::array<uint8_t, 10> kReadCapacity{SCSI_READ_CAPACITY};
    std::array<uint8_t, 8> answer{};
    const auto sense = Ask(drive, kReadCapacity, answer);
    if (!sense)
        return std::nullopt;
    if (LoadBE32(&answer[0]) == kFloppyBlocks - 1 || sense->asc != 0 || sense->ascq != 0)
        return REC_PHY_STOR_DEV_NUM_USB_FLOPPY;
    return answer[0] == 0 ? REC_PHY_STOR_DEV_NUM_USB_FLASH : REC_PHY_STOR_DEV_NUM_USB_HD;
}

const char* DiskLabel(uint8_t code, bool partition)
{
    switch (code) {
    case REC_PHY_STOR_DEV_NUM_USB_FLOPPY:
        return ": USB Floppy";
    case REC_PHY_STOR_DEV_NUM_USB_FLASH:
        return ": USB Flash";
    case REC_PHY_STOR_DEV_NUM_USB_HD:
        return ": USB Disk";
    default:
        return partition ? ": Disk" : ": Hard Disk";
    }
}

std::optional<ScsiNode> ReadScsiNode(const std::string& address)
{
    if (!std::isdigit(static_cast<unsigned char>(address.front())))
        return std::nullopt;
    const int host = std::atoi(address.c_str());
    const auto names = Sys_ListDirectory("/sys/bus/scsi/devices/" + address + "/block");
    const auto text = Sys_ReadText("/sys/class/scsi_host/host" + std::to_string(host) + "/proc_name");
    if (!names || names->empty() || !text)
        return std::nullopt;
    const std::vector<std::string> lines = Linux_SplitLines(*text);
    const std::string driver = lines.empty() ? "" : lines.back();
    const char* busKind = driver == "ahci"                          ? "SATA"
                          : driver.find("usb") != std::string::npos ? "USB"
                                                                    : "SCSI/ATA";
    return ScsiNode{host, names->front(), busKind};
}

// The kind of bus that sysfs shows for the node.
std::optional<std::string> Linux_GetDiskType(const std::string& path)
{
    const auto addresses = Sys_ListDirectory("/sys/bus/scsi/devices");
    if (!addresses) {
        std::perror("scandir");
        return std::nullopt;
    }
    std::vector<ScsiNode> nodes;
    for (auto address = addresses->rbegin(); address != addresses->rend() && nodes.size() < kMostScsiNodes;
         ++address)
        if (auto node = ReadScsiNode(*address))
            nodes.push_back(std::move(*node));
    for (const ScsiNode& node : nodes)
        if (path.find(node.name) != std::string::npos)
            return node.busKind;
    return std::nullopt;
}

// Calls list(node, removable) for each drive that answers.
void ScanCdroms(const char* pattern, void (*list)(const std::string& node, bool removable))
{
    int kept = 0;
    for (const std::string& node : Sys_Glob(pattern)) {
        const auto flags = AskMediumFlags(OpenForScan(node));
        if (!flags)
            continue;
        _DbgVMPrint(VMLOG_TRACE, "resp[1]=%x", *flags);
        list(node, *flags & kRemovableMedium);
        ++kept;
    }
    LogCount(kept);
}

uint8_t CdromCode(bool removable)
{
    return removable ? REC_PHY_STOR_DEV_NUM_USB_CDROM : REC_PHY_STOR_DEV_NUM_SCSI_CDROM;
}

void Linux_ScanDev_hdx()
{
    const std::vector<std::string> drives = Sys_Glob("/dev/hd*[!0-9]");
    for (const std::string& node : drives)
        if (!ListPartitions(REC_PHY_STOR_DEV_NUM_IDE_HD, node + "[0-9]", ": IDE HD"))
            List(REC_PHY_STOR_DEV_NUM_IDE_CDROM, node, ": IDE CDROM");
    _DbgVMPrint(VMLOG_TRACE, "%d,root_dev_cunt=%d", kIdeScanLogTag, static_cast<int>(drives.size()));
}

void Linux_ScanDev_scdx()
{
    ScanCdroms("/dev/scd[0-9]", [](const std::string& node, bool removable) {
        const std::string entry =
            List(CdromCode(removable), node, removable ? ": USB CDROM" : ": SCSI CDROM");
        _DbgVMPrint(VMLOG_TRACE, "dev=%s", entry.c_str());
    });
}

void Linux_ScanDev_srx()
{
    ScanCdroms("/dev/sr[0-9]", [](const std::string& node, bool removable) {
        List(CdromCode(removable), node, removable && Linux_GetDiskType(node) ? ": CDROM" : ": SCSI CDROM");
    });
}

void Linux_ScanDev_cciss()
{
    const std::vector<std::string> drives = Sys_Glob("/dev/cciss/c0d[0-F]");
    for (const std::string& node : drives)
        if (!ListPartitions(REC_PHY_STOR_DEV_NUM_SAS_HD, node + "p[0-F]", ": SAS Disk"))
            List(REC_PHY_STOR_DEV_NUM_SAS_HD, node, ": SAS Disk");
    LogCount(static_cast<int>(drives.size()));
}

void Linux_ScanDev_sdx()
{
    int kept = 0;
    for (const std::string& node : Sys_Glob("/dev/sd*[!0-9]")) {
        const auto code = ClassifyDisk(OpenForScan(node));
        if (!code)
            continue;
        if (!ListPartitions(*code, node + "[0-9]", DiskLabel(*code, true)))
            List(*code, node, DiskLabel(*code, false));
        ++kept;
    }
    LogCount(kept);
}

void Linux_ScanPhyStor_IDE_Floppy()
{
    const bool present = Sys_Exists("/dev/fd0");
    if (present)
        MapAndInsafter(REC_PHY_STOR_DEV_NUM_IDE_FLOPPY, "fd0: IDE Floppy");
    LogCount(present);
}

void Linux_PrepareMediaInfoOnClientComputer()
{
    Linux_ScanDev_hdx();
    Linux_ScanDev_scdx();
    Linux_ScanDev_srx();
    Linux_ScanDev_cciss();
    Linux_ScanDev_sdx();
    Linux_ScanPhyStor_IDE_Floppy();
}

} // namespace

void PrepareMediaInfoOnClientComputer()
{
    Linux_PrepareMediaInfoOnClientComputer();
}
