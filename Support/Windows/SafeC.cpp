// The bounded copies, on the C runtime's bounds-checked functions. These may end the process when something
// does not fit, so they are only called once it is known to.
#include "Support/SafeC.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int Refuse(void* destination, std::size_t capacity)
{
    std::memset(destination, 0, capacity);
    return ERANGE;
}

} // namespace

int safec_memcpy_s(void* destination, std::size_t capacity, const void* source, std::size_t count)
{
    return count > capacity ? Refuse(destination, capacity) : memcpy_s(destination, capacity, source, count);
}

int safec_memmove_s(void* destination, std::size_t capacity, const void* source, std::size_t count)
{
    return count > capacity ? Refuse(destination, capacity) : memmove_s(destination, capacity, source, count);
}

int safec_memset_s(void* destination, std::size_t capacity, int value, std::size_t count)
{
    std::memset(destination, value, std::min(count, capacity));
    return count > capacity ? ERANGE : 0;
}

int safec_strcpy_s(char* destination, std::size_t capacity, const char* source)
{
    if (strnlen(source, capacity) == capacity)
        return Refuse(destination, capacity);
    return strcpy_s(destination, capacity, source);
}

int safec_strncpy_s(char* destination, std::size_t capacity, const char* source, std::size_t count)
{
    if (strnlen(source, count) >= capacity)
        return Refuse(destination, capacity);
    return strncpy_s(destination, capacity, source, count);
}

int safec_strcat_s(char* destination, std::size_t capacity, const char* source)
{
    if (strnlen(destination, capacity) + strnlen(source, capacity) >= capacity)
        return Refuse(destination, capacity);
    return strcat_s(destination, capacity, source);
}

std::size_t safec_strnlen_s(const char* text, std::size_t capacity)
{
    return strnlen_s(text, capacity);
}

const char* safec_strstr_s(const char* text, std::size_t capacity, const char* wanted)
{
    const std::size_t at = std::string_view(text, safec_strnlen_s(text, capacity)).find(wanted);
    return at == std::string_view::npos ? nullptr : text + at;
}

int snprintf_s_i(char* destination, std::size_t capacity, const char* format, int value)
{
    const int length = _snprintf_s(destination, capacity, _TRUNCATE, format, value);
    if (length < 0)
        Refuse(destination, capacity);
    return length < 0 ? -1 : length;
}
