// The definition of _DbgPrint behind CapturedLog.
#include "tests/support/CapturedLog.h"

#include "Telmir/Common/DbgPrint.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {

// Collects formatted messages in one list for the whole process while capturing is on. The
// constructor empties the list and turns capturing on, the destructor turns it off, and every
// CapturedLog reads the same list.
std::mutex gMutex; // Guards the two below.
bool gCapturing = false;
std::vector<std::string> gLines;

} // namespace

void _DbgPrint(int level, const char* format, ...)
{
    // Formatting comes first, so that the sanitizers see every argument used.
    char text[1024];
    va_list arguments;
    va_start(arguments, format);
    // Cuts a message to 1023 characters and its terminator.
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);

    const std::lock_guard lock(gMutex);
    if (gCapturing)
        gLines.push_back('[' + std::to_string(level) + "] " + text);
}

CapturedLog::CapturedLog()
{
    const std::lock_guard lock(gMutex);
    gCapturing = true;
    gLines.clear();
}

CapturedLog::~CapturedLog()
{
    const std::lock_guard lock(gMutex);
    gCapturing = false;
}

std::vector<std::string> CapturedLog::lines() const
{
    const std::lock_guard lock(gMutex);
    return gLines;
}

bool CapturedLog::mentions(const std::string& text) const
{
    // lines() locks the mutex itself and returns a copy; holding the lock here as well would lock
    // it twice.
    return std::ranges::any_of(lines(),
                               [&](const std::string& line) { return line.find(text) != std::string::npos; });
}
