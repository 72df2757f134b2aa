// A Windows client brings the lock keys into step by tapping each of them on the managed server.
#include "Telmir/RFB/RFBKeyboard.h"

bool RFBKeyboard::KeyboardSync()
{
    constexpr KeyInfo_t kLockKeys[] = {
        {.vk = kVkCapsLock, .key = kUsageCapsLock},
        {.vk = kVkNumLock, .key = kUsageNumLock},
        {.vk = kVkScrollLock, .key = kUsageScrollLock},
    };
    for (KeyInfo_t key : kLockKeys) {
        for (const int32_t pressed : {1, 0}) {
            key.pressed = pressed;
            KeyboardAction(key);
        }
    }
    return true;
}
