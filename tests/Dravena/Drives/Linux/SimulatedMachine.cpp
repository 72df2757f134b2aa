// The system calls of the Linux drive back ends, answered as the kernel answers them.
#include "tests/Dravena/Drives/Linux/SimulatedMachine.h"

#include "Platform/Linux/DriveCalls.h"

#include <cctype>
#include <fcntl.h>
#include <fnmatch.h>
#include <linux/cciss_ioctl.h>
#include <linux/cdrom.h>
#include <linux/fs.h>
#include <scsi/sg.h>
#include <set>
#include <sys/sysmacros.h>

// Answers each call from two stores: the maps of machine, which a test fills, and gOpen, which
// holds what is open. Sys_Open follows a link, weighs claims and write protection and enters the
// node in gOpen; the ioctl, read, write and sync calls find the drive again through the handle.
// SCSI commands go to the drive's Execute, whose ending is turned into the fields of the request's
// own structure. Claims are compared by device number through CanClaim, for mounts and exclusive
// opens alike. Failures set errno and give -1 or a handle made from it.
SimulatedMachine machine;

const int kBadBlockError = EIO;
const int kGoneError = ENODEV;
const std::optional<size_t> kHardDiskFormatCapacities = std::nullopt;

namespace {

// Linux puts the size of the argument into the request number, and this structure holds a pointer,
// so the number depends on the pointer width.
constexpr unsigned long kSmartArrayRequest = sizeof(void*) == 8 ? 0xC0604212 : 0xC0584212;
// Given out by CCISS_GETLUNINFO and expected back in the address of each command, so a command
// addressed elsewhere fails the test.
constexpr uint32_t kLogicalDrive = 0x40000003;

// A node, or the kernel's entry of a block device in sysfs, which has no drive.
struct OpenNode {
    SimulatedDrive* drive;
    int flags;
    std::string node;
    std::optional<dev_t> number; // Of the device that the node led to when it was opened.
    // Goes with the entry, so closing the handle releases the lock.
    bool locked = false;
};

std::mutex gMutex; // Guards gOpen.
std::map<std::intptr_t, OpenNode> gOpen;
// Read and raised under gMutex; numbers are not used again after a close.
std::intptr_t gNextDescriptor = 1000;

// Returns a copy, so the caller can work on the drive without holding gMutex. A handle that is not
// open makes at() throw.
OpenNode NodeOf(const DriveHandle& handle)
{
    const std::lock_guard lock(gMutex);
    return gOpen.at(handle.native());
}

int Error(int error)
{
    errno = error;
    return -1;
}

// The node that a path names, through a link.
std::string Followed(const std::string& path)
{
    const auto link = machine.links.find(path);
    return link != machine.links.end() ? link->second : path;
}

// "/dev/cciss/c0d0p1" loses its "1" and then its "p", which follows a digit, and gives
// "/dev/cciss/c0d0". "/dev/loop0" becomes "/dev/loop" and keeps the "p", as an "o" stands before
// it.
std::string WholeDiskOf(const std::string& node)
{
    std::string disk = node;
    while (!disk.empty() && std::isdigit(static_cast<unsigned char>(disk.back())))
        disk.pop_back();
    if (disk.size() > 1 && disk.back() == 'p' && std::isdigit(static_cast<unsigned char>(disk.end()[-2])))
        disk.pop_back();
    // A shortened name counts only if it is a node itself; otherwise the node is taken for a whole
    // disk.
    return disk != node && machine.nodes.contains(disk) ? disk : node;
}

// The disk that a device lies on, by the number that a node of it has now.
std::optional<dev_t> DiskNumberOf(dev_t device)
{
    for (const auto& node : machine.nodes)
        if (Sys_BlockDeviceNumber(node.first) == device)
            return Sys_BlockDeviceNumber(WholeDiskOf(node.first));
    return std::nullopt;
}

// Whether a claim of the one device stands in the way of a claim of the other. The kernel claims devices,
// not names: a node renamed or made elsewhere claims what it leads to.
bool Overlap(dev_t device, dev_t other)
{
    // With a disk 8:0 and its partitions 8:1 and 8:2, the disk overlaps both, but the partitions
    // do not overlap each other: the disk of each is 8:0, which is neither of them. An unknown
    // device has an empty disk number, which equals nothing.
    return device == other || DiskNumberOf(device) == other || DiskNumberOf(other) == device;
}

// The node must exist, as its number is dereferenced; Mount and Sys_Open check that first. The
// caller must not hold gMutex, which is taken here.
bool CanClaim(const std::string& node)
{
    const auto device = Sys_BlockDeviceNumber(node);
    const auto overlaps = [&](std::optional<dev_t> held) { return held && Overlap(*device, *held); };
    const std::lock_guard lock(gMutex);
    return std::ranges::none_of(
               machine.claimed,
               [&](const std::string& held) { return overlaps(Sys_BlockDeviceNumber(held)); }) &&
           std::ranges::none_of(gOpen, [&](const auto& open) {
               // Opens without O_EXCL hold nothing. The number kept at the open is compared, so
               // the claim stays on its device when the node is renumbered later.
               return (open.second.flags & O_EXCL) && overlaps(open.second.number);
           });
}

// The kernel has one entry for each block device, whichever nodes lead to it: "/sys/dev/block/22:0/dev",
// which reads "22:0\n".
std::optional<std::string> EntryOfDevice(const std::string& path)
{
    for (const auto& node : machine.nodes) {
        const dev_t number = *Sys_BlockDeviceNumber(node.first);
        const std::string text = std::to_string(major(number)) + ":" + std::to_string(minor(number));
        if (path == "/sys/dev/block/" + text + "/dev")
            return text + "\n";
    }
    return std::nullopt;
}

// Only the path is stored. Sys_ReadAt makes the text anew at each read, from the nodes as they are
// then.
DriveHandle OpenEntry(const std::string& path, int flags)
{
    if ((flags & O_ACCMODE) != O_RDONLY)
        return DriveHandle(Error(EACCES));
    const std::lock_guard lock(gMutex);
    gOpen[gNextDescriptor] = {nullptr, flags, path, std::nullopt};
    return DriveHandle(gNextDescriptor++);
}

// Returns 0 even when the command fails: the outcome stands in the header alone. The timeout comes
// in milliseconds and Execute gets whole seconds, so 1500 becomes 1.
int ScsiGeneric(SimulatedDrive& drive, sg_io_hdr& header)
{
    EXPECT_EQ(header.interface_id, 'S');
    EXPECT_THAT(header.dxfer_direction, testing::AnyOf(-2, -3));
    EXPECT_EQ(header.mx_sb_len, 32);
    EXPECT_EQ(header.iovec_count | header.flags, 0u);
    const auto ending = drive.Execute('P', {header.cmdp, header.cmd_len},
                                      {static_cast<uint8_t*>(header.dxferp), header.dxfer_len},
                                      header.dxfer_direction == -3, header.timeout / 1000);
    header.status = ending.status;
    // The status without its lowest bit: 0x02 gives 1.
    header.masked_status = ending.status >> 1;
    header.host_status = machine.hostStatus;
    header.driver_status = ending.sense.empty() ? 0 : 8;
    // A host error asks for a check even when the drive's own status is 0.
    header.info = header.status || header.host_status ? SG_INFO_CHECK : SG_INFO_OK;
    header.resid = int(ending.residual);
    header.sb_len_wr = uint8_t(ending.sense.size());
    std::ranges::copy(ending.sense, header.sbp);
    return 0;
}

int Packet(SimulatedDrive& drive, cdrom_generic_command& command)
{
    const auto ending =
        drive.Execute('K', command.cmd, {command.buffer, command.buflen},
                      command.data_direction == CGC_DATA_READ, command.timeout / sysconf(_SC_CLK_TCK));
    // Copied before the status is looked at, because EIO says nothing of the cause and the caller
    // finds it in the sense data.
    std::ranges::copy(ending.sense, reinterpret_cast<uint8_t*>(command.sense));
    if (ending.status != 0)
        return Error(EIO);
    // On success the length becomes the bytes that were not transferred: 2048 asked for and 2000
    // delivered leave 48.
    command.buflen = unsigned(ending.residual);
    return 0;
}

int SmartArray(SimulatedDrive& drive, BIG_IOCTL_Command_struct& command)
{
    EXPECT_EQ(Slice(command.LUN_info.LunAddrBytes, 0, 8), Le32(kLogicalDrive) + Bytes(4));
    const uint8_t type = reinterpret_cast<const uint8_t*>(&command.Request)[1];
    // The buffer may take up to 31 pieces of malloc_size: 65536 allows 2031616 bytes. The type
    // byte must agree with the data: 0x20 without a buffer, 0xA0 for a read and 0x60 for the other
    // direction.
    if (command.malloc_size > MAX_KMALLOC_SIZE || command.buf_size > command.malloc_size * 31 ||
        (command.buf_size == 0 ? type != 0x20 : type != 0xA0 && type != 0x60))
        return Error(EINVAL);

    const auto ending = drive.Execute('S', {command.Request.CDB, command.Request.CDBLen},
                                      {command.buf, command.buf_size}, type == 0xA0, command.Request.Timeout);
    ErrorInfo_struct& result = command.error_info;
    // A status outranks a residual, so a command that failed with data missing reports the target
    // status, not an underrun.
    result.CommandStatus = ending.status     ? CMD_TARGET_STATUS
                           : ending.residual ? CMD_DATA_UNDERRUN
                                             : CMD_SUCCESS;
    if (machine.smartArrayStatus != 0)
        result.CommandStatus = machine.smartArrayStatus;
    result.ScsiStatus = ending.status;
    result.ResidualCnt = uint32_t(ending.residual);
    result.SenseLen = uint8_t(ending.sense.size());
    std::ranges::copy(ending.sense, result.SenseInfo);
    return 0;
}

} // namespace

void ResetMachine()
{
    // Brings back the default files too. gOpen is left alone, so handles still open go on counting
    // in OpenHandleCount.
    machine = {};
}

std::string Install(uint8_t code, SimulatedDrive& drive)
{
    // Replaces all nodes by this one. It has no entry in numbers after a reset and so is 22:0, as
    // the default "/sys/block/hdc/dev" says.
    machine.nodes = {{code == 0x2B ? "/dev/cciss/c0d0p1" : "/dev/hdc", &drive}};
    machine.files["/proc/ide/hdc/media"] = "cdrom\n";
    return code == 0x2B ? "c0d0p1: SAS Disk" : "hdc: Any Drive";
}

size_t OpenHandleCount()
{
    const std::lock_guard lock(gMutex);
    return gOpen.size();
}

void DriveHandle::CloseNative(std::intptr_t native)
{
    const std::lock_guard lock(gMutex);
    // Fails the test when a handle is closed twice or was never open. The entry takes its claim
    // with it.
    EXPECT_EQ(gOpen.erase(native), 1u);
}

int SimulatedMachine::Mount(const std::string& node, const std::string& point)
{
    const auto number = Sys_BlockDeviceNumber(node);
    if (!number)
        return Error(ENOTBLK);
    if (!CanClaim(node))
        return Error(EBUSY);
    claimed.insert(node);
    // "/dev/hdc" on "/mnt" adds "40 1 22:0 / /mnt rw - ext4 /dev/hdc rw".
    files["/proc/self/mountinfo"] += "40 1 " + std::to_string(major(*number)) + ":" +
                                     std::to_string(minor(*number)) + " / " + point + " rw - ext4 " + node +
                                     " rw\n";
    return 0;
}

void SimulatedMachine::SetUpLoop(const std::string& loop, dev_t number, const std::string& backingFile)
{
    // Without a drive the loop device is found, listed and numbered, but Sys_Open refuses it with
    // EACCES.
    nodes[loop] = nullptr;
    numbers[loop] = number;
    const std::string name = loop.substr(loop.rfind('/') + 1);
    files["/sys/block/" + name + "/dev"] =
        std::to_string(major(number)) + ":" + std::to_string(minor(number));
    files["/sys/block/" + name + "/loop/backing_file"] = backingFile + "\n";
}

DriveHandle Sys_Open(const std::string& path, int flags)
{
    // Comes before any lookup, so what the hook changes in the machine already holds for this
    // open. Neither hook runs under gMutex, so they may call Mount, which takes it.
    if (machine.beforeEachOpen)
        machine.beforeEachOpen(path);
    if (EntryOfDevice(path))
        return OpenEntry(path, flags);
    const std::string node = Followed(path);
    const auto found = machine.nodes.find(node);
    if (found == machine.nodes.end() || !found->second)
        return DriveHandle(Error(EACCES));
    if ((flags & O_EXCL) && !CanClaim(node))
        return DriveHandle(Error(EBUSY));
    if (found->second->writeProtected && (flags & O_ACCMODE) != O_RDONLY)
        return DriveHandle(Error(EROFS));
    if (!(flags & O_EXCL) && machine.beforeOpen)
        machine.beforeOpen(node);
    // Read after beforeOpen, so a device renumbered by the hook is entered with its new number.
    const auto number = Sys_BlockDeviceNumber(node);
    const std::lock_guard lock(gMutex);
    if (!(flags & O_EXCL))
        machine.lastOpenFlags = flags;
    gOpen[gNextDescriptor] = {found->second, flags, node, number};
    return DriveHandle(gNextDescriptor++);
}

int Sys_Ioctl(const DriveHandle& handle, unsigned long request, void* argument)
{
    SimulatedDrive& drive = *NodeOf(handle).drive;
    switch (request) {
    case BLKSSZGET:
        *static_cast<int*>(argument) = int(drive.blockLength);
        return 0;
    case BLKGETSIZE64:
        *static_cast<uint64_t*>(argument) = drive.partitionSize ? drive.partitionSize : drive.size();
        return 0;
    case CCISS_GETLUNINFO:
        static_cast<LogvolInfo_struct*>(argument)->LunID = kLogicalDrive;
        return 0;
    }
    // The sizes and the logical drive above are answered even when the drive's calls fail; only
    // commands meet this error.
    if (drive.callError)
        return Error(drive.callError);
    switch (request) {
    case 0x2285:
        return ScsiGeneric(drive, *static_cast<sg_io_hdr*>(argument));
    case 0x5393:
        return Packet(drive, *static_cast<cdrom_generic_command*>(argument));
    case kSmartArrayRequest:
        return SmartArray(drive, *static_cast<BIG_IOCTL_Command_struct*>(argument));
    default:
        ADD_FAILURE() << "unknown request " << request;
        return Error(ENOTTY);
    }
}

ssize_t Sys_ReadAt(const DriveHandle& handle, uint64_t offset, std::span<uint8_t> data)
{
    const OpenNode open = NodeOf(handle);
    if (!open.drive) {
        const std::string text = EntryOfDevice(open.node).value_or("").substr(offset);
        // The entry "22:0\n" read into 64 bytes gives 5, and a read at offset 5 gives 0, the end
        // of the file.
        const size_t count = std::min(text.size(), data.size());
        std::copy_n(text.begin(), count, data.begin());
        return ssize_t(count);
    }
    SimulatedDrive& drive = *open.drive;
    // Offsets count from the start of the partition: 512 in a partition at 1048576 reads the drive
    // at 1049088.
    return drive.callError ? Error(drive.callError)
                           : ssize_t(drive.Read(drive.partitionStart + offset, data));
}

ssize_t Sys_WriteAt(const DriveHandle& handle, uint64_t offset, std::span<const uint8_t> data)
{
    const OpenNode open = NodeOf(handle);
    SimulatedDrive* const drive = open.drive;
    // Also turns away sysfs entries, which are open for reading only, before their null drive is
    // used.
    if ((open.flags & O_ACCMODE) == O_RDONLY)
        return Error(EBADF);
    return drive->callError ? Error(drive->callError)
                            : ssize_t(drive->Write(drive->partitionStart + offset, data));
}

int Sys_Sync(const DriveHandle& handle)
{
    // Noted even when the flush then fails, so the journal shows the attempt.
    NodeOf(handle).drive->journal += 'f';
    return machine.flushError ? Error(machine.flushError) : 0;
}

// Unmounts that succeed are tested on a real kernel.
int Sys_Unmount(const std::string& mountPoint)
{
    machine.unmounts.push_back(mountPoint);
    return Error(EPERM);
}

// As flock: one lock of a file at a time, whichever open of it holds it.
int Sys_LockExclusively(const DriveHandle& file)
{
    const std::lock_guard lock(gMutex);
    OpenNode& open = gOpen.at(file.native());
    const bool heldElsewhere = std::ranges::any_of(
        gOpen, [&](const auto& other) { return other.second.locked && other.second.node == open.node; });
    // The search finds this open too, so one that already holds the lock may take it again. Opens
    // are matched by the node's name, not its number.
    if (heldElsewhere && !open.locked)
        return Error(EWOULDBLOCK);
    open.locked = true;
    return 0;
}

bool Sys_Exists(const std::string& path)
{
    return machine.nodes.contains(Followed(path)) || machine.files.contains(path) || path == "/dev/";
}

std::optional<dev_t> Sys_BlockDeviceNumber(const std::string& path)
{
    const std::string node = Followed(path);
    if (!machine.nodes.contains(node))
        return std::nullopt;
    const auto number = machine.numbers.find(node);
    // Nodes without a number of their own share 22:0 and so stand in the way of each other's
    // claims; separate devices need entries in numbers.
    return number != machine.numbers.end() ? number->second : makedev(22, 0);
}

std::optional<dev_t> Sys_BlockDeviceNumber(const DriveHandle& drive)
{
    // The number from the time of the open, whatever the node leads to now; empty for a sysfs
    // entry.
    return NodeOf(drive).number;
}

std::optional<dev_t> Sys_DeviceOfFile(const std::string& path)
{
    if (const auto number = Sys_BlockDeviceNumber(path))
        return number;
    const auto file = machine.fileSystems.find(path);
    return file != machine.fileSystems.end() ? std::optional(file->second) : std::nullopt;
}

std::optional<std::string> Sys_ReadText(const std::string& path)
{
    return machine.files.contains(path) ? std::optional(machine.files.at(path)) : std::nullopt;
}

std::vector<std::string> Sys_Glob(const std::string& pattern)
{
    std::vector<std::string> found;
    for (const auto& node : machine.nodes)
        if (fnmatch(pattern.c_str(), node.first.c_str(), FNM_PATHNAME) == 0)
            found.push_back(node.first);
    return found;
}

std::optional<std::vector<std::string>> Sys_ListDirectory(const std::string& path)
{
    std::set<std::string> names;
    const size_t start = path.size() + 1;
    for (const auto& file : machine.files)
        if (file.first.starts_with(path + "/"))
            names.insert(file.first.substr(start, file.first.find('/', start) - start));
    if (names.empty())
        return std::nullopt;
    return std::vector(names.begin(), names.end());
}
