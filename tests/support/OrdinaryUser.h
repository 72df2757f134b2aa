// Root may read and write every file, which hides the failure that a test means to provoke with a file that
// cannot be read or written. While an OrdinaryUser lives, the calling thread lays its capabilities aside and
// is held to permissions like anyone else, as is a thread that it starts meanwhile. Capabilities belong to
// each thread: one that was already running, such as a device's loop, keeps every one. Linux only.
#pragma once

#include <array>
#include <cstdint>

class OrdinaryUser {
public:
    OrdinaryUser();  // throws std::system_error when the capabilities cannot be laid aside
    ~OrdinaryUser(); // takes them up again
    OrdinaryUser(const OrdinaryUser&) = delete;
    OrdinaryUser& operator=(const OrdinaryUser&) = delete;

private:
    std::array<std::uint32_t, 6> mHeld{}; // the capability sets as the kernel gave them
};
