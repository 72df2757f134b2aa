// The product variants: how many devices there are, how each is presented and what it offers.
#pragma once

#include <cstdint>

// The variant numbers, unless both are 0: then the product character decides. Only the first number matters.
uint8_t FunIDOf(int productChar, int funId, int subId);

// The device count; 0 for an unknown variant.
int FunIDToDevInfo(uint8_t FunID);

void FunIDToSetMediaTypeStateForDev(uint8_t FunID);
void FunIDToHostDevType(uint8_t FunID);
void FunIDToOEMStr(uint8_t FunID);
