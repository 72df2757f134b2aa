// Asking the BMC which devices are free. Each query tells the operator what it finds. The slot is
// DeviceCount() for a one-shot query, and one more for the status thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The first query, which also stores where the BMC is; a host name is replaced by its address. Gives 1 when
// the BMC took the connection, else 0.
int UI_GetDevStatusFromFW(std::string& address, int port, int count, int secType);

// The queries of a mount and of an unmount. They give the device's status, or FW_DEVICE_FREE also when they
// failed. The operator hears of an unmount's query that did not reach the BMC.
int Core_GetDevStatusFromFW(const char* address, int port, int slot, int dev);
int CoreUnMt_GetDevStatusFromFW(const char* address, int port, int slot, int dev);

// The same two, asked of the stored address on the one-shot slot.
int RefreshDevStatusOnHost(int dev);
int CoreUnMt_RefreshDevStatus(int dev);

// The unmount's query, with nothing when it did not reach the BMC.
std::optional<uint8_t> CoreUnMt_QueryDevStatus(int dev);

// The status loop; it returns when the library is terminated. The operator hears once when its queries stop
// reaching the BMC, and again only after one has reached it.
void UI_VM_DEV_STATUS_CHECK_Thread();
