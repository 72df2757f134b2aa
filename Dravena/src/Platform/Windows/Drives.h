// The Windows cells of the physical rows, and the pass-through beneath them.
#pragma once

#include "Core/Storage/Drive.h"

DriveReply Win32_PhyStorCMD_API(int dev, const DriveRequest& request);

// The device-specific byte of MODE SENSE(10), or -1 when the drive does not answer it.
int Win32_PhyStorGetWriteProtect(int dev);

// The sense that a Win32 error amounts to, or the given one. The supervision is told when the drive is gone.
Sense Win32_SenseOfError(int dev, unsigned long error, Sense otherwise);

int Win32_PhyStorDevOpen(int dev);
int Win32_PhyStorDevOpen_CDROM(int dev);
void Win32_PhyStorDevClose(int dev);
void Win32_PhyStorUpdateFS(int dev);
int Win32_PhyStorLockDev(int dev);

// A flash disk is driven as a whole disk while a second handle holds its volume locked.
int Win32_PhyStorDevOpen_PhyDev(int dev);
void Win32_PhyStorDevClose_PhyDev(int dev);
void Win32_PhyStorUpdateFS_Vol(int dev);
int Win32_PhyStorLockDev_PhyOpen(int dev);

int Win32_PhyStorDevCheckDevType_USBFlash(int dev, char* deviceString);
int Win32_PhyStorDevCheckDevType_USBFloppy(int dev, char* deviceString);
int Win32_PhyStorDevCheckDevType_IDEFloppy(int dev, char* deviceString);
int Win32_PhyStorDevCheckDevType_USBCDROM(int dev, char* deviceString);
int Win32_PhyStorDevCheckDevType_IDECDROM(int dev, char* deviceString);
int Win32_PhyStorDevCheckDevType_SCSICDROM(int dev, char* deviceString);
int Win32_PhyStorDevCheckDevType_SATACDROM(int dev, char* deviceString);
int Win32_PhyStorDevCheckDevType_USBHD(int dev, char* deviceString);
int Win32_PhyStorDevCheckDevType_IDEHD(int dev, char* deviceString);
int Win32_PhyStorDevCheckDevType_SATAHD(int dev, char* deviceString);
int Win32_PhyStorDevCheckDevType_SASHD(int dev, char* deviceString);

void Win32_PhyStorDevCMDExecute_CDROM(int dev);

// A supervision pass over a disc drive: what the drive tells of its disc is kept for the server's next
// asking.
void Win32_PollDisc(int dev);
