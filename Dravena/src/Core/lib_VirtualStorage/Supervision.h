// Watching over mounted devices: a drive that has failed is unmounted, and the server's last write is timed.
#pragma once

#include "Core/lib_VirtualStorage/State.h"

// ERRORHANDLE_FAILED makes the next pass over a mounted drive unmount it.
inline void ErrorHandle_Set(int dev, int value)
{
    DeviceOf(dev).ErrorHandleState = value;
}

inline int ErrorHandle_Get(int dev)
{
    return DeviceOf(dev).ErrorHandleState;
}

inline void ErrorHandle_Init(int dev)
{
    ErrorHandle_Set(dev, ERRORHANDLE_OK);
}

// Stores and gives the seconds that the device's drive has for a command.
int SetClientAccessTimeOutValue(int dev);

// One pass's count of the time since the server last wrote to the device, which an unmount waits out.
void ErrorHandle_DevSync(int dev);

// Has the supervision end the link when no unplug has followed the unmount sent on it some seconds later.
void ErrorHandle_AwaitUnplug(int dev, ConnectionId link);

// The supervision loop; it returns when the library is terminated.
void UI_ErrorHandle_Thread();
