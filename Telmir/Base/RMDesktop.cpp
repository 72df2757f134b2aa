// The desktop chooses the implementations of its four objects.
#include "Telmir/Base/RMDesktop.h"

#include "Telmir/RFB/RFBKeyboard.h"
#include "Telmir/RFB/RFBMouse.h"
#include "Telmir/RFB/RFBPrivilege.h"
#include "Telmir/RFB/RFBScreen.h"

RMDesktop::RMDesktop(RMProtocol* protocol)
    : mKeyboard(std::make_unique<RFBKeyboard>(protocol)), mMouse(std::make_unique<RFBMouse>(protocol)),
      mScreen(std::make_unique<RFBScreen>(protocol)), mPrivilege(std::make_unique<RFBPrivilege>(protocol))
{
}

RMDesktop::~RMDesktop()
{
    _DbgPrint(1, "Destruct RMDesktop");
    mMouse.reset();
    mKeyboard.reset();
    mPrivilege.reset();
    mScreen.reset();
}
