// Finds and unmounts the client's mounts of a drive. They are matched by device number, because the mount
// table may know a node by a link, a label or "/dev/root".
#include "Platform/Linux/Mounts.h"

#include "Platform/Linux/DriveCalls.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sstream>
#include <sys/sysmacros.h>

namespace {

struct Mount {
    std::string point;
    bool onDrive = false;
};

std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> pieces;
    std::istringstream stream(text);
    for (std::string piece; std::getline(stream, piece, separator);)
        pieces.push_back(piece);
    return pieces;
}

std::optional<dev_t> ParseDeviceNumber(const std::string& text)
{
    unsigned majorNumber = 0;
    unsigned minorNumber = 0;
    if (std::sscanf(text.c_str(), "%u:%u", &majorNumber, &minorNumber) != 2)
        return std::nullopt;
    return makedev(majorNumber, minorNumber);
}

std::string NumberText(dev_t device)
{
    return std::to_string(major(device)) + ":" + std::to_string(minor(device));
}

std::string SysfsFolder(dev_t device)
{
    return "/sys/dev/block/" + NumberText(device);
}

// The disk that holds a partition; any other device is its own disk.
dev_t DiskOf(dev_t device)
{
    const std::string folder = SysfsFolder(device);
    if (!Sys_Exists(folder + "/partition"))
        return device;
    return ParseDeviceNumber(Sys_ReadText(folder + "/../dev").value_or("")).value_or(device);
}

std::optional<std::string> NodeOf(dev_t device)
{
    constexpr std::string_view kNameKey = "DEVNAME=";
    for (const std::string& line :
         Linux_SplitLines(Sys_ReadText(SysfsFolder(device) + "/uevent").value_or("")))
        if (line.starts_with(kNameKey))
            return "/dev/" + line.substr(kNameKey.size());
    return std::nullopt;
}

bool LiesOn(std::optional<dev_t> device, dev_t drive)
{
    return device && (*device == drive || DiskOf(*device) == drive);
}

bool LiesOnOrIsUnknown(std::optional<dev_t> device, dev_t drive)
{
    return !device || LiesOn(device, drive);
}

// The table writes a blank, a tab, a line end and a backslash as a backslash and three octal digits.
std::string Unescape(const std::string& field)
{
    std::string text;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            text += static_cast<char>(std::strtol(field.substr(i + 1, 3).c_str(), nullptr, 8));
            i += 3;
        } else
            text += field[i];
    }
    return text;
}

// A line reads: id, parent, device number, root, mount point, options, optional fields, "-", type, source,
// options. Only a blank ends a field: a mount point named after a label may hold other white space.
Mount ParseMount(const std::string& line, dev_t drive)
{
    constexpr size_t kNumberField = 2;
    constexpr size_t kPointField = 4;
    constexpr std::ptrdiff_t kDashToSource = 2;

    const std::vector<std::string> fields = Split(line, ' ');
    if (fields.size() <= kPointField)
        return {};
    const auto dash = std::ranges::find(fields, "-");
    const std::string source = fields.end() - dash > kDashToSource ? Unescape(dash[kDashToSource]) : "";

    // A file system that can span several drives shows a number of its own, so the source counts too.
    const bool onDrive = LiesOn(ParseDeviceNumber(fields[kNumberField]), drive) ||
                         (source.starts_with("/dev/") && LiesOn(Sys_BlockDeviceNumber(source), drive));
    return {Unescape(fields[kPointField]), onDrive};
}

std::optional<std::vector<Mount>> ReadMounts(dev_t drive)
{
    const auto table = Sys_ReadText("/proc/self/mountinfo");
    if (!table)
        return std::nullopt;
    std::vector<Mount> mounts;
    for (const std::string& line : Linux_SplitLines(*table))
        mounts.push_back(ParseMount(line, drive));
    return mounts;
}

bool UnmountNewest(const std::vector<Mount>& mounts)
{
    const auto newest =
        std::find_if(mounts.rbegin(), mounts.rend(), [](const Mount& mount) { return mount.onDrive; });

    // Unmounting a path takes whatever lies on top of it, which must not be another file system.
    const bool covered = std::any_of(mounts.rbegin(), newest,
                                     [&](const Mount& later) { return later.point == newest->point; });
    return !covered && Sys_Unmount(newest->point) == 0;
}

// Unmounting the root would make it read-only, and what came before would have taken the client's other
// system folders from it.
bool HoldsRoot(const std::vector<Mount>& mounts)
{
    return std::ranges::any_of(mounts,
                               [](const Mount& mount) { return mount.onDrive && mount.point == "/"; });
}

// One unmount may take several entries with it, so the table is read again after each.
bool UnmountAll(dev_t drive)
{
    for (auto before = PTRDIFF_MAX;;) {
        const auto mounts = ReadMounts(drive);
        if (!mounts)
            return false;
        const auto left = std::ranges::count_if(*mounts, &Mount::onDrive);
        if (left == 0)
            return true;
        if (left >= before || HoldsRoot(*mounts) || !UnmountNewest(*mounts))
            return false;
        before = left;
    }
}

// A loop device claims nothing of its backing file, so what the client mounts through one is in the table
// under the loop's name, and the kernel lets the disk be claimed all the same. Each loop device that is set
// up names its backing file in sysfs: a device node, or a file on some file system. One whose file cannot be
// found may lie on the drive. A loop over another loop is found through that one.
bool LiesUnderALoop(dev_t drive)
{
    const auto devices = Sys_ListDirectory("/sys/block");
    if (!devices)
        return true;
    for (const std::string& name : *devices) {
        const auto backing = Sys_ReadText("/sys/block/" + name + "/loop/backing_file");
        const std::vector<std::string> lines = Linux_SplitLines(backing.value_or(""));
        if (!lines.empty() && LiesOnOrIsUnknown(Sys_DeviceOfFile(lines.front()), drive))
            return true;
    }
    return false;
}

// The node of the device, opened exclusively. Names can change between any two calls, so what the open
// reached is checked by its number, and another device's node is refused like a claimed one.
DriveHandle OpenExclusively(dev_t device, const std::string& fallback)
{
    DriveHandle claim = Sys_Open(NodeOf(device).value_or(fallback), O_RDONLY | O_EXCL | O_NONBLOCK);
    if (claim.isOpen() && Sys_BlockDeviceNumber(claim) != device) {
        errno = EBUSY;
        return {};
    }
    return claim;
}

// The kernel also knows the mounts that the table does not show: lazily detached ones, those of other name
// spaces, and those of an encrypted or logical volume on the drive.
bool IsStillClaimed(dev_t device, const std::string& fallback)
{
    return !OpenExclusively(device, fallback).isOpen() && errno == EBUSY;
}

dev_t ExtentOf(dev_t device, LentExtent extent)
{
    return extent == LentExtent::WholeDisk ? DiskOf(device) : device;
}

} // namespace

bool Linux_UnmountDrive(const std::string& node, LentExtent extent)
{
    const auto device = Sys_BlockDeviceNumber(node);
    if (!device)
        return true;
    const dev_t drive = ExtentOf(*device, extent);
    return UnmountAll(drive) && !IsStillClaimed(drive, node);
}

bool Linux_IsDiskInUse(const DriveHandle& drive, const std::string& node)
{
    const auto device = Sys_BlockDeviceNumber(drive);
    if (!device)
        return true;
    const dev_t disk = DiskOf(*device);
    const auto mounts = ReadMounts(disk);
    return !mounts || std::ranges::any_of(*mounts, &Mount::onDrive) || IsStillClaimed(disk, node) ||
           LiesUnderALoop(disk);
}

DriveHandle Linux_ClaimDrive(const DriveHandle& drive, const std::string& node, LentExtent extent)
{
    const auto device = Sys_BlockDeviceNumber(drive);
    if (!device)
        return {};
    const dev_t claimed = ExtentOf(*device, extent);
    DriveHandle claim = OpenExclusively(claimed, claimed == *device ? node : "");
    if (!claim.isOpen() || LiesUnderALoop(claimed))
        return {};
    return claim;
}

// Each node of a drive, a link to one and a node made elsewhere with its number alike, leads the kernel to
// one entry for it, which sysfs names by that number; and a lock of a file is met by every open of the file.
// The number is the one of the very device that the lend opened, and the entry is read through the mark
// itself, so the mark holds the entry that it names.
DriveHandle Linux_MarkDrive(const DriveHandle& drive)
{
    const auto device = Sys_BlockDeviceNumber(drive);
    if (!device)
        return {};
    const dev_t disk = DiskOf(*device);
    DriveHandle mark = Sys_Open(SysfsFolder(disk) + "/dev", O_RDONLY);
    std::array<uint8_t, 32> text{};
    const ssize_t length = mark.isOpen() ? Sys_ReadAt(mark, 0, text) : -1;
    const std::string named = NumberText(disk) + "\n";
    if (length < 0 || std::string(text.begin(), text.begin() + length) != named ||
        Sys_LockExclusively(mark) != 0)
        return {};
    return mark;
}

bool Linux_IsUnderALoop(const DriveHandle& drive, LentExtent extent)
{
    const auto device = Sys_BlockDeviceNumber(drive);
    return !device || LiesUnderALoop(ExtentOf(*device, extent));
}

std::vector<std::string> Linux_SplitLines(const std::string& text)
{
    return Split(text, '\n');
}
