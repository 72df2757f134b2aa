// The tables of physical drives on Windows, and the executors of flash disks, floppies and hard disks.
#include "Core/Storage/Tables.h"

#include "Core/Storage/DriveCommands.h"
#include "Core/Storage/Floppy.h"
#include "Core/lib_VirtualStorage/Mount.h"
#include "Core/lib_VirtualStorage/Policy.h"
#include "Platform/Windows/Drives.h"

namespace {

using Executor = void (*)(int dev);
using Check = int (*)(int dev, char* deviceString);

constexpr std::array<uint8_t, 13> kHardDiskFormatCapacities{
    0x00, 0x00, 0x00, 0x08,                         // One descriptor
    0x01, 0x00, 0x00, 0x00, 0x03, 0x00, 0x02, 0x00, // At most 16777216 x 512
    0x00,                                           //
};

// The drive's own identity, as that of a removable SCSI-2 disk.
void InquireAsRemovable(int dev)
{
    constexpr uint8_t kScsi2 = 0x02;

    VM_Info& device = DeviceOf(dev);
    Linux_PhyStorDevCMDExecute_Default(dev);
    if (device.CBWCB[1] & kInquiryVitalProductData)
        return;
    const MutableByteSpan answer = InBuffer(device);
    answer[1] = kRemovableMedium;
    answer[2] = kScsi2;
    ReplaceOEMStringAPI(dev, kOEMStringsSet, answer.data());
}

void Win32_PhyStorDevCMDExecute_SimToFloppy(int dev)
{
    PhyStorSimToFloppy(dev);
}

void Win32_PhyStorDevCMDExecute_SimToFlash(int dev)
{
    PhyStorSimToFlash(dev, InquiryStrings::OEM);
}

void Win32_PhyStorDevCMDExecute_ByPassFlash(int dev)
{
    switch (OpcodeOf(DeviceOf(dev))) {
    case SCSI_READ_10:
    case SCSI_WRITE_10:
        return PhyStorBlockIO(dev);
    case SCSI_READ_CAPACITY:
        return PhyStorBlockIOCapacity(dev, Win32_PhyStorCMD_API);
    default:
        return Linux_PhyStorDevCMDExecute_Default(dev);
    }
}

void Win32_PhyStorDevCMDExecute_PreMountFlash(int dev)
{
    if (OpcodeOf(DeviceOf(dev)) == SCSI_INQUIRY)
        return PhyStorAnswerInquiry(dev, ab_vf_Inquary, InquiryStrings::OEM);
    Win32_PhyStorDevCMDExecute_ByPassFlash(dev);
}

void Win32_PhyStorDevCMDExecute_HD(int dev)
{
    VM_Info& device = DeviceOf(dev);
    switch (OpcodeOf(device)) {
    case SCSI_READ_10:
    case SCSI_WRITE_10:
    case SCSI_READ_CAPACITY:
        return Win32_PhyStorDevCMDExecute_ByPassFlash(dev);
    case SCSI_READ_FORMAT_CAPACITIES:
        return AnswerBytes(device, kHardDiskFormatCapacities);
    case SCSI_INQUIRY:
        return InquireAsRemovable(dev);
    default:
        return FileStorDevCMDExecuteIMA_Default(dev);
    }
}

constexpr PhyStorDevRelativeFP Row(Check check, Executor execute, int (*open)(int) = Win32_PhyStorDevOpen)
{
    return {execute,          open,  Win32_PhyStorDevClose, MtMethod_Media,
            UnMtMethod_Media, check, Win32_PhyStorUpdateFS, Win32_PhyStorLockDev};
}

constexpr PhyStorDevRelativeFP DiskRow(Check check, Executor execute)
{
    return {
        execute, Win32_PhyStorDevOpen_PhyDev, Win32_PhyStorDevClose_PhyDev, MtMethod_Media, UnMtMethod_Media,
        check,   Win32_PhyStorUpdateFS_Vol,   Win32_PhyStorLockDev_PhyOpen};
}

// clang-format off
constexpr PhyStorDevRelativeFP Win32_PhyStorDevRelativeFP_Default[kPhyStorRows] = {
    Row(Win32_PhyStorDevCheckDevType_USBFlash,  Linux_PhyStorDevCMDExecute_Default),
    Row(Win32_PhyStorDevCheckDevType_USBFloppy, Linux_PhyStorDevCMDExecute_Default),
    Row(Win32_PhyStorDevCheckDevType_IDEFloppy, Linux_PhyStorDevCMDExecute_Default),
    Row(Win32_PhyStorDevCheckDevType_USBCDROM,  Linux_PhyStorDevCMDExecute_Default),
    Row(Win32_PhyStorDevCheckDevType_IDECDROM,  Linux_PhyStorDevCMDExecute_Default),
    Row(Win32_PhyStorDevCheckDevType_SCSICDROM, Linux_PhyStorDevCMDExecute_Default),
    Row(Win32_PhyStorDevCheckDevType_SATACDROM, Linux_PhyStorDevCMDExecute_Default),
    Row(Win32_PhyStorDevCheckDevType_USBHD,     Linux_PhyStorDevCMDExecute_Default),
    Row(Win32_PhyStorDevCheckDevType_IDEHD,     Linux_PhyStorDevCMDExecute_Default),
    Row(Win32_PhyStorDevCheckDevType_IDEHD,     Linux_PhyStorDevCMDExecute_Default), // SCSI hard disk
    Row(Win32_PhyStorDevCheckDevType_SATAHD,    Linux_PhyStorDevCMDExecute_Default),
    Row(Win32_PhyStorDevCheckDevType_SASHD,     Linux_PhyStorDevCMDExecute_Default),
};

constexpr PhyStorDevRelativeFP Win32_PhyStorDevRelativeFP_ByPass[kPhyStorRows] = {
    DiskRow(Win32_PhyStorDevCheckDevType_USBFlash, Win32_PhyStorDevCMDExecute_ByPassFlash),
    Row(Win32_PhyStorDevCheckDevType_USBFloppy, Win32_PhyStorDevCMDExecute_SimToFloppy),
    Row(Win32_PhyStorDevCheckDevType_IDEFloppy, Win32_PhyStorDevCMDExecute_SimToFloppy),
    Row(Win32_PhyStorDevCheckDevType_USBCDROM,  Win32_PhyStorDevCMDExecute_CDROM),
    Row(Win32_PhyStorDevCheckDevType_IDECDROM,  Win32_PhyStorDevCMDExecute_CDROM),
    Row(Win32_PhyStorDevCheckDevType_SCSICDROM, Win32_PhyStorDevCMDExecute_CDROM),
    Row(Win32_PhyStorDevCheckDevType_SATACDROM, Win32_PhyStorDevCMDExecute_CDROM),
    Row(Win32_PhyStorDevCheckDevType_USBHD,     Win32_PhyStorDevCMDExecute_HD),
    Row(Win32_PhyStorDevCheckDevType_IDEHD,     Win32_PhyStorDevCMDExecute_HD),
    Row(Win32_PhyStorDevCheckDevType_IDEHD,     Win32_PhyStorDevCMDExecute_HD), // SCSI hard disk
    Row(Win32_PhyStorDevCheckDevType_SATAHD,    Win32_PhyStorDevCMDExecute_HD),
    Row(Win32_PhyStorDevCheckDevType_SASHD,     Win32_PhyStorDevCMDExecute_HD),
};

constexpr PhyStorDevRelativeFP Win32_PhyStorDevRelativeFP_PreMount[kPhyStorRows] = {
    DiskRow(Win32_PhyStorDevCheckDevType_USBFlash, Win32_PhyStorDevCMDExecute_PreMountFlash),
    Row(Win32_PhyStorDevCheckDevType_USBFloppy, Win32_PhyStorDevCMDExecute_SimToFlash),
    Row(Win32_PhyStorDevCheckDevType_IDEFloppy, Win32_PhyStorDevCMDExecute_SimToFlash),
    Row(Win32_PhyStorDevCheckDevType_USBCDROM,  Win32_PhyStorDevCMDExecute_CDROM, Win32_PhyStorDevOpen_CDROM),
    Row(Win32_PhyStorDevCheckDevType_IDECDROM,  Win32_PhyStorDevCMDExecute_CDROM, Win32_PhyStorDevOpen_CDROM),
    Row(Win32_PhyStorDevCheckDevType_SCSICDROM, Win32_PhyStorDevCMDExecute_CDROM, Win32_PhyStorDevOpen_CDROM),
    Row(Win32_PhyStorDevCheckDevType_SATACDROM, Win32_PhyStorDevCMDExecute_CDROM, Win32_PhyStorDevOpen_CDROM),
    Row(Win32_PhyStorDevCheckDevType_USBHD,     Win32_PhyStorDevCMDExecute_HD),
    Row(Win32_PhyStorDevCheckDevType_IDEHD,     Win32_PhyStorDevCMDExecute_HD),
    Row(Win32_PhyStorDevCheckDevType_IDEHD,     Win32_PhyStorDevCMDExecute_HD), // SCSI hard disk
    Row(Win32_PhyStorDevCheckDevType_SATAHD,    Win32_PhyStorDevCMDExecute_HD),
    Row(Win32_PhyStorDevCheckDevType_SASHD,     Win32_PhyStorDevCMDExecute_HD),
};
// clang-format on

} // namespace

std::array<const PhyStorDevRelativeFP*, CMDSET_COUNT> PhyStorTables()
{
    return {Win32_PhyStorDevRelativeFP_Default, Win32_PhyStorDevRelativeFP_ByPass,
            Win32_PhyStorDevRelativeFP_PreMount};
}
