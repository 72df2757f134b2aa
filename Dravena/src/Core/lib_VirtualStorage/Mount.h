// Lending a source to a device, taking it back, and shutting the library down.
#pragma once

#include "Core/lib_VirtualStorage/State.h"

// Gives 1 when the request has gone to the source's row, else -1; the BMC's answer comes on the device
// thread. A host name in the login is replaced by its address.
int UI_Mount_VM(int dev, int listIndex, const HostChar* path, std::string_view deviceString,
                LoginRequest& login);

// Gives 1, or -1 when there was nothing to unmount or what the server wrote could not be kept.
int UI_UnMount_VM(int dev, const LoginRequest& login);

// The MtMethod and UnMtMethod of every source that a device thread serves.
void MtMethod_Media(int dev);
void UnMtMethod_Media(int dev);

// A plug-in exchange on a connection of its own, with no source behind it: 1 when the BMC would accept, else
// -1.
int UI_PreVerifyVMInfo(int dev);

// Steps that always succeed: the client and the BMC have nothing to agree on before a mount, and every server
// takes the command set as it is announced.
constexpr int CheckVMInfoBetSWAndFW()
{
    return 1;
}
constexpr int DetectHostCMDType(int)
{
    return 1;
}
constexpr int CMDSetTranslate()
{
    return 1;
}

// The next three must not run at the same time.

// Unmounts every device, ends every loop and releases the records.
void UI_AP_Terminate();

// Does the same without a word to the BMC, and clears the state. It fails, clearing nothing, while a thread
// that cannot be woken still uses the records.
bool UI_VM_Init();
void UI_VM_Rst_LAN_Disconnect();
