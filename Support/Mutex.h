// The standard mutexes, for objects that come and go. Mingw's thread library makes a Windows event for a
// mutex at its first contended wait and frees it only when the mutex is destroyed, which the standard mutexes
// never ask for: each session's records would keep their events to the end of the process. Elsewhere the
// destroy frees nothing.
#pragma once

#include <mutex>

#include <pthread.h>

template <typename Standard>
class Destroyed : public Standard {
public:
    Destroyed() = default;
    Destroyed(const Destroyed&) = delete;
    ~Destroyed() { pthread_mutex_destroy(this->native_handle()); }
};

using Mutex = Destroyed<std::mutex>;
using RecursiveMutex = Destroyed<std::recursive_mutex>;
using TimedMutex = Destroyed<std::timed_mutex>;
