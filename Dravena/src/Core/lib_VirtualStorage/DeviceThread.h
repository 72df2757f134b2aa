// The loop that serves one device's connection.
#pragma once

#include <cstdint>

// Tells the operator that the device's connection has ended and that the source of that code is free again.
void Core_ReportUnplugged(int dev, uint8_t code);

// Returns when the library is terminated, or at once when the device already has its thread.
void UI_VM_Thread(int dev);
