// What key and pointer messages share: a byte that tells the form, then a block of 16 bytes, plain or
// encrypted.
#pragma once

#include "Telmir/Base/RMCrypto.h"
#include "Telmir/Base/RMProtocol.h"
#include "Telmir/RFB/Messages.h"

using EventBlock = std::array<uint8_t, 16>;

// The block into which the event's fields go: zeros in the plain form, random filler in the encrypted one.
EventBlock BlankEventBlock(int32_t encType);

void SendEvent(RMProtocol& protocol, ClientMessage type, const EventBlock& block, RMCrypto& crypto,
               int32_t encType, const CipherKey& encKey);
