// The media-type codes. Bits 7-5 of a code give the class of the source, bits 4-0 its row in the table of
// that class.
#pragma once

#include <cstdint>

enum : uint8_t {
    REC_NO_SELECT = 0x00,

    REC_PHY_STOR_DEV_TAG = 0x20,
    REC_PHY_STOR_DEV_NUM_USB_FLASH = 0x20,
    REC_PHY_STOR_DEV_NUM_USB_FLOPPY = 0x21,
    REC_PHY_STOR_DEV_NUM_IDE_FLOPPY = 0x22,
    REC_PHY_STOR_DEV_NUM_USB_CDROM = 0x23,
    REC_PHY_STOR_DEV_NUM_IDE_CDROM = 0x24,
    REC_PHY_STOR_DEV_NUM_SCSI_CDROM = 0x25,
    REC_PHY_STOR_DEV_NUM_SATA_CDROM = 0x26,
    REC_PHY_STOR_DEV_NUM_USB_HD = 0x27,
    REC_PHY_STOR_DEV_NUM_IDE_HD = 0x28,
    REC_PHY_STOR_DEV_NUM_SCSI_HD = 0x29,
    REC_PHY_STOR_DEV_NUM_SATA_HD = 0x2A,
    REC_PHY_STOR_DEV_NUM_SAS_HD = 0x2B,

    REC_FILE_STOR_DEV_TAG = 0x40,
    REC_FILE_STOR_DEV_NUM_ISO = 0x40,
    REC_FILE_STOR_DEV_NUM_IMG_RO = 0x41,
    REC_FILE_STOR_DEV_NUM_IMG_RW = 0x42,
    REC_FILE_STOR_DEV_NUM_UPLOAD_IMA = 0x43,
    REC_FILE_STOR_DEV_NUM_WEB_ISO = 0x44,
    REC_FILE_STOR_DEV_NUM_FOLDER = 0x45,
};

// The arrays that have an entry for each code begin at the first physical code.
constexpr int kFirstMediaType = REC_PHY_STOR_DEV_TAG;
constexpr int kMediaTypeCount = 0x100 - kFirstMediaType;

constexpr int kPhyStorRows = 12;
constexpr int kFileStorRows = 6;

constexpr int MediaClassOf(uint8_t code)
{
    return code & 0xE0;
}

constexpr int MediaRowOf(uint8_t code)
{
    return code & 0x1F;
}

constexpr bool IsPhyStor(uint8_t code)
{
    return MediaClassOf(code) == REC_PHY_STOR_DEV_TAG;
}

constexpr bool IsFileStor(uint8_t code)
{
    return MediaClassOf(code) == REC_FILE_STOR_DEV_TAG;
}

constexpr bool IsFloppyDrive(uint8_t code)
{
    return code == REC_PHY_STOR_DEV_NUM_USB_FLOPPY || code == REC_PHY_STOR_DEV_NUM_IDE_FLOPPY;
}

constexpr bool IsCdromDrive(uint8_t code)
{
    return code >= REC_PHY_STOR_DEV_NUM_USB_CDROM && code <= REC_PHY_STOR_DEV_NUM_SATA_CDROM;
}

// What the server is shown as a CD/DVD drive, whose commands are those of multimedia devices.
constexpr bool ShowsAsDisc(uint8_t code)
{
    return IsCdromDrive(code) || code == REC_FILE_STOR_DEV_NUM_ISO;
}

constexpr bool IsHardDisk(uint8_t code)
{
    return code >= REC_PHY_STOR_DEV_NUM_USB_HD && code <= REC_PHY_STOR_DEV_NUM_SAS_HD;
}

constexpr bool IsDiskImage(uint8_t code)
{
    return code == REC_FILE_STOR_DEV_NUM_IMG_RO || code == REC_FILE_STOR_DEV_NUM_IMG_RW;
}

// The BMC serves these by itself, so their connections never go to a device thread.
constexpr bool IsHeldByBmc(uint8_t code)
{
    return code == REC_FILE_STOR_DEV_NUM_UPLOAD_IMA || code == REC_FILE_STOR_DEV_NUM_WEB_ISO;
}
