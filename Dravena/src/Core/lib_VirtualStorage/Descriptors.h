// The USB descriptors of the emulated device, which the plug-in packet hands to the BMC. Any thread may call
// these.
#pragma once

#include "Support/Bytes.h"

// The command set that a mass-storage interface announces.
enum : uint8_t {
    USB_SUBCLASS_ATAPI = 0x02,
    USB_SUBCLASS_SFF8070I = 0x05,
    USB_SUBCLASS_SCSI = 0x06,
};

// Entries 0 to 3 are the devices' mass-storage interfaces, 4 a keyboard and 5 a mouse.
void SetDevInfandEPdescriptorStatus(int entry, bool enabled);
bool GetDevInfandEPdescriptorStatus(int entry);
void SetDevIADdescriptorStatus(int entry, bool enabled);
bool GetDevIADdescriptorStatus(int entry);

void SetDevInterfaceSubClass(int dev, uint8_t subClass);
uint8_t GetDevInterfaceSubClass(int dev);

// Leaves nothing enabled that would make the next device a composite one.
void DisableSharedDescriptors();

// Writes the eight descriptor records, with the device's own interface enabled for as long as that takes.
void FillUSBDescriptors(int dev, ByteWriter& out);
