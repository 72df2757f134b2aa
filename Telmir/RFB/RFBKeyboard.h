// Key events and keyboard settings as protocol messages.
#pragma once

#include "Support/Mutex.h"
#include "Telmir/Base/RMKeyboard.h"
#include "Telmir/RFB/KeyMaps.h"

class RFBKeyboard final : public RMKeyboard {
public:
    explicit RFBKeyboard(RMProtocol* protocol);
    ~RFBKeyboard() override;

    bool KeyboardAction(KeyInfo_t info) override { return _Sendkey(info.key, info.pressed); }
    bool KeyboardSync() override;                  // Each platform has its own.
    bool KeyboardReset() override { return true; } // The protocol has no message for it.
    bool KeyboardUpdateInfo() override;
    KeyTypeInfo_t KeyboardGetType() override;
    bool KeyboardSetType(KeyTypeInfo_t settings) override;
    bool ProcKeyboardInfo() override;

    bool _Sendkey(int32_t key, int32_t pressed);

    // Translates a virtual key to a character or an X keysym, or else the scan code in `key`; 0 when it knows
    // neither.
    uint32_t _ProcessVK(KeyInfo_t info) const;

private:
    const KeyMap mVKMap = MakeVKMap();
    const KeyMap mKeysymMap = MakeKeysymMap();
    const KeyMap mScanMap = MakeScanMap();

    Mutex mSettingsLock; // Guards mKeyType. Never held while waiting for the network.
};
