// What each device offers and how it is presented to the server, and the library's few global settings.
#pragma once

#include "Core/lib_VirtualStorage/State.h"
#include "Support/Export.h"

enum : uint8_t {
    HOSTDEV_BY_MEDIA_TYPE = 0,
    HOSTDEV_SCSI_DISK = 1,
    HOSTDEV_SFF8070I = 2,
};

constexpr size_t kVersionSize = 20;

// The setters that an integrator may call, from any thread, once JASWInit has returned. A device index equal
// to the device count means every device. Without records, or with an index out of range, those that take an
// index change nothing and give -1.

// Offers (1) or hides (0) a code, or "No Select" for a code below 0x20. Gives 0, or -1 for another value.
INTEGRATOR_API int UI_SetMediaTypeStateForDev(int dev, uint8_t code, uint8_t value);

// Puts a code at a position of the device's own list order. Gives -2, or -1 for a position or row out of
// range.
INTEGRATOR_API int UI_SetMediaTypeSequenceForDev(int dev, uint8_t code, int position);

INTEGRATOR_API int UI_SetHostDevType(int dev, uint8_t type);

// Sets the INQUIRY identity from exactly 8, 16 and 4 characters: the device's (global 1) or one code's
// (byType 1).
INTEGRATOR_API void UI_SetOEMStrForDev(int dev, int global, int byType, uint8_t code, const char* vendor,
                                       const char* product, const char* revision);

// Port 0 means 623.
INTEGRATOR_API int UI_SetEachVMLanPort(int dev, int port);

// Gives 0, or -1 for a count outside 1 to 4 or other than the one that the records were made for.
INTEGRATOR_API int UI_SetGUIVMCount(int count);

INTEGRATOR_API void UI_SetUSBPlugInPktEncrypt(uint8_t value);
INTEGRATOR_API void UI_SetUSBPlugInPktSIDAuth(uint8_t value);

// The rest is for the library itself.

extern const std::array<MediaOrder, kMaxDevices> client_media_support_table;

void UI_InitEachDevMediaType(int count);
void UI_ResetMediaTypeSequenceForDev(int count);
void UI_EmptyAllOEMString(int count);

// The code at that position among the codes of the given one's class; -1 for a position out of range, -2 for
// no class.
int UI_GetMediaTypeSequenceForDev(int dev, uint8_t code, int position);
void UI_GetHostDevType(int dev, uint8_t* type);
int UI_GetGUIVMCount();
// The BMC's port for one that Java gives: 0 means 623.
int UI_GetLanPortFor(int port);
uint8_t UI_GetUSBPlugInPktEncrypt();
uint8_t UI_GetUSBPlugInPktSIDAuth();
void UI_GetVMLibVersion(char (&buffer)[kVersionSize]);

// Queues the GUI state that goes with the selection of a list entry.
void UI_Check_GUI_Obj_Atb(int dev, int listIndex);

// The first index of a code in the device's list, or -1.
int GetDevTypeIdxInRecArray(int dev, uint8_t code);
int MapVMDevTypeIdxToGUIOBJATBCBIdx(int index);

// A copy of the order that the device's list follows: the integrator's while OEMSequence_flg is set, else the
// default.
MediaOrder Core_GetMediaOrderForDev(int dev);

// The bit of OEMStrMask that says the device has OEM strings.
constexpr int kOEMStringsSet = 1;

// Puts the device's OEM strings, when it has them and bit is kOEMStringsSet, into 36 bytes of standard
// INQUIRY data.
void ReplaceOEMStringAPI(int dev, int bit, uint8_t* inquiry);
