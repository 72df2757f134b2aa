// The list of what can be lent through a device: "No Select", the kinds of file, and the drives found on the
// client.
#pragma once

#include <cstdint>

// Puts one entry into the device's list on the Java side.
using MediaListInsertCB = void (*)(int dev, int listIndex, const char* text);

enum : int { REFRESH_SCAN_AND_FILL = 0, REFRESH_FILL = 1, REFRESH_SCAN = 2 };

// Looks for the client's drives, fills the device's list and its CBIdxToMediaType, or does both. A scan alone
// needs no callback. A device index that is out of range is reported to the operator.
void UI_RefreshBtn_Main(int dev, MediaListInsertCB insert, int mode);

// The platform's scan, which calls MapAndInsafter for each drive that it finds.
void PrepareMediaInfoOnClientComputer();

// Adds a drive to those of its code; for the platform's scan only. Gives -1 when the code is not a source's
// or there is no room left.
int MapAndInsafter(uint8_t code, const char* text);
