// The media policy of each device, the OEM identities and the global settings.
#include "Core/lib_VirtualStorage/Policy.h"

#include "Core/lib_VirtualStorage/Lifetime.h"
#include "Core/lib_VirtualStorage/Log.h"
#include "Core/lib_VirtualStorage/Queues.h"
#include "Support/SafeC.h"

#include <algorithm>

namespace {

constexpr int kDefaultLanPort = 623;
constexpr int kFilePositions = 7;
constexpr size_t kInquiryIdentityOffset = 8;
constexpr int kListIndexShift = 23;

constexpr int kSequenceRefused = -1;
constexpr int kSequenceDone = -2;

constexpr MediaOrder kDefaultOrder{
    .Physical = {REC_PHY_STOR_DEV_NUM_IDE_FLOPPY, REC_PHY_STOR_DEV_NUM_USB_FLOPPY,
                 REC_PHY_STOR_DEV_NUM_USB_FLASH, REC_PHY_STOR_DEV_NUM_USB_CDROM,
                 REC_PHY_STOR_DEV_NUM_IDE_CDROM, REC_PHY_STOR_DEV_NUM_SCSI_CDROM,
                 REC_PHY_STOR_DEV_NUM_SATA_CDROM, REC_PHY_STOR_DEV_NUM_USB_HD, REC_PHY_STOR_DEV_NUM_IDE_HD,
                 REC_PHY_STOR_DEV_NUM_SATA_HD, REC_PHY_STOR_DEV_NUM_SAS_HD, REC_PHY_STOR_DEV_NUM_SCSI_HD},
    .File = {REC_FILE_STOR_DEV_NUM_UPLOAD_IMA, REC_FILE_STOR_DEV_NUM_IMG_RO, REC_FILE_STOR_DEV_NUM_IMG_RW,
             REC_FILE_STOR_DEV_NUM_ISO, REC_FILE_STOR_DEV_NUM_WEB_ISO, REC_FILE_STOR_DEV_NUM_FOLDER},
};

std::array<MediaOrder, kMaxDevices> oem_media_support_sequence_table;

// Applies a setting to the device, or to all of them. Gives 0, or -1 when there is no such device.
template <typename Setting>
int ForDevices(int dev, Setting apply)
{
    const RecordsLease lease;
    if (!lease.hasDeviceOrAll(dev))
        return -1;
    for (int each = 0; lease.hasDevice(each); ++each) {
        if (each == dev || !lease.hasDevice(dev))
            apply(each);
    }
    return 0;
}

size_t IndexOfCode(uint8_t code)
{
    return static_cast<size_t>(code - kFirstMediaType);
}

// A class has as many positions in an OEM order as it has rows that may stand there.
int PositionsFor(uint8_t code)
{
    return IsPhyStor(code) ? kPhyStorRows : kFilePositions;
}

uint8_t& OEMOrderEntry(int dev, uint8_t code, int position)
{
    MediaOrder& order = oem_media_support_sequence_table[static_cast<size_t>(dev)];
    return (IsPhyStor(code) ? order.Physical : order.File)[static_cast<size_t>(position)];
}

bool IsOptical(uint8_t code)
{
    return IsCdromDrive(code) || code == REC_FILE_STOR_DEV_NUM_ISO || code == REC_FILE_STOR_DEV_NUM_WEB_ISO;
}

// A device that is always a disk cannot carry discs, and one that is always a drive for discs nothing else.
void Core_AutoSetMediaTypeStateForDevViaHostDevType(int dev, uint8_t type)
{
    if (type != HOSTDEV_SCSI_DISK && type != HOSTDEV_SFF8070I)
        return;
    for (const auto& codes : {kDefaultOrder.Physical, kDefaultOrder.File}) {
        for (const uint8_t code : codes) {
            if (code != 0 && IsOptical(code) == (type == HOSTDEV_SCSI_DISK))
                DeviceOf(dev).MediaTypeState[IndexOfCode(code)] = 0;
        }
    }
}

OEMStrings MakeOEMStrings(const char* vendor, const char* product, const char* revision)
{
    OEMStrings strings;
    std::copy_n(vendor, sizeof strings.OEMVendor, strings.OEMVendor);
    std::copy_n(product, sizeof strings.OEMProduct, strings.OEMProduct);
    std::copy_n(revision, sizeof strings.OEMRevision, strings.OEMRevision);
    return strings;
}

GUIKind KindOfSelection(const VM_Info& device, uint8_t code)
{
    if (code == REC_FILE_STOR_DEV_NUM_WEB_ISO)
        return GUIKIND_FREE;
    if (code == REC_FILE_STOR_DEV_NUM_FOLDER)
        return GUIKIND_FOLDER;
    if (IsFileStor(code))
        return GUIKIND_FILE;
    return device.DevInUse_flg ? GUIKIND_IN_USE : GUIKIND_FREE;
}

} // namespace

const std::array<MediaOrder, kMaxDevices> client_media_support_table{kDefaultOrder, kDefaultOrder,
                                                                     kDefaultOrder, kDefaultOrder};

int UI_SetMediaTypeStateForDev(int dev, uint8_t code, uint8_t value)
{
    if (value > 1)
        return -1;
    return ForDevices(dev, [&](int each) {
        if (code < kFirstMediaType)
            DeviceOf(each).NoSelect_flg = value != 0;
        else
            DeviceOf(each).MediaTypeState[IndexOfCode(code)] = value;
    });
}

int UI_SetMediaTypeSequenceForDev(int dev, uint8_t code, int position)
{
    if (!IsPhyStor(code) && !IsFileStor(code))
        return kSequenceDone;
    if (position < 0 || position >= PositionsFor(code) || MediaRowOf(code) >= PositionsFor(code))
        return kSequenceRefused;
    const int result = ForDevices(dev, [&](int each) {
        const std::lock_guard lock(*st_VMMainInfo.SettingsLock);
        OEMOrderEntry(each, code, position) = code;
        DeviceOf(each).OEMSequence_flg = true;
    });
    return result == 0 ? kSequenceDone : kSequenceRefused;
}

int UI_SetHostDevType(int dev, uint8_t type)
{
    return ForDevices(dev, [&](int each) {
        DeviceOf(each).HostDevType = type;
        Core_AutoSetMediaTypeStateForDevViaHostDevType(each, type);
        DeviceOf(each).CMDSetIdx = type == HOSTDEV_BY_MEDIA_TYPE ? CMDSET_BYPASS : CMDSET_PREMOUNT;
    });
}

void UI_SetOEMStrForDev(int dev, int global, int byType, uint8_t code, const char* vendor,
                        const char* product, const char* revision)
{
    if (!vendor || !product || !revision)
        return;
    ForDevices(dev, [&](int each) {
        VM_Info& device = DeviceOf(each);
        const std::lock_guard lock(*st_VMMainInfo.SettingsLock);
        if (global == 1) {
            device.OEMStrMask |= kOEMStringsSet;
            device.OEMStr = MakeOEMStrings(vendor, product, revision);
        } else if (global == 0 && byType == 1) {
            device.OEMStrMask &= ~kOEMStringsSet;
            if (code < kFirstMediaType)
                return;
            device.OEMStrMaskByType[IndexOfCode(code)] |= kOEMStringsSet;
            device.OEMStrByType[IndexOfCode(code)] = MakeOEMStrings(vendor, product, revision);
        }
    });
}

int UI_GetLanPortFor(int port)
{
    return port != 0 ? port : kDefaultLanPort;
}

int UI_SetEachVMLanPort(int dev, int port)
{
    return ForDevices(dev, [&](int each) { DeviceOf(each).LanPort = UI_GetLanPortFor(port); });
}

int UI_SetGUIVMCount(int count)
{
    MsgIDQueueAPI(kLibraryMessageDevice, MSGID_VM_COUNT_SET);
    if (count < 1 || count > kMaxDevices)
        return -1;
    // The count also says which records are the query slots, so it cannot change under them.
    if (!Core_AwaitRecordsFreed(0) && count != DeviceCount())
        return -1;
    st_VMMainInfo.VMMainInfo_GUI_VMCount = count;
    _DbgVMPrint(VMLOG_TRACE, "st_VMMainInfo.VMMainInfo_GUI_VMCount = %d", count);
    return 0;
}

void UI_SetUSBPlugInPktEncrypt(uint8_t value)
{
    MsgIDQueueAPI(kLibraryMessageDevice, MSGID_ENCRYPTION_SET);
    st_VMMainInfo.USBPlugInPktEncrypt_flg = value;
}

void UI_SetUSBPlugInPktSIDAuth(uint8_t value)
{
    st_VMMainInfo.USBPlugInPktSIDAuth_flg = value;
}

void UI_InitEachDevMediaType(int count)
{
    for (int dev = 0; dev < count; ++dev) {
        DeviceOf(dev).NoSelect_flg = true;
        for (auto& state : DeviceOf(dev).MediaTypeState)
            state = 1;
    }
}

void UI_ResetMediaTypeSequenceForDev(int count)
{
    const std::lock_guard lock(*st_VMMainInfo.SettingsLock);
    for (int dev = 0; dev < count; ++dev) {
        DeviceOf(dev).OEMSequence_flg = false;
        oem_media_support_sequence_table[static_cast<size_t>(dev)] = {};
    }
}

void UI_EmptyAllOEMString(int count)
{
    constexpr char kBlanks[] = "                ";
    const OEMStrings blank = MakeOEMStrings(kBlanks, kBlanks, kBlanks);
    const std::lock_guard lock(*st_VMMainInfo.SettingsLock);
    for (int dev = 0; dev < count; ++dev) {
        VM_Info& device = DeviceOf(dev);
        device.OEMStr = blank;
        device.OEMStrByType.fill(blank);
        device.OEMStrMask = 0;
        device.OEMStrMaskByType = {};
    }
}

int UI_GetMediaTypeSequenceForDev(int dev, uint8_t code, int position)
{
    if (!IsPhyStor(code) && !IsFileStor(code))
        return kSequenceDone;
    if (position < 0 || position >= PositionsFor(code))
        return kSequenceRefused;
    const std::lock_guard lock(*st_VMMainInfo.SettingsLock);
    return OEMOrderEntry(dev, code, position);
}

void UI_GetHostDevType(int dev, uint8_t* type)
{
    *type = DeviceOf(dev).HostDevType;
}

int UI_GetGUIVMCount()
{
    return DeviceCount();
}

uint8_t UI_GetUSBPlugInPktEncrypt()
{
    return st_VMMainInfo.USBPlugInPktEncrypt_flg;
}

uint8_t UI_GetUSBPlugInPktSIDAuth()
{
    return st_VMMainInfo.USBPlugInPktSIDAuth_flg;
}

void UI_GetVMLibVersion(char (&buffer)[kVersionSize])
{
    CopyField(buffer, "1.51.r4");
}

void UI_Check_GUI_Obj_Atb(int dev, int listIndex)
{
    const VM_Info& device = DeviceOf(dev);
    const bool unchecked = device.UnCheckGUIObjAtb_flg;
    _DbgVMPrint(VMLOG_TRACE, "st_VMMainInfo.p_VM_Info[dev_idx].UnCheckGUIObjAtb_flg=%d", unchecked);
    if (!unchecked)
        GUIAtbQueueAPI(dev, KindOfSelection(device, device.CBIdxToMediaType[static_cast<size_t>(listIndex)]));
}

int GetDevTypeIdxInRecArray(int dev, uint8_t code)
{
    const auto& list = DeviceOf(dev).CBIdxToMediaType;
    const auto found = std::find(list.begin(), list.end(), code);
    return found == list.end() ? -1 : static_cast<int>(found - list.begin());
}

int MapVMDevTypeIdxToGUIOBJATBCBIdx(int index)
{
    return index << kListIndexShift;
}

MediaOrder Core_GetMediaOrderForDev(int dev)
{
    const std::lock_guard lock(*st_VMMainInfo.SettingsLock);
    if (DeviceOf(dev).OEMSequence_flg)
        return oem_media_support_sequence_table[static_cast<size_t>(dev)];
    return st_VMMainInfo.p_MediaSupportTable[dev];
}

void ReplaceOEMStringAPI(int dev, int bit, uint8_t* inquiry)
{
    const VM_Info& device = DeviceOf(dev);
    const std::lock_guard lock(*st_VMMainInfo.SettingsLock);
    if ((bit & device.OEMStrMask) != kOEMStringsSet)
        return;
    uint8_t* out = inquiry + kInquiryIdentityOffset;
    out = std::ranges::copy(device.OEMStr.OEMVendor, out).out;
    out = std::ranges::copy(device.OEMStr.OEMProduct, out).out;
    std::ranges::copy(device.OEMStr.OEMRevision, out);
}
