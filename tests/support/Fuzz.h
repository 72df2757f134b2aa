// What a fuzzer defines. Fuzz.cpp binds the two functions to libFuzzer.
#pragma once

#include "tests/support/Testing.h"

// Good inputs to start from; they are written into the corpus at every start.
std::vector<Bytes> FuzzSeeds();

// Runs one input, and aborts when a promise is broken.
void FuzzOne(BytesView input);
