// The value records that travel between the JNI layer, the protocol and the desktop objects.
#pragma once

#include "Telmir/Common/DecoderRecords.h"
#include "Telmir/Common/ErrMsg.h"

#include <array>
#include <cstddef>
#include <cstdint>

inline constexpr size_t kHostFieldSize = 50;

// The key of the event cipher, or the key text of the screen encryption.
using CipherKey = std::array<uint8_t, 16>;

// What the BMC says about this viewer at the end of the login. Only Java knows what the bytes mean.
using ViewerConfigBytes = std::array<uint8_t, 4>;

// The texts of the privilege messages, from the BMC and to it.
using PrivilegeInfoText = std::array<uint8_t, 256>;
using PrivilegeRequestText = std::array<uint8_t, 64>;

struct RMConnInfo_t {
    char address[kHostFieldSize] = {};
    int32_t port = 0;
    int32_t secure = 0; // Not 0: through the Java TLS bridge.
    int32_t hidSecurity = 0;
    char token[33] = {};
};

struct UserInfo_t {
    char userName[34] = {};
    char password[34] = {};
    char reason[64] = {}; // Why the BMC refused the login.
};

enum class EncryptionType : uint32_t {
    None = 0,
    Format1 = 1,
    Format2 = 2,
};

// What is known of the screen after the last frame update.
struct ScreenInfo_t {
    int32_t w = 0;
    int32_t h = 0;
    int32_t level = 0;
    int32_t mode = 0;
    int32_t id = 0;
    int32_t crypt_type = 0;
    char crypt_str[16] = {}; // Has no terminator when it is full.
    UpdateBlocks_t blocks = {};
    bool played = false; // The update came from a recording, and so is not the BMC's word.
};

// A frame-update request, or any other rectangle of the frame.
struct ScreenReqInfo_t {
    int32_t x = 0;
    int32_t y = 0;
    int32_t w = 0;
    int32_t h = 0;
    int32_t incremental = 0;
};

struct ScreenPos_t {
    int32_t x = 0;
    int32_t y = 0;
};

// The USB HID usages of the lock keys.
inline constexpr int32_t kUsageCapsLock = 57;
inline constexpr int32_t kUsageScrollLock = 71;
inline constexpr int32_t kUsageNumLock = 83;

// Their Windows virtual-key codes, in which Java describes keys on every platform.
inline constexpr int32_t kVkCapsLock = 0x14;
inline constexpr int32_t kVkNumLock = 0x90;
inline constexpr int32_t kVkScrollLock = 0x91;

struct KeyInfo_t {
    int32_t vk = 0;
    int32_t key = 0; // The USB HID usage, which is what the BMC gets.
    int32_t extended = 0;
    int32_t pressed = 0;
    int32_t numLock = 0;
    int32_t capsLock = 0;
    int32_t scrollLock = 0;
};

struct KeyTypeInfo_t {
    uint8_t valid = 0; // 1 once the BMC has told its settings.
    int32_t type = 0;
    int32_t encType = 0;
    CipherKey encKey = {};
};

struct MouseInfo_t {
    int32_t x = 0;
    int32_t y = 0;
    int32_t buttons = 0;
    int32_t wheel = 0; // Positive away from the operator, the opposite of Java's rotation.
};

struct PointerInfo_t {
    uint8_t valid = 0; // 1 once the BMC has told its settings.
    int32_t mode = 0;
    int32_t encType = 0;
    CipherKey encKey = {};
    int32_t powerStatus = 0;
};
