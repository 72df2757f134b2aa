// The event cipher. Type 1 copies, types 2 to 4 are AES-128 in cipher-block chaining with the key as the
// initialisation vector, and no other type has a transformation.
#pragma once

#include "Telmir/Base/RMCrypto.h"

class RFBCrypto final : public RMCrypto {
public:
    ~RFBCrypto() override;

    bool SetCipherKey(int32_t type, std::span<const uint8_t> key) override;
    bool EnCrypto(std::span<const uint8_t> plain, std::span<uint8_t> cipher) override;
    bool DeCrypto(std::span<uint8_t> plain, std::span<const uint8_t> cipher) override;

    // Fills `out` with the key, over and over.
    void _RC4KeysExpansion(std::span<uint8_t> out) const;

private:
    enum class Mode {
        Encrypt,
        Decrypt,
    };
    using Block = std::array<uint8_t, 16>;

    void _AesEventCrypto(std::span<const uint8_t> plain, std::span<uint8_t> cipher) const;
    void _AesEventDeCrypto(std::span<uint8_t> plain, std::span<const uint8_t> cipher) const;
    void _SwAesCbc(Mode mode, std::span<const uint8_t> in, std::span<uint8_t> out, Block chain) const;
    Block _SwAesEcb(Mode mode, const Block& in) const;
};
