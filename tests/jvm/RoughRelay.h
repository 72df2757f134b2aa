// A bad network between a client and a stand-in service.
#pragma once

#include "tests/support/Peer.h"

// Carries bytes both ways until either side ends, never changing one, but splitting, stalling and cutting the
// stream as the seed decides.
void RelayRoughly(Peer& client, Peer& service, std::uint32_t seed, std::chrono::milliseconds longestStall);
