// The cipher of key and pointer events. It takes no lock: its owner uses it while holding the stream's write
// lock.
#pragma once

#include "Telmir/Common/DataStruct.h"
#include "Telmir/Common/DbgPrint.h"

#include <span>

class RMCrypto {
public:
    RMCrypto() = default;
    RMCrypto(const RMCrypto&) = delete;
    RMCrypto& operator=(const RMCrypto&) = delete;
    virtual ~RMCrypto() { _DbgPrint(1, "Destruct RMCrypto"); }

    virtual bool SetCipherKey(int32_t type, std::span<const uint8_t> key) = 0;

    // Both leave their output untouched under a type that has no transformation.
    virtual bool EnCrypto(std::span<const uint8_t> plain, std::span<uint8_t> cipher) = 0;
    virtual bool DeCrypto(std::span<uint8_t> plain, std::span<const uint8_t> cipher) = 0;

protected:
    int32_t mCipherType = 0;
    CipherKey mKey = {};
};
