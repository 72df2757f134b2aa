// The tables of physical drives on Linux, and the executors that show a drive as another kind of device.
#include "Core/Storage/Tables.h"

#include "Core/Storage/DriveCommands.h"
#include "Core/Storage/Floppy.h"
#include "Core/Storage/IsoImage.h"
#include "Core/lib_VirtualStorage/Mount.h"
#include "Platform/Linux/Drives.h"

namespace {

using Executor = void (*)(int dev);

void PassThroughWithIdentity(int dev, const InquiryData& identity, PassThroughFn passThrough)
{
    if (OpcodeOf(DeviceOf(dev)) == SCSI_INQUIRY)
        return PhyStorAnswerInquiry(dev, identity, InquiryStrings::Fixed);
    PhyStorPassThrough(dev, passThrough);
}

// A write has not passed until it is on the medium.
void FlushAfterTransfer(int dev)
{
    VM_Info& device = DeviceOf(dev);
    const Sense sense = Linux_FlushDrive(dev);
    if (sense != Sense::Good && OpcodeOf(device) == SCSI_WRITE_10 && device.bCSWStatus == CSW_PASSED)
        Fail(device, sense);
}

enum class Blocks { PassedThrough, ByBlockIO };

// The drive's own blocks and capacity behind the identity and the manners of a floppy drive.
void SimToRemovableDisk(int dev, Blocks blocks, PassThroughFn passThrough)
{
    const bool byBlockIO = blocks == Blocks::ByBlockIO;
    switch (OpcodeOf(DeviceOf(dev))) {
    case SCSI_READ_10:
    case SCSI_WRITE_10:
        byBlockIO ? PhyStorBlockIO(dev) : PhyStorPassThrough(dev, passThrough);
        return FlushAfterTransfer(dev);
    case SCSI_READ_CAPACITY:
        return byBlockIO ? PhyStorBlockIOCapacity(dev, passThrough) : PhyStorPassThrough(dev, passThrough);
    case SCSI_READ_FORMAT_CAPACITIES:
        return PhyStorPassThrough(dev, passThrough);
    default:
        return FileStorDevCMDExecuteIMA_Default(dev);
    }
}

void Linux_PhyStorDevCMDExecute_SimToFloppy(int dev)
{
    PhyStorSimToFloppy(dev);
}

void Linux_PhyStorDevCMDExecute_SimToFlash(int dev)
{
    PhyStorSimToFlash(dev, InquiryStrings::Fixed);
}

void Linux_PhyStorDevCMDExecute_HD_SimToRemovableDisk(int dev)
{
    SimToRemovableDisk(dev, Blocks::PassedThrough, Linux_PhyStorCMD_API);
}

void Linux_PhyStorDevCMDExecute_HD_SimToRemovableDisk_logical(int dev)
{
    SimToRemovableDisk(dev, Blocks::ByBlockIO, Linux_PhyStorCMD_API);
}

void Linux_PhyStorDevCMDExecute_SASHD_SimToRemovableDisk_logical(int dev)
{
    SimToRemovableDisk(dev, Blocks::ByBlockIO, Linux_PhyStorCMD_SASHD_API);
}

void Linux_PhyStorDevCMDExecute_SASHDFixInquiry(int dev)
{
    PassThroughWithIdentity(dev, ab_vf_Inquary, Linux_PhyStorCMD_SASHD_API);
}

void Linux_PhyStorDevCMDExecute_USBCDROMFixInquiry(int dev)
{
    PassThroughWithIdentity(dev, kCdromInquiry, Linux_PhyStorCMD_API);
}

void Linux_PhyStorDevCMDExecute_IDECDROMFixInquiry(int dev)
{
    PassThroughWithIdentity(dev, kCdromInquiry, Linux_PhyStorCMD_IDECDROM_API);
}

constexpr PhyStorDevRelativeFP Row(int (*check)(int, char*), Executor execute,
                                   int (*lock)(int) = Linux_PhyStorLockDev)
{
    return {execute,
            Linux_PhyStorDevOpen,
            Linux_PhyStorDevClose,
            MtMethod_Media,
            UnMtMethod_Media,
            check,
            Linux_PhyStorUpdateFS,
            lock};
}

constexpr PhyStorDevRelativeFP WritableRow(int (*check)(int, char*), Executor execute)
{
    return Row(check, execute, Linux_PhyStorLockDev_WritableDev);
}

// clang-format off
constexpr PhyStorDevRelativeFP Linux_PhyStorDevRelativeFP_Default[kPhyStorRows] = {
    WritableRow(Linux_PhyStorDevCheckDevType_USBFlash,  Linux_PhyStorDevCMDExecute_Default),
    WritableRow(Linux_PhyStorDevCheckDevType_USBFloppy, Linux_PhyStorDevCMDExecute_Default),
    WritableRow(Linux_PhyStorDevCheckDevType_IDEFloppy, Linux_PhyStorDevCMDExecute_Default),
    Row(Linux_PhyStorDevCheckDevType_USBCDROM,  Linux_PhyStorDevCMDExecute_Default),
    Row(Linux_PhyStorDevCheckDevType_IDECDROM,  Linux_PhyStorDevCMDExecute_Default),
    Row(Linux_PhyStorDevCheckDevType_SCSICDROM, Linux_PhyStorDevCMDExecute_Default),
    Row(Linux_PhyStorDevCheckDevType_SATACDROM, Linux_PhyStorDevCMDExecute_Default),
    Row(Linux_PhyStorDevCheckDevType_USBHD,     Linux_PhyStorDevCMDExecute_Default),
    Row(Linux_PhyStorDevCheckDevType_IDEHD,     Linux_PhyStorDevCMDExecute_Default),
    Row(Linux_PhyStorDevCheckDevType_IDEHD,     Linux_PhyStorDevCMDExecute_Default), // SCSI hard disk
    Row(Linux_PhyStorDevCheckDevType_SATAHD,    Linux_PhyStorDevCMDExecute_Default),
    Row(Linux_PhyStorDevCheckDevType_SATAHD,    Linux_PhyStorDevCMDExecute_Default), // SAS hard disk
};

constexpr PhyStorDevRelativeFP Linux_PhyStorDevRelativeFP_ByPass[kPhyStorRows] = {
    WritableRow(Linux_PhyStorDevCheckDevType_USBFlash,  Linux_PhyStorDevCMDExecute_HD_SimToRemovableDisk),
    WritableRow(Linux_PhyStorDevCheckDevType_USBFloppy, Linux_PhyStorDevCMDExecute_SimToFloppy),
    WritableRow(Linux_PhyStorDevCheckDevType_IDEFloppy, Linux_PhyStorDevCMDExecute_SimToFloppy),
    Row(Linux_PhyStorDevCheckDevType_USBCDROM,  Linux_PhyStorDevCMDExecute_Default),
    Row(Linux_PhyStorDevCheckDevType_IDECDROM,  Linux_PhyStorDevCMDExecute_IDECDROMFixInquiry),
    Row(Linux_PhyStorDevCheckDevType_SCSICDROM, Linux_PhyStorDevCMDExecute_Default),
    Row(Linux_PhyStorDevCheckDevType_SATACDROM, Linux_PhyStorDevCMDExecute_Default),
    Row(Linux_PhyStorDevCheckDevType_USBHD,     Linux_PhyStorDevCMDExecute_HD_SimToRemovableDisk),
    Row(Linux_PhyStorDevCheckDevType_IDEHD,     Linux_PhyStorDevCMDExecute_HD_SimToRemovableDisk_logical),
    Row(Linux_PhyStorDevCheckDevType_SCSIHD,    Linux_PhyStorDevCMDExecute_HD_SimToRemovableDisk_logical),
    Row(Linux_PhyStorDevCheckDevType_SATAHD,    Linux_PhyStorDevCMDExecute_HD_SimToRemovableDisk_logical),
    Row(Linux_PhyStorDevCheckDevType_SATAHD,    Linux_PhyStorDevCMDExecute_SASHDFixInquiry),
};

constexpr PhyStorDevRelativeFP Linux_PhyStorDevRelativeFP_PreMount[kPhyStorRows] = {
    WritableRow(Linux_PhyStorDevCheckDevType_USBFlash,  Linux_PhyStorDevCMDExecute_HD_SimToRemovableDisk),
    WritableRow(Linux_PhyStorDevCheckDevType_USBFloppy, Linux_PhyStorDevCMDExecute_SimToFlash),
    WritableRow(Linux_PhyStorDevCheckDevType_IDEFloppy, Linux_PhyStorDevCMDExecute_SimToFlash),
    Row(Linux_PhyStorDevCheckDevType_USBCDROM,  Linux_PhyStorDevCMDExecute_USBCDROMFixInquiry),
    Row(Linux_PhyStorDevCheckDevType_IDECDROM,  Linux_PhyStorDevCMDExecute_IDECDROMFixInquiry),
    Row(Linux_PhyStorDevCheckDevType_SCSICDROM, Linux_PhyStorDevCMDExecute_USBCDROMFixInquiry),
    Row(Linux_PhyStorDevCheckDevType_SATACDROM, Linux_PhyStorDevCMDExecute_IDECDROMFixInquiry),
    Row(Linux_PhyStorDevCheckDevType_USBHD,     Linux_PhyStorDevCMDExecute_HD_SimToRemovableDisk),
    Row(Linux_PhyStorDevCheckDevType_IDEHD,     Linux_PhyStorDevCMDExecute_HD_SimToRemovableDisk_logical),
    Row(Linux_PhyStorDevCheckDevType_SCSIHD,    Linux_PhyStorDevCMDExecute_HD_SimToRemovableDisk_logical),
    Row(Linux_PhyStorDevCheckDevType_SATAHD,    Linux_PhyStorDevCMDExecute_HD_SimToRemovableDisk_logical),
    Row(Linux_PhyStorDevCheckDevType_SATAHD,    Linux_PhyStorDevCMDExecute_SASHD_SimToRemovableDisk_logical),
};
// clang-format on

} // namespace

std::array<const PhyStorDevRelativeFP*, CMDSET_COUNT> PhyStorTables()
{
    return {Linux_PhyStorDevRelativeFP_Default, Linux_PhyStorDevRelativeFP_ByPass,
            Linux_PhyStorDevRelativeFP_PreMount};
}
