// The bounded copies, on the Safe C Library.
#include "Support/SafeC.h"

#include <cstdio>
#include <cstring>

extern "C" {
#include <safe_mem_lib.h>
#include <safe_str_lib.h>
}

int safec_memcpy_s(void* destination, std::size_t capacity, const void* source, std::size_t count)
{
    return count == 0 ? EOK : memcpy_s(destination, capacity, source, count);
}

int safec_memmove_s(void* destination, std::size_t capacity, const void* source, std::size_t count)
{
    return count == 0 ? EOK : memmove_s(destination, capacity, source, count);
}

int safec_memset_s(void* destination, std::size_t capacity, int value, std::size_t count)
{
    return count == 0 ? EOK : memset_s(destination, capacity, value, count);
}

int safec_strcpy_s(char* destination, std::size_t capacity, const char* source)
{
    return strcpy_s(destination, capacity, source);
}

int safec_strncpy_s(char* destination, std::size_t capacity, const char* source, std::size_t count)
{
    return strncpy_s(destination, capacity, source, strnlen(source, count));
}

int safec_strcat_s(char* destination, std::size_t capacity, const char* source)
{
    return strcat_s(destination, capacity, source);
}

std::size_t safec_strnlen_s(const char* text, std::size_t capacity)
{
    return strnlen_s(text, capacity);
}

const char* safec_strstr_s(const char* text, std::size_t capacity, const char* wanted)
{
    const std::size_t length = safec_strnlen_s(text, capacity);
    const std::size_t wantedLength = std::strlen(wanted);
    char* found = nullptr;
    if (wantedLength > length ||
        strstr_s(const_cast<char*>(text), length, wanted, wantedLength, &found) != EOK)
        return nullptr;
    // The library may complete a match beyond the length that it was given.
    return found + wantedLength <= text + length ? found : nullptr;
}

int snprintf_s_i(char* destination, std::size_t capacity, const char* format, int value)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const int length = snprintf_s(destination, capacity, format, value);
#pragma GCC diagnostic pop
    if (length >= 0 && static_cast<std::size_t>(length) < capacity)
        return length;
    safec_memset_s(destination, capacity, 0, 1);
    return -1;
}
