// Preloaded into 32-bit Wine when QEMU runs it. QEMU 7 takes MAP_FIXED_NOREPLACE for a hint and maps
// elsewhere, after which Wine searches its address space for 40 seconds at every start. This refuses, as a
// kernel does.
#define _GNU_SOURCE
#include <errno.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <unistd.h>

// QEMU preloads this anew into each 32-bit child; a 64-bit child would complain of it.
__attribute__((constructor)) static void KeepFromChildren(void)
{
    unsetenv("LD_PRELOAD");
}

void* mmap64(void* wanted, size_t size, int protection, int flags, int file, off64_t offset)
{
    if (offset % PAGE_SIZE != 0) {
        errno = EINVAL;
        return MAP_FAILED;
    }
    void* mapped =
        (void*)syscall(SYS_mmap2, wanted, size, protection, flags, file, (long)(offset / PAGE_SIZE));
    if (!(flags & MAP_FIXED_NOREPLACE) || mapped == MAP_FAILED || mapped == wanted)
        return mapped;
    munmap(mapped, size);
    errno = EEXIST;
    return MAP_FAILED;
}
