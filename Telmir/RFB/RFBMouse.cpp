// The mouse messages. The protocol has no wheel: each step of it is a click of one of two further buttons.
#include "Telmir/RFB/RFBMouse.h"

#include "Support/Bytes.h"
#include "Telmir/RFB/InputEvent.h"
#include "Telmir/RFB/RFBCrypto.h"

#include <cstdlib>

namespace {

constexpr int32_t kWheelUpButton = 8;
constexpr int32_t kWheelDownButton = 16;
constexpr uint16_t kSyncValue = 0x0780;

// Offsets in the event block, the same in both forms.
constexpr size_t kButtonsAt = 0;
constexpr size_t kXAt = 1;
constexpr size_t kYAt = 3;

} // namespace

RFBMouse::RFBMouse(RMProtocol* protocol) : RMMouse(protocol)
{
    mCrypto = std::make_unique<RFBCrypto>();
}

RFBMouse::~RFBMouse()
{
    _DbgPrint(1, "Destruct RFBMouse");
    mCrypto.reset();
}

bool RFBMouse::MouseAction(MouseInfo_t event)
{
    if (event.wheel == 0)
        return _SendMouse(event);

    const int steps = static_cast<int16_t>(event.wheel);
    MouseInfo_t press = event;
    press.buttons |= steps > 0 ? kWheelUpButton : kWheelDownButton;
    for (int i = 0; i < std::abs(steps); ++i) {
        _SendMouse(press);
        _SendMouse(event);
    }
    return true;
}

bool RFBMouse::MouseSync()
{
    MessageWriter(*mProtocol, ClientMessage::MouseSync).u16(kSyncValue).Send();
    return true;
}

bool RFBMouse::MouseReset()
{
    const int32_t mode = MouseGetPT().mode;
    MessageWriter(*mProtocol, ClientMessage::MouseReset).u8(mode).Send();
    return true;
}

bool RFBMouse::MouseUpdateInfo()
{
    {
        const std::lock_guard lock(mSettingsLock);
        mPointerInfo.valid = 0;
    }
    MessageWriter(*mProtocol, ClientMessage::MouseInfoRequest).Send();
    return true;
}

PointerInfo_t RFBMouse::MouseGetPT()
{
    const std::lock_guard lock(mSettingsLock);
    return mPointerInfo;
}

// Applies `change` and tells the BMC, unless it leaves the encryption type and the mode as they are. The
// write lock is taken first, so that the BMC hears of changes in the order in which they were made.
template <typename Change>
void RFBMouse::ChangeSettings(Change change)
{
    MessageWriter message(*mProtocol);
    std::unique_lock lock(mSettingsLock);
    PointerInfo_t settings = mPointerInfo;
    change(settings);
    const bool differs = settings.encType != mPointerInfo.encType || settings.mode != mPointerInfo.mode;
    if (differs)
        mPointerInfo = settings;
    lock.unlock();

    if (differs)
        message.u8(ClientMessage::MouseMode).u8(settings.encType).u8(settings.mode).bytes(settings.encKey);
    message.Send();
}

bool RFBMouse::MouseSetPT(PointerInfo_t settings)
{
    ChangeSettings([&](PointerInfo_t& current) { current = settings; });
    return true;
}

bool RFBMouse::MouseSetMode(int32_t mode)
{
    ChangeSettings([&](PointerInfo_t& current) { current.mode = mode; });
    return true;
}

bool RFBMouse::ProcMouseInfo()
{
    const uint8_t encType = mProtocol->StreamRead8();
    const uint8_t mode = mProtocol->StreamRead8();
    const uint8_t powerStatus = mProtocol->StreamRead8();

    const std::lock_guard lock(mSettingsLock);
    mPointerInfo.valid = 1;
    mPointerInfo.encType = encType;
    mPointerInfo.mode = mode;
    mPointerInfo.powerStatus = powerStatus;
    return true;
}

bool RFBMouse::MouseHotPlug()
{
    MessageWriter(*mProtocol, ClientMessage::MouseHotPlug).Send();
    return true;
}

bool RFBMouse::_SendMouse(MouseInfo_t event)
{
    const PointerInfo_t settings = MouseGetPT();
    EventBlock block = BlankEventBlock(settings.encType);
    block[kButtonsAt] = static_cast<uint8_t>(event.buttons);
    StoreBE16(&block[kXAt], static_cast<uint16_t>(event.x));
    StoreBE16(&block[kYAt], static_cast<uint16_t>(event.y));
    SendEvent(*mProtocol, ClientMessage::Pointer, block, *mCrypto, settings.encType, settings.encKey);
    return true;
}
