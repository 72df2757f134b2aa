// The managed server's keyboard. Any thread may send; only the video thread reads the BMC's information.
#pragma once

#include "Telmir/Base/RMCrypto.h"
#include "Telmir/Base/RMProtocol.h"

#include <memory>

class RMKeyboard {
public:
    explicit RMKeyboard(RMProtocol* protocol) : mProtocol(protocol) {}
    virtual ~RMKeyboard() { _DbgPrint(1, "Destruct RMKeyboard"); }

    virtual bool KeyboardAction(KeyInfo_t info) = 0;
    virtual bool KeyboardSync() = 0;
    virtual bool KeyboardReset() = 0;
    virtual bool KeyboardUpdateInfo() = 0;
    virtual KeyTypeInfo_t KeyboardGetType() = 0;
    virtual bool KeyboardSetType(KeyTypeInfo_t settings) = 0;
    virtual bool ProcKeyboardInfo() = 0;

protected:
    RMProtocol* const mProtocol;
    std::unique_ptr<RMCrypto> mCrypto; // Made and ended by the implementation.
    KeyTypeInfo_t mKeyType;
};
