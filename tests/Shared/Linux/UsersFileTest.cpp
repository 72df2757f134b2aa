// The road of a user's path against a name that changes while it is being taken: whatever the name comes to
// name between any two of the calls that look at or open a path, nothing but a regular file is opened.
#include "Support/File.h"

#include "tests/support/Linux/WaitingPipeEnd.h"
#include "tests/support/Testing.h"

#include <gmock/gmock.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <functional>

namespace {

// Before the call that comes after as many calls as it says, the name changes. The thread that waits at the
// pipe calls too.
std::atomic<int> gCallsBeforeChange = -1;
std::function<void()> gChange;

void Count()
{
    int left = gCallsBeforeChange;
    while (left >= 0 && !gCallsBeforeChange.compare_exchange_weak(left, left - 1))
        ;
    if (left == 0)
        gChange();
}

} // namespace

#define HOOK(Result, name, parameters, arguments)                                                            \
    extern "C" Result __real_##name parameters;                                                              \
    extern "C" Result __wrap_##name parameters                                                               \
    {                                                                                                        \
        Count();                                                                                             \
        return __real_##name arguments;                                                                      \
    }

HOOK(int, open64, (const char* name, int flags, mode_t mode), (name, flags, mode))
HOOK(int, openat64, (int at, const char* name, int flags, mode_t mode), (at, name, flags, mode))
HOOK(int, stat64, (const char* name, struct stat64* status), (name, status))
HOOK(int, lstat64, (const char* name, struct stat64* status), (name, status))
HOOK(int, fstatat64, (int at, const char* name, struct stat64* status, int flags), (at, name, status, flags))

namespace {

TEST(UsersFile, APipeThatTakesTheNamesPlaceBetweenAnyTwoCallsIsNeverOpened)
{
    using Side = WaitingPipeEnd::Side;
    const TempFolder sandbox;
    const auto pipe = sandbox.path() / "pipe";
    const auto named = sandbox.path() / "named";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    for (const FileUse use : {FileUse::Read, FileUse::Rewrite}) {
        // A reader lets go of a writer that waits, a writer of a reader.
        const Side waits = use == FileUse::Read ? Side::Writer : Side::Reader;
        for (int calls = 0; calls < 4; ++calls) {
            SCOPED_TRACE((use == FileUse::Read ? "read, the name changed after " : "rewritten, after ") +
                         std::to_string(calls) + " calls");
            std::FILE* made = std::fopen(named.c_str(), "w");
            ASSERT_TRUE(made);
            std::fclose(made);
            WaitingPipeEnd waiting(pipe, waits);
            ASSERT_TRUE(waiting.waitsInOpen());
            gChange = [&] {
                std::filesystem::create_hard_link(pipe, sandbox.path() / "link");
                std::filesystem::rename(sandbox.path() / "link", named);
            };
            gCallsBeforeChange = calls;
            const File file = OpenUsersFile(named.string(), use);
            gCallsBeforeChange = -1;

            EXPECT_FALSE(waiting.releasedByOthers());
            if (file) {
                struct stat status = {};
                ASSERT_EQ(fstat(fileno(file.get()), &status), 0);
                EXPECT_TRUE(S_ISREG(status.st_mode));
            }
            std::filesystem::remove(named);
        }
    }
}

} // namespace
