// What the other natives need of the local Caps Lock, Num Lock and Scroll Lock.
#pragma once

#include "Telmir/Common/DataStruct.h"

void NoteLocksThatAreOn();

// Marks a lock key whose local lock is off, so that the BMC can keep the server's lock in step. False when
// the state cannot be read: the key is then not to be sent. Any other key is left alone.
bool MarkIfLockIsOff(KeyInfo_t& key);
