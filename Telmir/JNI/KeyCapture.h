// The capture of the two Windows keys, which would otherwise open the local start menu and never reach the
// server.
#pragma once

#include <atomic>

extern std::atomic<bool> filterFlag; // The keys are captured while it is set.
extern std::atomic<bool> catchKey;   // Cleared for good by stopCatch.

// Each platform has its own form of these three.

// Installs the hook and serves it on the calling thread for as long as catchKey is set, and removes it then.
void RunKeyboardHook();

// Has every thread in RunKeyboardHook look at catchKey.
void WakeKeyboardHook();

// Removes the hook that a loop still has, which then serves none.
void RemoveKeyboardHook();
