// The system calls of the Windows drive back ends, answered as the storage drivers answer them.
#include "tests/Dravena/Drives/Windows/SimulatedMachine.h"

#include <ntddscsi.h>
#include <winioctl.h>

SimulatedMachine machine;

const int kBadBlockError = ERROR_CRC;
const int kGoneError = ERROR_DEVICE_NOT_CONNECTED;
const std::optional<size_t> kHardDiskFormatCapacities = 13;

namespace {

constexpr bool kWide = sizeof(void*) == 8;

struct OpenDevice {
    std::string name;
    SimulatedLetter* letter;
    bool hasAccess;
    bool reachesLastSector;
    bool locked = false;

    bool isVolume() const { return !name.starts_with("PHYSICALDRIVE"); }
    SimulatedDrive& drive() const { return *letter->drive; }
    uint64_t start() const { return isVolume() ? drive().partitionStart : 0; }
    uint64_t size() const
    {
        return isVolume() && drive().partitionSize ? drive().partitionSize : drive().size();
    }
};

std::mutex gMutex; // Guards gOpen.
std::map<std::intptr_t, OpenDevice> gOpen;
std::intptr_t gNextHandle = 1000;

OpenDevice& DeviceBehind(const DriveHandle& handle)
{
    const std::lock_guard lock(gMutex);
    return gOpen.at(handle.native());
}

std::nullopt_t Error(DWORD error)
{
    SetLastError(error);
    return std::nullopt;
}

template <typename Answer>
std::optional<DWORD> Give(const Answer& answer, void* out, DWORD outSize)
{
    if (outSize < sizeof answer)
        return Error(ERROR_INSUFFICIENT_BUFFER);
    *static_cast<Answer*>(out) = answer;
    return sizeof answer;
}

std::optional<DWORD> PassThrough(SimulatedDrive& drive, uint8_t* buffer, DWORD size)
{
    auto& request = *reinterpret_cast<SCSI_PASS_THROUGH_DIRECT*>(buffer);
    EXPECT_EQ(size, kWide ? 96u : 80u);
    EXPECT_EQ(request.Length, kWide ? 56 : 44);
    EXPECT_EQ(request.SenseInfoOffset, kWide ? 60u : 48u);
    EXPECT_EQ(request.SenseInfoLength, 32);
    EXPECT_EQ(Bytes({request.PathId, request.TargetId, request.Lun}), Bytes({0, 1, 0}));
    if (drive.callError)
        return Error(drive.callError);
    if (request.DataTransferLength >= 0x10000)
        return Error(ERROR_INVALID_PARAMETER);

    const auto ending = drive.Execute('P', {request.Cdb, request.CdbLength},
                                      {static_cast<uint8_t*>(request.DataBuffer), request.DataTransferLength},
                                      request.DataIn == SCSI_IOCTL_DATA_IN, request.TimeOutValue);
    request.ScsiStatus = ending.status;
    request.DataTransferLength -= ULONG(ending.residual);
    std::ranges::copy(ending.sense, buffer + request.SenseInfoOffset);
    return size;
}

std::optional<DWORD> QueryProperty(int bus, BytesView query, void* out, DWORD outSize)
{
    EXPECT_EQ(Slice(query, 0, query.size()), Bytes(12));
    EXPECT_EQ(outSize, 551u);
    STORAGE_DEVICE_DESCRIPTOR descriptor{};
    descriptor.BusType = STORAGE_BUS_TYPE(bus);
    return bus == 0 ? Error(ERROR_INVALID_FUNCTION) : Give(descriptor, out, outSize);
}

bool HasVolume(const SimulatedLetter& letter)
{
    return letter.type == DRIVE_FIXED || letter.type == DRIVE_REMOVABLE || letter.type == DRIVE_CDROM;
}

std::string VolumePathOf(char letter)
{
    return R"(\\?\Volume{)" + std::string{letter, ':'} + "}";
}

// What a path opens, and its name in the events: a disk by its number, a letter's volume by the letter
// whichever path names it, and a volume without one by its own name.
std::pair<SimulatedLetter*, std::string> Resolve(const std::string& path)
{
    if (path.starts_with(R"(\\.\PHYSICALDRIVE)")) {
        const std::string name = path.substr(4);
        return {&machine.letters.at(char('A' + std::stoi(name.substr(13)))), name};
    }
    if (path.starts_with(R"(\\.\)"))
        return {&machine.letters.at(path[4]), path.substr(4)};
    EXPECT_THAT(path, testing::StartsWith(R"(\\?\Volume{)"));
    EXPECT_THAT(path, testing::Not(testing::EndsWith("\\"))) << "that opens the volume's root folder";
    const std::string volume = path.substr(4);
    if (machine.unlettered.contains(volume))
        return {&machine.unlettered.at(volume), volume};
    EXPECT_EQ(path, VolumePathOf(path[11]));
    return {&machine.letters.at(path[11]), path.substr(11, 2)};
}

// Whether an open handle holds the lock of the volume. The caller holds gMutex.
bool IsLocked(const std::string& volume)
{
    return std::ranges::any_of(
        gOpen, [&](const auto& open) { return open.second.locked && open.second.name == volume; });
}

bool TakeLock(OpenDevice& device)
{
    const std::lock_guard lock(gMutex);
    if (IsLocked(device.name))
        return false;
    device.locked = true;
    return true;
}

int DiskOf(const OpenDevice& device)
{
    if (device.letter->disk >= 0)
        return device.letter->disk;
    EXPECT_EQ(device.name.size(), 2u) << "a volume without a letter tells its disk";
    return device.name[0] - 'A';
}

// The error that a transfer meets, or 0.
DWORD Obstacle(const OpenDevice& device, uint64_t offset, size_t size)
{
    const uint32_t sector = device.drive().blockLength;
    if (offset % sector != 0 || size % sector != 0)
        return ERROR_INVALID_PARAMETER;
    if (offset + size > device.size() - (device.reachesLastSector ? 0 : sector))
        return ERROR_HANDLE_EOF;
    return device.drive().callError;
}

} // namespace

void ResetMachine()
{
    machine = {};
}

std::string Install(uint8_t code, SimulatedDrive& drive)
{
    constexpr int kBuses[] = {7, 7, 0, 7, 2, 1, 11, 7, 3, 3, 11, 10};
    const UINT type = code <= 0x22 ? DRIVE_REMOVABLE : code <= 0x26 ? DRIVE_CDROM : DRIVE_FIXED;
    const char* const dosName = IsFloppyDrive(code) ? R"(\Device\Floppy0)" : R"(\Device\HarddiskVolume5)";
    machine.letters['E'] = {type, kBuses[code - 0x20], dosName, &drive};
    machine.events.clear();
    return "E: Any Drive";
}

size_t OpenHandleCount()
{
    const std::lock_guard lock(gMutex);
    return gOpen.size();
}

void DriveHandle::CloseNative(std::intptr_t native)
{
    const std::lock_guard lock(gMutex);
    const auto closed = gOpen.extract(native);
    ASSERT_TRUE(closed);
    if (closed.mapped().hasAccess)
        machine.events.push_back("close " + closed.mapped().name);
}

DriveHandle Sys_Open(const std::string& path, DWORD access)
{
    EXPECT_THAT(access, testing::AnyOf(0u, GENERIC_READ | GENERIC_WRITE));
    const auto [letter, name] = Resolve(path);
    if (access != 0 && letter->opensAllowed-- <= 0)
        return {};

    const std::lock_guard lock(gMutex);
    if (access != 0)
        machine.events.push_back("open " + name);
    // A file system lets nobody open a locked volume but the handle that locked it, unless for its attributes
    // alone, which the system answers without the file system.
    if (access != 0 && IsLocked(name)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return {};
    }
    gOpen[gNextHandle] = {name, letter, access != 0, name.starts_with("PHYSICALDRIVE")};
    return DriveHandle(gNextHandle++);
}

std::optional<DWORD> Sys_Control(const DriveHandle& handle, DWORD code, void* in, DWORD inSize, void* out,
                                 DWORD outSize)
{
    OpenDevice& device = DeviceBehind(handle);
    SimulatedLetter& letter = *device.letter;
    switch (code) {
    case 0x4D014:
        EXPECT_TRUE(in == out && inSize == outSize);
        return PassThrough(device.drive(), static_cast<uint8_t*>(in), inSize);
    case IOCTL_STORAGE_QUERY_PROPERTY:
        return QueryProperty(letter.bus, {static_cast<uint8_t*>(in), inSize}, out, outSize);
    case 0x90018:
        machine.events.push_back("lock " + device.name);
        EXPECT_TRUE(device.hasAccess && device.isVolume());
        // A volume has one lock, whichever handle holds it.
        if (letter.lockRefusals-- > 0 || !TakeLock(device))
            return Error(ERROR_ACCESS_DENIED);
        return 0;
    case 0x90020:
        machine.events.push_back("dismount " + device.name);
        return 0;
    case FSCTL_ALLOW_EXTENDED_DASD_IO:
        device.reachesLastSector = true;
        return 0;
    case 0x560000: {
        if (!device.isVolume() || letter.type == DRIVE_CDROM)
            return Error(ERROR_INVALID_FUNCTION);
        const VOLUME_DISK_EXTENTS extents{1, {{DWORD(DiskOf(device))}}};
        return letter.diskCount > 1 ? Error(ERROR_MORE_DATA) : Give(extents, out, outSize);
    }
    case IOCTL_DISK_GET_DRIVE_GEOMETRY:
        return Give(DISK_GEOMETRY{.BytesPerSector = device.drive().blockLength}, out, outSize);
    case IOCTL_DISK_GET_LENGTH_INFO:
        // A floppy controller has no bus to name, and does not know this control.
        return letter.bus == 0 ? Error(ERROR_INVALID_FUNCTION) : Give(device.size(), out, outSize);
    default:
        ADD_FAILURE() << "unknown control " << code;
        return Error(ERROR_INVALID_FUNCTION);
    }
}

std::optional<DWORD> Sys_ReadAt(const DriveHandle& handle, uint64_t offset, std::span<uint8_t> data)
{
    const OpenDevice& device = DeviceBehind(handle);
    if (const DWORD error = Obstacle(device, offset, data.size()))
        return Error(error);
    return DWORD(device.drive().Read(device.start() + offset, data));
}

std::optional<DWORD> Sys_WriteAt(const DriveHandle& handle, uint64_t offset, std::span<const uint8_t> data)
{
    const OpenDevice& device = DeviceBehind(handle);
    if (const DWORD error =
            device.drive().writeProtected ? ERROR_WRITE_PROTECT : Obstacle(device, offset, data.size()))
        return Error(error);
    return DWORD(device.drive().Write(device.start() + offset, data));
}

bool Sys_Flush(const DriveHandle& handle)
{
    const OpenDevice& device = DeviceBehind(handle);
    EXPECT_TRUE(device.hasAccess);
    machine.events.push_back("flush " + device.name);
    if (machine.flushError == 0)
        return true;
    SetLastError(machine.flushError);
    return false;
}

UINT Sys_DriveType(const std::string& root)
{
    EXPECT_EQ(root.substr(1), ":");
    return machine.letters.contains(root[0]) ? machine.letters.at(root[0]).type : DRIVE_NO_ROOT_DIR;
}

std::optional<std::string> Sys_DosDeviceName(const std::string& root)
{
    const std::string& name = machine.letters.at(root[0]).dosName;
    return name.empty() ? std::nullopt : std::optional(name);
}

bool Sys_HasFileSystem(const std::string& root)
{
    EXPECT_EQ(root.substr(1), ":");
    return machine.letters.at(root[0]).hasDisc;
}

std::optional<std::vector<std::string>> Sys_Volumes()
{
    if (machine.volumeSearchError)
        return Error(machine.volumeSearchError);
    std::vector<std::string> volumes;
    for (const auto& [letter, drive] : machine.letters)
        if (HasVolume(drive))
            volumes.push_back(VolumePathOf(letter));
    for (const auto& [name, volume] : machine.unlettered)
        volumes.push_back(R"(\\?\)" + name);
    return volumes;
}

std::optional<std::string> Sys_VolumeOf(const std::string& root)
{
    EXPECT_EQ(root.size(), 2u);
    EXPECT_EQ(root.substr(1), ":");
    if (!machine.letters.contains(root[0]) || !HasVolume(machine.letters.at(root[0])))
        return Error(ERROR_FILE_NOT_FOUND);
    return VolumePathOf(root[0]);
}

std::set<std::string> SimulatedMachine::LockedVolumes() const
{
    const std::lock_guard lock(gMutex);
    std::set<std::string> locked;
    for (const auto& [handle, device] : gOpen)
        if (device.locked)
            locked.insert(device.name);
    return locked;
}
