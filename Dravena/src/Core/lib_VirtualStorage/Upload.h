// The mount and unmount methods of the two sources that the BMC presents by itself: a floppy image that is
// uploaded to it, and a Web ISO, which it fetches from elsewhere. A mount method finds the device's slot
// connected and leaves it closed; the device thread never sees these connections.
#pragma once

void MtMethod_UploadIMA(int dev);
void UnMtMethod_UploadIMA(int dev);

void MtMethod_WebISO(int dev);
void UnMtMethod_WebISO(int dev);
