// The hooks on Linux, to which the linker's --wrap sends the program's calls.
#include "tests/Dravena/Folder/FileCalls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Stands between the program and the C library's file calls, so that a test can refuse a call, act
// just before it or kill the process there. Most hooks ask FileCalls::Allows and either pass the
// call on unchanged or fail through NoSpace; opens for reading run AroundReads on both sides
// instead, and statx only has its answer edited, while a BirthTimesUnkept lives.
bool gBirthTimesUnkept = false;
// Compared without its closing zero, so that /proc/self/fd/7 matches.
constexpr char kOwnDescriptors[] = "/proc/self/fd/";

int NoSpace()
{
    errno = FileCalls::Refusal(ENOSPC);
    return -1;
}

bool IsFolder(int file)
{
    struct stat status = {};
    return fstat(file, &status) == 0 && S_ISDIR(status.st_mode);
}

} // namespace

// `allowed` is evaluated anew at each call, before the real function runs, so a refused call
// changes nothing on the disk.
#define HOOK(Result, name, parameters, arguments, allowed)                                                   \
    extern "C" Result __real_##name parameters;                                                              \
    extern "C" Result __wrap_##name parameters                                                               \
    {                                                                                                        \
        return (allowed) ? __real_##name arguments : NoSpace();                                              \
    }

extern "C" int __real_openat64(int at, const char* name, int flags, mode_t mode);
extern "C" int __wrap_openat64(int at, const char* name, int flags, mode_t mode)
{
    // A creation leaves here, so AroundReads never hears of it. Without a new file to make, `mode`
    // has no meaning and is merely passed on.
    if ((flags & O_CREAT) != 0)
        return FileCalls::Allows(FileCall::Create) ? __real_openat64(at, name, flags, mode) : NoSpace();
    // A file is taken by its name once, with O_PATH or to be read; what the library opens again through its
    // own descriptor's entry in /proc names no place that anyone else could change.
    const bool reads =
        (flags & O_DIRECTORY) == 0 && std::strncmp(name, kOwnDescriptors, sizeof kOwnDescriptors - 1) != 0;
    if (reads)
        AroundReads::Run(name, false);
    const int opened = __real_openat64(at, name, flags, mode);
    // What runs after the open may itself make file calls, and the caller must still see the
    // open's own error. The `true` below says that the attempt is over, not that it succeeded.
    const int error = errno;
    if (reads)
        AroundReads::Run(name, true);
    errno = error;
    return opened;
}

// Folders count as Create just as new files do, and both rename calls below share one kind, so a
// test that counts calls needs one number for either.
HOOK(int, mkdirat, (int at, const char* name, mode_t mode), (at, name, mode),
     FileCalls::Allows(FileCall::Create))
HOOK(ssize_t, pread64, (int file, void* data, size_t size, off_t at), (file, data, size, at),
     FileCalls::Allows(FileCall::Read))
HOOK(ssize_t, pwrite64, (int file, const void* data, size_t size, off_t at), (file, data, size, at),
     FileCalls::Allows(FileCall::Write))
HOOK(int, renameat, (int at, const char* from, int toAt, const char* to), (at, from, toAt, to),
     FileCalls::Allows(FileCall::Rename))
HOOK(int, renameat2, (int at, const char* from, int toAt, const char* to, unsigned flags),
     (at, from, toAt, to, flags), FileCalls::Allows(FileCall::Rename))
HOOK(int, unlinkat, (int at, const char* name, int flags), (at, name, flags),
     FileCalls::Allows(FileCall::Delete))
HOOK(int, fstatvfs64, (int file, struct statvfs* status), (file, status),
     FileCalls::Allows(FileCall::Measure))

extern "C" int __real_fsync(int file);
extern "C" int __wrap_fsync(int file)
{
    if (!FileCalls::Allows(IsFolder(file) ? FileCall::SyncFolder : FileCall::Sync))
        return NoSpace();
    // A sync that is skipped still reports success. A killed process loses nothing by it, as the
    // kernel keeps what was written.
    return RealSyncs::Wanted() ? __real_fsync(file) : 0;
}

extern "C" int __real_statx(int at, const char* name, int flags, unsigned mask, struct statx* status);
extern "C" int __wrap_statx(int at, const char* name, int flags, unsigned mask, struct statx* status)
{
    const int result = __real_statx(at, name, flags, mask, status);
    // Clearing the mask bit is how statx itself reports a missing birth time; IdentityOf then uses
    // 0.
    if (result == 0 && gBirthTimesUnkept) {
        status->stx_mask &= ~STATX_BTIME;
        status->stx_btime = {};
    }
    return result;
}

BirthTimesUnkept::BirthTimesUnkept()
{
    gBirthTimesUnkept = true;
}

BirthTimesUnkept::~BirthTimesUnkept()
{
    gBirthTimesUnkept = false;
}
