// The owner of a session's keyboard, mouse, screen and privilege objects.
#pragma once

#include "Telmir/Base/RMKeyboard.h"
#include "Telmir/Base/RMMouse.h"
#include "Telmir/Base/RMPrivilege.h"
#include "Telmir/Base/RMScreen.h"

#include <memory>

class RMDesktop {
public:
    // The protocol must outlive the desktop.
    explicit RMDesktop(RMProtocol* protocol);
    ~RMDesktop();

    // A desktop always has all four.
    RMKeyboard* GetKeybdPtr() const { return mKeyboard.get(); }
    RMMouse* GetMousePtr() const { return mMouse.get(); }
    RMScreen* GetScreenPtr() const { return mScreen.get(); }
    RMPrivilege* GetPrivilegePtr() const { return mPrivilege.get(); }

private:
    std::unique_ptr<RMKeyboard> mKeyboard;
    std::unique_ptr<RMMouse> mMouse;
    std::unique_ptr<RMScreen> mScreen;
    std::unique_ptr<RMPrivilege> mPrivilege;
};
