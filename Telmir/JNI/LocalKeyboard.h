// The lock keys of the operator's own keyboard. Each platform has its own definitions.
#pragma once

#include <cstdint>
#include <optional>

// False where Scroll Lock does not latch, so that the key itself has to stand for its state.
extern const bool kScrollLockLatches;

// Whether getLEDstate remembers the states for setLEDstate to restore.
extern const bool kLocksAreRemembered;

struct LockStates {
    bool caps = false;
    bool num = false;
    bool scroll = false;
};

struct LockReading {
    std::optional<LockStates> states;
    bool failed = false; // There is a keyboard, but it did not answer. Having none is no failure.
};

LockReading ReadLocalLocks();

// Presses and releases the lock key of this USB HID usage; does nothing for any other usage.
void ToggleLocalLock(int32_t usage);
