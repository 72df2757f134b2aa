// Tells what kind of drive a letter is: for the media lists, and again when the operator has chosen one.
#include "Core/Storage/MediaList.h"
#include "Core/lib_VirtualStorage/Log.h"
#include "Platform/Windows/DriveCalls.h"
#include "Platform/Windows/Drives.h"
#include "Support/SafeC.h"

#include <cstring>
#include <winioctl.h>

namespace {

constexpr size_t kRootLength = 2;
constexpr DWORD kDescriptorRoom = 551;

struct DriveKind {
    STORAGE_BUS_TYPE bus;
    uint8_t code;
    const char* label;
};

constexpr DriveKind kCdromKinds[] = {
    {BusTypeScsi, REC_PHY_STOR_DEV_NUM_SCSI_CDROM, " SCSI CDROM"},
    {BusTypeAtapi, REC_PHY_STOR_DEV_NUM_IDE_CDROM, " IDE CDROM"},
    {BusTypeUsb, REC_PHY_STOR_DEV_NUM_USB_CDROM, " USB CDROM"},
    {BusTypeSata, REC_PHY_STOR_DEV_NUM_SATA_CDROM, " SATA CDROM"},
};

constexpr DriveKind kHardDiskKinds[] = {
    {BusTypeUsb, REC_PHY_STOR_DEV_NUM_USB_HD, " USB HD"},
    {BusTypeSas, REC_PHY_STOR_DEV_NUM_SAS_HD, " SAS HD"},
    {BusTypeAta, REC_PHY_STOR_DEV_NUM_IDE_HD, " IDE HD"},
};

std::string VolumePath(const std::string& root)
{
    return R"(\\.\)" + root;
}

int Win32_GetMediaBusType(const std::string& root)
{
    STORAGE_PROPERTY_QUERY query{};
    query.PropertyId = StorageDeviceProperty;
    query.QueryType = PropertyStandardQuery;
    struct {
        STORAGE_DEVICE_DESCRIPTOR descriptor;
        uint8_t strings[kDescriptorRoom - sizeof(STORAGE_DEVICE_DESCRIPTOR)];
    } answer{};
    answer.descriptor.Size = kDescriptorRoom;

    // The query needs no access rights, so it neither wakes the drive nor needs an administrator.
    const DriveHandle volume = Sys_Open(VolumePath(root), 0);
    if (!volume.isOpen() ||
        !Sys_Control(volume, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, &answer, kDescriptorRoom))
        return BusTypeUnknown;
    return answer.descriptor.BusType;
}

enum class Removable { No, Floppy, Flash };

// Only the name of its device tells a floppy drive from a flash disk.
Removable RemovableKind(const std::string& root)
{
    const auto name = Sys_DosDeviceName(root);
    if (!name)
        return Removable::No;
    const bool floppy =
        name->find("floppy") != std::string::npos || name->find("Floppy") != std::string::npos;
    return floppy ? Removable::Floppy : Removable::Flash;
}

// False when drives on that bus are not lent.
bool ListByBus(const std::string& root, int bus, std::span<const DriveKind> kinds)
{
    const auto kind = std::ranges::find(kinds, bus, &DriveKind::bus);
    if (kind != kinds.end())
        MapAndInsafter(kind->code, (root + kind->label).c_str());
    return kind != kinds.end();
}

void ListRemovable(const std::string& root)
{
    const Removable kind = RemovableKind(root);
    if (kind == Removable::Floppy)
        MapAndInsafter(REC_PHY_STOR_DEV_NUM_IDE_FLOPPY, (root + " Floppy").c_str());
    if (kind == Removable::Flash)
        MapAndInsafter(REC_PHY_STOR_DEV_NUM_USB_FLASH, (root + " USB Flash").c_str());
}

void ListDrive(const std::string& root)
{
    switch (const int type = static_cast<int>(Sys_DriveType(root))) {
    case DRIVE_CDROM:
        _DbgVMPrint(VMLOG_TRACE, "CD-ROM root:%s,ret=%d", root.c_str(), type);
        if (const int bus = Win32_GetMediaBusType(root); !ListByBus(root, bus, kCdromKinds))
            _DbgVMPrint(VMLOG_TRACE, "CDROM MediaBusType: %i is not supported", bus);
        return;
    case DRIVE_REMOVABLE:
        _DbgVMPrint(VMLOG_TRACE, "Floppy or Flash root:%s,ret=%d", root.c_str(), type);
        return ListRemovable(root);
    case DRIVE_FIXED:
        _DbgVMPrint(VMLOG_TRACE, "Hard Disk root:%s,ret=%d ", root.c_str(), type);
        if (const int bus = Win32_GetMediaBusType(root); !ListByBus(root, bus, kHardDiskKinds))
            _DbgVMPrint(VMLOG_TRACE, "HD MediaBusType: %i is not supported", bus);
        return;
    }
}

void Win32_PrepareMediaInfoOnClientComputer()
{
    for (char letter = 'A'; letter <= 'Z'; ++letter)
        ListDrive({letter, ':'});
}

void Win32_FillDevID(int dev, const char* deviceString)
{
    CopyField(DeviceOf(dev).b_dev_id, VolumePath({deviceString[0], ':'}));
}

// An entry is a root, a blank and a label.
std::string CutToRoot(char* deviceString)
{
    deviceString[std::min(std::strlen(deviceString), kRootLength)] = '\0';
    return deviceString;
}

bool IsRemovable(const std::string& root, Removable kind)
{
    return Sys_DriveType(root) == DRIVE_REMOVABLE && RemovableKind(root) == kind;
}

int CheckDisc(char* deviceString)
{
    return Sys_HasFileSystem(CutToRoot(deviceString)) ? 1 : kCheckNoMedium;
}

int CheckHardDisk(char* deviceString, std::initializer_list<int> buses)
{
    const std::string root = CutToRoot(deviceString);
    return Sys_DriveType(root) == DRIVE_FIXED && std::ranges::count(buses, Win32_GetMediaBusType(root)) ? 1
                                                                                                        : -1;
}

} // namespace

void PrepareMediaInfoOnClientComputer()
{
    Win32_PrepareMediaInfoOnClientComputer();
}

void FillDevID(int dev, const char* name)
{
    Win32_FillDevID(dev, name);
}

int Win32_PhyStorDevCheckDevType_USBFlash(int, char* deviceString)
{
    return IsRemovable(CutToRoot(deviceString), Removable::Flash) ? 1 : -1;
}

int Win32_PhyStorDevCheckDevType_USBFloppy(int, char* deviceString)
{
    const std::string root = CutToRoot(deviceString);
    return IsRemovable(root, Removable::Floppy) && Win32_GetMediaBusType(root) == BusTypeUsb ? 1 : -1;
}

int Win32_PhyStorDevCheckDevType_IDEFloppy(int, char* deviceString)
{
    const std::string root = CutToRoot(deviceString);
    _DbgVMPrint(VMLOG_TRACE, "Win32_PhyStorDevCheckDevType_IDEFloppy-1");
    if (Sys_DriveType(root) != DRIVE_REMOVABLE)
        return -1;
    _DbgVMPrint(VMLOG_TRACE, "Win32_PhyStorDevCheckDevType_IDEFloppy-2");
    const Removable kind = RemovableKind(root);
    if (kind == Removable::No)
        return -1;
    _DbgVMPrint(VMLOG_TRACE, "Win32_PhyStorDevCheckDevType_IDEFloppy-3");
    if (kind != Removable::Floppy)
        return -1;
    _DbgVMPrint(VMLOG_TRACE, "Win32_PhyStorDevCheckDevType_IDEFloppy-4");
    _DbgVMPrint(VMLOG_TRACE, "dev_str=%s,MediaBusType=%d", root.c_str(), Win32_GetMediaBusType(root));
    _DbgVMPrint(VMLOG_TRACE, "Win32_PhyStorDevCheckDevType_IDEFloppy-5");
    return 1;
}

// clang-format off
int Win32_PhyStorDevCheckDevType_USBCDROM(int, char* entry)  { return CheckDisc(entry); }
int Win32_PhyStorDevCheckDevType_IDECDROM(int, char* entry)  { return CheckDisc(entry); }
int Win32_PhyStorDevCheckDevType_SCSICDROM(int, char* entry) { return CheckDisc(entry); }
int Win32_PhyStorDevCheckDevType_SATACDROM(int, char* entry) { return CheckDisc(entry); }
int Win32_PhyStorDevCheckDevType_USBHD(int, char* entry)     { return CheckHardDisk(entry, {BusTypeUsb}); }
int Win32_PhyStorDevCheckDevType_IDEHD(int, char* entry)     { return CheckHardDisk(entry, {BusTypeAta}); }
int Win32_PhyStorDevCheckDevType_SATAHD(int, char* entry)    { return CheckHardDisk(entry, {BusTypeSata}); }
int Win32_PhyStorDevCheckDevType_SASHD(int, char* entry)     { return CheckHardDisk(entry, {BusTypeSas, BusTypeSata}); }
// clang-format on
