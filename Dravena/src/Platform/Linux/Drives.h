// The Linux cells of the physical rows, apart from the executors, and the three ways of passing a command
// through.
#pragma once

#include "Core/Storage/Drive.h"

#include <scsi/sg.h>

// Through SG_IO, CDROM_SEND_PACKET and CCISS_BIG_PASSTHRU.
DriveReply Linux_PhyStorCMD_API(int dev, const DriveRequest& request);
DriveReply Linux_PhyStorCMD_IDECDROM_API(int dev, const DriveRequest& request);
DriveReply Linux_PhyStorCMD_SASHD_API(int dev, const DriveRequest& request);

// One SG_IO command, for the scan too, which has no device record.
class ScsiGenericCommand {
public:
    ScsiGenericCommand(const DriveRequest& request, unsigned timeOutMs);
    ScsiGenericCommand(const ScsiGenericCommand&) = delete;

    // False, with errno set, when the ioctl itself failed.
    bool Send(const DriveHandle& drive);

    const sg_io_hdr& header() const { return mHeader; }
    DriveReply reply() const;

private:
    sg_io_hdr mHeader{};
    std::array<uint8_t, 32> mSense{};
};

// Whether a call on the drive that ended with this error shows it gone; if so, the supervision is told.
bool Linux_NoteIfDriveIsGone(int dev, int error);

int Linux_PhyStorDevOpen(int dev);
void Linux_PhyStorDevClose(int dev);
void Linux_PhyStorUpdateFS(int dev);
int Linux_PhyStorLockDev(int dev);
int Linux_PhyStorLockDev_WritableDev(int dev);

// Linux_PhyStorUpdateFS with its result: Good, or why what was written may not be on the medium.
Sense Linux_FlushDrive(int dev);

int Linux_PhyStorDevCheckDevType_USBFlash(int dev, char* deviceString);
int Linux_PhyStorDevCheckDevType_USBFloppy(int dev, char* deviceString);
int Linux_PhyStorDevCheckDevType_IDEFloppy(int dev, char* deviceString);
int Linux_PhyStorDevCheckDevType_USBCDROM(int dev, char* deviceString);
int Linux_PhyStorDevCheckDevType_IDECDROM(int dev, char* deviceString);
int Linux_PhyStorDevCheckDevType_SCSICDROM(int dev, char* deviceString);
int Linux_PhyStorDevCheckDevType_SATACDROM(int dev, char* deviceString);
int Linux_PhyStorDevCheckDevType_USBHD(int dev, char* deviceString);
int Linux_PhyStorDevCheckDevType_IDEHD(int dev, char* deviceString);
int Linux_PhyStorDevCheckDevType_SCSIHD(int dev, char* deviceString);
int Linux_PhyStorDevCheckDevType_SATAHD(int dev, char* deviceString);
