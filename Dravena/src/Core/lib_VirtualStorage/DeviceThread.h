// The loop that serves one device's connection.
#pragma once

// Returns when the library is terminated, or at once when the device already has its thread.
void UI_VM_Thread(int dev);
