// The policy of each product variant.
#include "JNI/ProductVariant.h"

#include "Core/lib_VirtualStorage/Policy.h"

namespace {

enum : uint8_t {
    FUNID_STANDARD = 0,
    FUNID_LENT_MEDIA_ONLY = 1,
    FUNID_DISK_AND_CDROM = 2,
    FUNID_OWN_ORDER = 3,
    FUNID_READ_ONLY_IMAGES = 4,
};

constexpr std::array kDeviceCounts{3, 4, 2, 3, 4};

// Every code is offered until it is hidden.
void Hide(std::initializer_list<uint8_t> codes)
{
    for (const uint8_t code : codes)
        UI_SetMediaTypeStateForDev(DeviceCount(), code, 0);
}

} // namespace

uint8_t FunIDOf(int productChar, int funId, int subId)
{
    if (funId != 0 || subId != 0)
        return static_cast<uint8_t>(funId);
    switch (productChar) {
    case 'a':
    case 'Y':
        return FUNID_DISK_AND_CDROM;
    case 'W':
    case 'X':
        return FUNID_LENT_MEDIA_ONLY;
    case 'U':
    case 'V':
        return FUNID_READ_ONLY_IMAGES;
    default:
        return FUNID_STANDARD;
    }
}

int FunIDToDevInfo(uint8_t FunID)
{
    return FunID < kDeviceCounts.size() ? kDeviceCounts[FunID] : 0;
}

void FunIDToSetMediaTypeStateForDev(uint8_t FunID)
{
    switch (FunID) {
    case FUNID_STANDARD:
    case FUNID_DISK_AND_CDROM:
        return Hide({REC_FILE_STOR_DEV_NUM_FOLDER, REC_FILE_STOR_DEV_NUM_IMG_RO});
    case FUNID_LENT_MEDIA_ONLY:
        return Hide({REC_FILE_STOR_DEV_NUM_UPLOAD_IMA, REC_FILE_STOR_DEV_NUM_FOLDER,
                     REC_FILE_STOR_DEV_NUM_IMG_RO, REC_FILE_STOR_DEV_NUM_WEB_ISO});
    case FUNID_OWN_ORDER:
        UI_SetMediaTypeSequenceForDev(DeviceCount(), REC_FILE_STOR_DEV_NUM_ISO, 0);
        UI_SetMediaTypeSequenceForDev(DeviceCount(), REC_FILE_STOR_DEV_NUM_IMG_RO, 1);
        UI_SetMediaTypeSequenceForDev(DeviceCount(), REC_PHY_STOR_DEV_NUM_IDE_CDROM, 0);
        return Hide({REC_NO_SELECT});
    case FUNID_READ_ONLY_IMAGES:
        return Hide({REC_FILE_STOR_DEV_NUM_FOLDER, REC_FILE_STOR_DEV_NUM_WEB_ISO});
    }
}

void FunIDToHostDevType(uint8_t FunID)
{
    if (FunID != FUNID_DISK_AND_CDROM) {
        UI_SetHostDevType(DeviceCount(), HOSTDEV_BY_MEDIA_TYPE);
        return;
    }
    UI_SetHostDevType(0, HOSTDEV_SCSI_DISK);
    UI_SetHostDevType(1, HOSTDEV_SFF8070I);
}

void FunIDToOEMStr(uint8_t FunID)
{
    if (FunID != FUNID_DISK_AND_CDROM)
        return;
    UI_SetOEMStrForDev(0, 1, 0, REC_NO_SELECT, "IPMI    ", "Virtual Disk    ", "3000");
    UI_SetOEMStrForDev(1, 1, 0, REC_NO_SELECT, "IPMI    ", "Virtual CDROM   ", "3000");
}
