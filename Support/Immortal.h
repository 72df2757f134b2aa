// Globals that are never destroyed. System.exit runs a library's destructors while Java threads are still
// inside it, and after the JVM has stopped taking calls, so no global may have a destructor that does work.
#pragma once

#include "Support/Lock.h"

#include <memory>
#include <utility>

template <typename T>
class Immortal {
public:
    constexpr Immortal() : mValue() {}
    Immortal(const Immortal&) = delete;
    ~Immortal() {}

    T& operator*() { return mValue; }
    T* operator->() { return &mValue; }

private:
    union {
        T mValue;
    };
};

// A global that one thread may replace or clear while others use what it held: a user takes its own share of
// the object, which lives until the last share is gone. The object is never destroyed under the slot's lock.
template <typename T>
class SharedSlot {
public:
    std::shared_ptr<T> load()
    {
        const std::lock_guard lock(mState->mutex);
        return mState->object;
    }

    // Returns what the slot held.
    std::shared_ptr<T> exchange(std::shared_ptr<T> object)
    {
        const std::lock_guard lock(mState->mutex);
        return std::exchange(mState->object, std::move(object));
    }

    // Empties the slot, unless it has been given another object meanwhile.
    void clearIfHolding(const std::shared_ptr<T>& object)
    {
        const std::lock_guard lock(mState->mutex);
        if (mState->object == object)
            mState->object = nullptr;
    }

private:
    struct State {
        Mutex mutex;
        std::shared_ptr<T> object;
    };
    Immortal<State> mState;
};
