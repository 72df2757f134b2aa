// Pointer events and mouse settings as protocol messages.
#pragma once

#include "Support/Mutex.h"
#include "Telmir/Base/RMMouse.h"

class RFBMouse final : public RMMouse {
public:
    explicit RFBMouse(RMProtocol* protocol);
    ~RFBMouse() override;

    bool MouseAction(MouseInfo_t event) override;
    bool MouseSync() override;
    bool MouseReset() override;
    bool MouseUpdateInfo() override;
    PointerInfo_t MouseGetPT() override;
    bool MouseSetPT(PointerInfo_t settings) override;
    bool ProcMouseInfo() override;
    bool MouseHotPlug() override;
    bool MouseSetMode(int32_t mode) override;

private:
    bool _SendMouse(MouseInfo_t event);

    template <typename Change>
    void ChangeSettings(Change change);

    Mutex mSettingsLock; // Guards mPointerInfo. Never held while waiting for the network.
    PointerInfo_t mPointerInfo{.mode = 1};
};
