// The system calls behind ImageFile on Linux.
#include "Platform/ImageFile.h"

#include "Support/File.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

// Sizes, syncs, reads, writes and marks an image through the descriptor in mHandle. Reads and
// writes carry their own offset, so they neither use nor move the file position. The in-use mark
// is a lock on one byte near the top of the offset range, which other opens of the image can test
// for.
static_assert(sizeof(off_t) == 8, "Images above 4 GiB need 64-bit offsets on the 32-bit build too.");

namespace {

int DescriptorOf(ImageFile::Handle handle)
{
    return static_cast<int>(handle);
}

// A JVM's threads get signals all the time, and none of them is a failure of the call.
template <typename Call>
auto Uninterrupted(Call call)
{
    auto result = call();
    while (result < 0 && errno == EINTR)
        result = call();
    return result;
}

// Locks of an open file description are released with it, and a process's with its death.
struct flock MarkAt(short type)
{
    // The kernel refuses the F_OFD_ commands unless l_pid is 0, which the zeroing ensures.
    struct flock mark = {};
    mark.l_type = type;
    mark.l_whence = SEEK_SET;
    mark.l_start = INT64_MAX - 1;
    mark.l_len = 1;
    return mark;
}

std::optional<std::size_t> CountOf(ssize_t result)
{
    // Zero is a valid count, as for a read at the end of the file.
    if (result < 0)
        return std::nullopt;
    return static_cast<std::size_t>(result);
}

} // namespace

std::string PathToUtf8(const HostChar* path)
{
    return path;
}

ImageFile ImageFile::Open(const HostChar* path, Access access)
{
    return ImageFile(OpenUsersFileInPlace(path, access == Access::ReadWrite), access);
}

std::optional<std::uint64_t> ImageFile::Size() const
{
    // This moves the file position, which pread and pwrite ignore.
    const off_t end = lseek(DescriptorOf(mHandle), 0, SEEK_END);
    if (end < 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(end);
}

bool ImageFile::Sync() const
{
    return Uninterrupted([&] { return fsync(DescriptorOf(mHandle)); }) == 0;
}

bool ImageFile::MarkInUse() const
{
    struct flock mark = MarkAt(F_WRLCK);
    return Uninterrupted([&] { return fcntl(DescriptorOf(mHandle), F_OFD_SETLK, &mark); }) == 0;
}

bool ImageFile::IsMarkedInUse() const
{
    // Only a write lock conflicts with this read probe, and never one of the same open file
    // description, so a mark set through this handle goes unreported. A failed query counts as in
    // use.
    struct flock mark = MarkAt(F_RDLCK);
    return Uninterrupted([&] { return fcntl(DescriptorOf(mHandle), F_OFD_GETLK, &mark); }) != 0 ||
           mark.l_type != F_UNLCK;
}

std::optional<std::size_t> ImageFile::ReadOnce(std::uint64_t offset, std::span<std::uint8_t> into) const
{
    return CountOf(Uninterrupted(
        [&] { return pread(DescriptorOf(mHandle), into.data(), into.size(), static_cast<off_t>(offset)); }));
}

std::optional<std::size_t> ImageFile::WriteOnce(std::uint64_t offset,
                                                std::span<const std::uint8_t> data) const
{
    return CountOf(Uninterrupted(
        [&] { return pwrite(DescriptorOf(mHandle), data.data(), data.size(), static_cast<off_t>(offset)); }));
}

void ImageFile::Release(Handle handle)
{
    // Not retried on EINTR: Linux has freed the descriptor by then, and a second close could hit
    // one that another thread has just opened.
    close(DescriptorOf(handle));
}
