// The plain and the encrypted form of key and pointer messages.
#include "Telmir/RFB/InputEvent.h"

#include "Support/Bytes.h"

#include <cstdlib>

namespace {

constexpr uint8_t kPlainForm = 0;
constexpr uint8_t kEncryptedForm = 1;

// The filler only keeps equal events from looking equal on the wire; it need not be secret.
uint32_t DrawFiller()
{
    return static_cast<uint32_t>(std::rand());
}

} // namespace

EventBlock BlankEventBlock(int32_t encType)
{
    EventBlock block = {};
    if (encType != 0)
        for (size_t offset = 0; offset < block.size(); offset += sizeof(uint32_t))
            StoreLE32(&block[offset], DrawFiller());
    return block;
}

void SendEvent(RMProtocol& protocol, ClientMessage type, const EventBlock& block, RMCrypto& crypto,
               int32_t encType, const CipherKey& encKey)
{
    MessageWriter message(protocol, type); // Its lock also keeps other threads off the cipher.
    if (encType == 0) {
        message.u8(kPlainForm).bytes(block).Send();
        return;
    }
    EventBlock encrypted = {}; // Stays zero under a type that the cipher does not know.
    crypto.SetCipherKey(encType, encKey);
    crypto.EnCrypto(block, encrypted);
    message.u8(kEncryptedForm).bytes(encrypted).Send();
}
