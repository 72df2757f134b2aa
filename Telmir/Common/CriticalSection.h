// The lock of the protocol stream and of the screen, for use with std::lock_guard. A thread must not take it
// twice.
#pragma once

#include <memory>

class CriticalSection {
public:
    CriticalSection();
    ~CriticalSection();

    void lock();
    void unlock();

private:
    struct Native; // Keeps the platform's headers away from the users of this one.

    const std::unique_ptr<Native> mNative;
};
