// Preloaded into 32-bit programs when QEMU runs them. QEMU hands on ext4's 64-bit directory offsets, on which
// the readdir that the JVM calls fails.
#define _GNU_SOURCE
#include <dirent.h>
#include <stdlib.h>
#include <string.h>

// QEMU preloads this anew into each 32-bit child; a 64-bit child would complain of it.
__attribute__((constructor)) static void KeepFromChildren(void)
{
    unsetenv("LD_PRELOAD");
}

struct dirent* readdir(DIR* directory)
{
    static __thread struct dirent narrow;
    const struct dirent64* wide = readdir64(directory);
    if (!wide)
        return NULL;
    narrow.d_ino = wide->d_ino;
    narrow.d_type = wide->d_type;
    strcpy(narrow.d_name, wide->d_name);
    return &narrow;
}
