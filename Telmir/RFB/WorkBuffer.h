// A decoder's scratch memory: allocated when first asked for, kept from then on and never cleared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>

template <size_t Size>
class WorkBuffer {
public:
    // False when there is no memory for it; the next call tries again.
    bool allocate()
    {
        if (!mBytes)
            mBytes.reset(new (std::nothrow) uint8_t[Size]);
        return mBytes != nullptr;
    }

    // Empty until allocate() has succeeded.
    std::span<uint8_t> bytes() const { return {mBytes.get(), mBytes ? Size : 0}; }

private:
    std::unique_ptr<uint8_t[]> mBytes;
};
