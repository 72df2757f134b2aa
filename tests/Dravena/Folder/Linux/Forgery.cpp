// A Linux file's identity: its device, its inode and its birth time, where the file system keeps one.
#include "tests/Dravena/Folder/Forgery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

// Makes the fields by which a forged record names a real file, and narrows the process's mask for
// a while. A link is identified as itself, not as its target.
Bytes IdentityOf(const std::filesystem::path& path)
{
    struct statx status = {};
    if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME, &status) != 0)
        throw std::runtime_error("cannot examine " + path.string());
    // In nanoseconds: 2 s and 5 ns give 2000000005.
    const std::uint64_t born =
        (status.stx_mask & STATX_BTIME) == 0
            ? 0
            : status.stx_btime.tv_sec * std::uint64_t{1000000000} + status.stx_btime.tv_nsec;
    return Le64(makedev(status.stx_dev_major, status.stx_dev_minor)) + Le64(status.stx_ino) + Le64(born);
}

Bytes NameField(const std::string& name)
{
    // The length comes first and no zero ends the name.
    return Le32(static_cast<std::uint32_t>(name.size())) + Ascii(name);
}

// umask returns the mask it replaces, which the destructor puts back.
NewFilesArePrivate::NewFilesArePrivate() : mWas(umask(077)) {}

NewFilesArePrivate::~NewFilesArePrivate()
{
    umask(static_cast<mode_t>(mWas));
}
