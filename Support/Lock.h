// The locks of both libraries. Java's logger, or any other method that a library calls, may wait for a thread
// that needs one of them, so a thread says nothing to Java while it holds one: what it logs meanwhile waits,
// in order, until the last of its locks is let go (Support/JavaLog.h). A library takes no lock of another
// kind.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <utility>

#include <pthread.h>

namespace HeldLocks {

// True while the calling thread holds one of the locks below.
bool Any() noexcept;

// True while what the calling thread says has to wait: it holds one of the locks, or is saying what waited
// for them, which comes first.
bool MustWait() noexcept;

// Keeps `say` until the calling thread holds none of them and has said what waited before, and then runs it
// there. It may throw bad_alloc.
void Defer(std::function<void()> say);

void Taken() noexcept;
// Runs what waited, once the thread holds no lock.
void Released() noexcept;

} // namespace HeldLocks

// A standard mutex that is destroyed with its object. Mingw's thread library makes a Windows event for a
// mutex at its first contended wait and frees it only when the mutex is destroyed, which the standard mutexes
// never ask for: each session's records would keep their events to the end of the process. Elsewhere the
// destroy frees nothing.
template <typename Standard>
class Destroyed : public Standard {
public:
    Destroyed() = default;
    Destroyed(const Destroyed&) = delete;
    ~Destroyed() { pthread_mutex_destroy(this->native_handle()); }
};

template <typename Native>
class CountedLock {
public:
    void lock()
    {
        mNative.lock();
        HeldLocks::Taken();
    }

    bool try_lock() { return Counted(mNative.try_lock()); }

    template <typename Clock, typename Duration>
    bool try_lock_until(const std::chrono::time_point<Clock, Duration>& deadline)
    {
        return Counted(mNative.try_lock_until(deadline));
    }

    template <typename Rep, typename Period>
    bool try_lock_for(const std::chrono::duration<Rep, Period>& time)
    {
        return Counted(mNative.try_lock_for(time));
    }

    void unlock()
    {
        mNative.unlock();
        HeldLocks::Released();
    }

private:
    static bool Counted(bool taken)
    {
        if (taken)
            HeldLocks::Taken();
        return taken;
    }

    Destroyed<Native> mNative;
};

using Mutex = CountedLock<std::mutex>;
using RecursiveMutex = CountedLock<std::recursive_mutex>;
using TimedMutex = CountedLock<std::timed_mutex>;
// A condition variable that lets the lock go through its unlock, as any other. The standard one calls that
// unlock while it holds a mutex of its own, which every notify takes: so the wait counts as a lock held until
// it returns, and a line that waited for the lock to be let go is said only once the caller lets go of it
// again, never inside the wait.
class ConditionVariable {
public:
    void notify_one() noexcept { mNative.notify_one(); }
    void notify_all() noexcept { mNative.notify_all(); }

    template <typename Lock, typename Predicate>
    void wait(Lock& lock, Predicate ready)
    {
        const Waiting waiting;
        mNative.wait(lock, std::move(ready));
    }

    template <typename Lock, typename Clock, typename Duration, typename Predicate>
    bool wait_until(Lock& lock, const std::chrono::time_point<Clock, Duration>& deadline, Predicate ready)
    {
        const Waiting waiting;
        return mNative.wait_until(lock, deadline, std::move(ready));
    }

    template <typename Lock, typename Rep, typename Period, typename Predicate>
    bool wait_for(Lock& lock, const std::chrono::duration<Rep, Period>& time, Predicate ready)
    {
        const Waiting waiting;
        return mNative.wait_for(lock, time, std::move(ready));
    }

private:
    struct Waiting {
        Waiting() noexcept { HeldLocks::Taken(); }
        Waiting(const Waiting&) = delete;
        ~Waiting() { HeldLocks::Released(); }
    };

    std::condition_variable_any mNative;
};

// A claim that is only ever tried, never waited for: no thread can come to wait for it while its holder is in
// Java, so it may be held for as long as a thread runs, and what its holder logs goes at once.
class Claim {
public:
    bool try_lock() { return mNative.try_lock(); }
    void unlock() { mNative.unlock(); }

private:
    Destroyed<std::mutex> mNative;
};
