// The harness that the fuzzers of all video decoders share. An input is any number of updates, each with its
// own screen size, so that what a decoder keeps between updates is reached too.
#pragma once

#include "tests/support/Fuzz.h"

// An input whose updates are all for a screen of this size; none may be longer than 65535 bytes.
Bytes DecoderSeed(int width, int height, const std::vector<Bytes>& updates, bool encrypted = false);

// The decoder may touch the pixels of its screen, with both sides rounded up to a multiple of `rounding`.
void FuzzDecoder(std::uint32_t id, BytesView input, int rounding = 1);
