// Asking the BMC which devices are free. Each query tells the operator what it finds. The slot is
// DeviceCount() for a one-shot query, and one more for the status thread.
#pragma once

#include "Core/lib_VirtualStorage/State.h"

#include <cstdint>
#include <optional>
#include <string>

// The first query, which also stores where the BMC is; a host name is replaced by its address. Gives 1 when
// the BMC took the connection, else 0.
int UI_GetDevStatusFromFW(std::string& address, int port, int count, int secType);

// The query of a mount. It gives the device's status, or FW_DEVICE_FREE also when it failed.
int Core_GetDevStatusFromFW(const char* address, int port, int slot, int dev);

// Asked of the stored address on the one-shot slot.
int RefreshDevStatusOnHost(int dev);

// What an unmount's query found. A reply that does not tell of the device still shows the BMC there, and
// since nothing in it says that the device is free, the device counts as held.
struct UnmountQuery {
    bool reached = false;          // a reply came back
    std::optional<uint8_t> status; // the device's, when the reply told of it

    bool free() const { return status == FW_DEVICE_FREE; }
    bool held() const { return reached && !free(); }
};

// The unmount's query. The operator hears of a query that did not reach the BMC (12), of a reply that did
// not tell of the device (53), and of a device found free (31).
UnmountQuery CoreUnMt_GetDevStatusFromFW(const char* address, int port, int slot, int dev);

// The same, asked of the stored address on the one-shot slot.
UnmountQuery CoreUnMt_QueryDevStatus(int dev);

// The status loop; it returns when the library is terminated. The operator hears once when its queries stop
// reaching the BMC, and again only after one has reached it.
void UI_VM_DEV_STATUS_CHECK_Thread();
