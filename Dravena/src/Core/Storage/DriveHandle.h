// What a device record keeps of an open client drive: its descriptor or handle, with an owner, and its size.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

class DriveHandle {
public:
    // Both systems answer a failed open with -1.
    static constexpr std::intptr_t kClosed = -1;

    DriveHandle() = default;
    explicit DriveHandle(std::intptr_t native) : mNative(native) {}
    DriveHandle(DriveHandle&& other) noexcept : mNative(std::exchange(other.mNative, kClosed)) {}
    ~DriveHandle() { Close(); }

    DriveHandle& operator=(DriveHandle&& other) noexcept
    {
        Close();
        mNative = std::exchange(other.mNative, kClosed);
        return *this;
    }

    bool isOpen() const { return mNative != kClosed; }
    std::intptr_t native() const { return mNative; }

    void Close()
    {
        if (isOpen())
            CloseNative(std::exchange(mNative, kClosed));
    }

private:
    // Defined with the other system calls, in the platform's DriveCalls.cpp.
    static void CloseNative(std::intptr_t native);

    std::intptr_t mNative = kClosed;
};

struct DriveCapacity {
    uint32_t blockLength = 0;
    uint64_t blocks = 0;

    // Nothing when the size holds no whole block, as with an empty drive.
    static std::optional<DriveCapacity> OfSize(uint64_t size, uint32_t blockLength)
    {
        if (blockLength == 0 || size < blockLength)
            return std::nullopt;
        return DriveCapacity{blockLength, size / blockLength};
    }
};
