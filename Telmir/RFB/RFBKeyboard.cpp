// The keyboard messages, and the translation of virtual keys.
#include "Telmir/RFB/RFBKeyboard.h"

#include "Support/Bytes.h"
#include "Telmir/RFB/InputEvent.h"
#include "Telmir/RFB/RFBCrypto.h"

namespace {

// Offsets in the event block, the same in both forms.
constexpr size_t kPressedAt = 0;
constexpr size_t kKeyAt = 3;

// The release of a lock key tells the state of its lock: one code for on, the next for off. 0 for any other
// key.
uint32_t LockReleaseCode(const KeyInfo_t& info)
{
    const auto code = [](uint32_t whenOn, int32_t state) {
        return static_cast<uint16_t>(state) ? whenOn : whenOn + 1;
    };
    switch (info.vk) {
    case kVkCapsLock:
        return code(0x2FFE5, info.capsLock);
    case kVkNumLock:
        return code(0x2FF7F, info.numLock);
    case kVkScrollLock:
        return code(0x2FF14, info.scrollLock);
    default:
        return 0;
    }
}

uint32_t Find(const KeyMap& map, uint32_t code)
{
    const auto found = map.find(code);
    return found == map.end() ? 0 : found->second;
}

} // namespace

RFBKeyboard::RFBKeyboard(RMProtocol* protocol) : RMKeyboard(protocol)
{
    mCrypto = std::make_unique<RFBCrypto>();
}

RFBKeyboard::~RFBKeyboard()
{
    _DbgPrint(1, "Destruct RFBKeyboard");
    mCrypto.reset();
}

bool RFBKeyboard::KeyboardUpdateInfo()
{
    {
        const std::lock_guard lock(mSettingsLock);
        mKeyType.valid = 0;
    }
    MessageWriter(*mProtocol, ClientMessage::KeyboardInfoRequest).Send();
    return true;
}

KeyTypeInfo_t RFBKeyboard::KeyboardGetType()
{
    const std::lock_guard lock(mSettingsLock);
    return mKeyType;
}

bool RFBKeyboard::KeyboardSetType(KeyTypeInfo_t settings)
{
    {
        const std::lock_guard lock(mSettingsLock);
        mKeyType = settings;
    }
    MessageWriter(*mProtocol, ClientMessage::KeyboardSettings)
        .u8(settings.encType)
        .u8(settings.type)
        .bytes(settings.encKey)
        .Send();
    return true;
}

bool RFBKeyboard::ProcKeyboardInfo()
{
    KeyTypeInfo_t settings{.valid = 1};
    settings.encType = mProtocol->StreamRead8();
    settings.type = mProtocol->StreamRead8();
    mProtocol->StreamRead(settings.encKey);

    const std::lock_guard lock(mSettingsLock);
    mKeyType = settings;
    return true;
}

bool RFBKeyboard::_Sendkey(int32_t key, int32_t pressed)
{
    const KeyTypeInfo_t settings = KeyboardGetType();
    EventBlock block = BlankEventBlock(settings.encType);
    block[kPressedAt] = static_cast<uint8_t>(pressed);
    StoreBE32(&block[kKeyAt], static_cast<uint32_t>(key));
    SendEvent(*mProtocol, ClientMessage::Key, block, *mCrypto, settings.encType, settings.encKey);
    return true;
}

uint32_t RFBKeyboard::_ProcessVK(KeyInfo_t info) const
{
    const uint32_t extended = static_cast<uint8_t>(info.extended) ? kExtendedKey : 0;
    const uint32_t virtualKey = static_cast<uint32_t>(info.vk) + extended;
    const uint32_t scanCode = static_cast<uint32_t>(info.key) + extended;

    for (const uint32_t code : {info.pressed ? 0 : LockReleaseCode(info), Find(mVKMap, virtualKey),
                                Find(mKeysymMap, virtualKey), Find(mKeysymMap, virtualKey ^ kExtendedKey)})
        if (code != 0)
            return code;
    return Find(mScanMap, scanCode);
}
