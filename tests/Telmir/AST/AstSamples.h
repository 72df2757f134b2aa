// Streams that use all of the format, for the tests and as the fuzzer's seeds.
#pragma once

#include "tests/support/AstEncoder.h"
#include "tests/support/Testing.h"

// Blocks of every kind in a random order: flat, sparse and full units with values of every size, normal
// and advance tables, VQ blocks with new and cached colours. Now and then one names a position in the first
// `columns` x `rows` of the grid.
Bytes MixedAstStream(AstHeader header, int blockCount, int columns, int rows, uint32_t seed);
