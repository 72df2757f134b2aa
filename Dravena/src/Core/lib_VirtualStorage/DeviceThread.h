// The loop that serves one device's connection.
#pragma once

#include <cstdint>

// Tells the operator that the device's connection has ended and that the source of that code is free again.
void Core_ReportUnplugged(int dev, uint8_t code);

// Returns true when the device is told to stop, or false at once when the device already has its thread.
bool UI_VM_Thread(int dev);

// Waits that long at most for the device to have its thread, and says whether it has.
bool Core_AwaitDeviceThread(int dev, int milliseconds);
