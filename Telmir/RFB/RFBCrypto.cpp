// The event cipher: the choice by type, and the chaining around AES.
#include "Telmir/RFB/RFBCrypto.h"

#include "Support/SafeC.h"
#include "Telmir/Common/Aes128.h"

#include <algorithm>

namespace {

constexpr int32_t kTypeCopy = 1;

constexpr bool IsAes(int32_t type)
{
    return type >= 2 && type <= 4;
}

void Copy(std::span<uint8_t> to, std::span<const uint8_t> from)
{
    safec_memcpy_s(to.data(), to.size(), from.data(), from.size());
}

} // namespace

RFBCrypto::~RFBCrypto()
{
    _DbgPrint(1, "Destruct RFBCrypto");
}

bool RFBCrypto::SetCipherKey(int32_t type, std::span<const uint8_t> key)
{
    mCipherType = type;
    mKey = {};
    if (type == kTypeCopy || IsAes(type))
        Copy(mKey, key);
    return true;
}

bool RFBCrypto::EnCrypto(std::span<const uint8_t> plain, std::span<uint8_t> cipher)
{
    if (mCipherType == kTypeCopy)
        Copy(cipher, plain);
    else if (IsAes(mCipherType))
        _AesEventCrypto(plain, cipher);
    return true;
}

bool RFBCrypto::DeCrypto(std::span<uint8_t> plain, std::span<const uint8_t> cipher)
{
    if (mCipherType == kTypeCopy)
        Copy(plain, cipher);
    else if (IsAes(mCipherType))
        _AesEventDeCrypto(plain, cipher);
    return true;
}

void RFBCrypto::_RC4KeysExpansion(std::span<uint8_t> out) const
{
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = mKey[i % mKey.size()];
}

void RFBCrypto::_AesEventCrypto(std::span<const uint8_t> plain, std::span<uint8_t> cipher) const
{
    _SwAesCbc(Mode::Encrypt, plain, cipher, mKey);
}

void RFBCrypto::_AesEventDeCrypto(std::span<uint8_t> plain, std::span<const uint8_t> cipher) const
{
    _SwAesCbc(Mode::Decrypt, cipher, plain, mKey);
}

// `chain` starts as the initialisation vector and is from then on the last block of ciphertext.
void RFBCrypto::_SwAesCbc(Mode mode, std::span<const uint8_t> in, std::span<uint8_t> out, Block chain) const
{
    const size_t blocks = std::min(in.size(), out.size()) / Aes128::kBlockSize;
    for (size_t i = 0; i < blocks; ++i) {
        const size_t offset = i * Aes128::kBlockSize;
        Block input;
        Copy(input, in.subspan(offset, input.size()));

        const Block output = mode == Mode::Encrypt ? _SwAesEcb(mode, Aes128::Xor(input, chain))
                                                   : Aes128::Xor(_SwAesEcb(mode, input), chain);
        chain = mode == Mode::Encrypt ? output : input;
        Copy(out.subspan(offset, output.size()), output);
    }
}

RFBCrypto::Block RFBCrypto::_SwAesEcb(Mode mode, const Block& in) const
{
    const Aes128 aes(mKey);
    return mode == Mode::Encrypt ? aes.Encrypt(in) : aes.Decrypt(in);
}
