// An open file that is read and written by position, with 64-bit offsets and no buffer of its own:
// what WriteAt has accepted has reached the operating system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

// A unit of a path: a UTF-8 byte on Linux, a UTF-16 code unit on Windows.
using HostChar = std::filesystem::path::value_type;

// A path as it is printed or logged.
std::string PathToUtf8(const HostChar* path);

class ImageFile {
public:
    enum class Access { Read, ReadWrite };

    // A descriptor on Linux, a HANDLE on Windows; -1 is invalid on both.
    using Handle = std::intptr_t;
    static constexpr Handle kClosed = -1;

    // Opens an existing regular file, without waiting, by the road of every path that a user gives. The
    // result is closed when that fails, or when the path names a folder, a device, a pipe or a socket.
    static ImageFile Open(const HostChar* path, Access access);

    ImageFile() = default;
    ImageFile(Handle adopted, Access access) : mHandle(adopted), mAccess(access) {}
    ImageFile(ImageFile&& other) noexcept;
    ImageFile& operator=(ImageFile&& other) noexcept;
    ~ImageFile() { Close(); }

    bool isOpen() const { return mHandle != kClosed; }
    bool isWritable() const { return isOpen() && mAccess == Access::ReadWrite; }
    Handle handle() const { return mHandle; }

    std::optional<std::uint64_t> Size() const;

    // The number of bytes read, which is short only where the file ends; nothing after an error.
    std::optional<std::size_t> ReadUpTo(std::uint64_t offset, std::span<std::uint8_t> into) const;

    // These two succeed only when every byte has been moved.
    bool ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) const;
    bool WriteAt(std::uint64_t offset, std::span<const std::uint8_t> data) const;

    // Waits until everything written is on the medium.
    bool Sync() const;

    // Marks the file as in use for as long as this handle stays open, or as long as its process lives; and
    // tells whether another handle has marked it. The mark covers no byte that a file may hold.
    bool MarkInUse() const;
    bool IsMarkedInUse() const;

    void Close();

private:
    // One call of the system each. A read of 0 bytes is the end of the file.
    std::optional<std::size_t> ReadOnce(std::uint64_t offset, std::span<std::uint8_t> into) const;
    std::optional<std::size_t> WriteOnce(std::uint64_t offset, std::span<const std::uint8_t> data) const;
    static void Release(Handle handle);

    Handle mHandle = kClosed;
    Access mAccess = Access::Read;
};
