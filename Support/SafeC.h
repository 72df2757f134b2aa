// Bounded copies into fixed buffers: the Safe C Library on Linux, the bounds-checked C runtime on Windows.
// They serve fixed fields; they are too slow for pixel loops, and a text buffer may have 4096 bytes at most.
//
// The copying functions return 0 on success. What does not fit is not copied at all: the destination is left
// zeroed (memory) or empty (text) and the result is not 0.
#pragma once

#include <cstddef>
#include <string_view>

int safec_memcpy_s(void* destination, std::size_t capacity, const void* source, std::size_t count);
int safec_memmove_s(void* destination, std::size_t capacity, const void* source, std::size_t count);

// A count beyond the capacity fills the capacity and fails.
int safec_memset_s(void* destination, std::size_t capacity, int value, std::size_t count);

int safec_strcpy_s(char* destination, std::size_t capacity, const char* source);
int safec_strncpy_s(char* destination, std::size_t capacity, const char* source, std::size_t count);
int safec_strcat_s(char* destination, std::size_t capacity, const char* source);
std::size_t safec_strnlen_s(const char* text, std::size_t capacity);

// Where `wanted` first stands in the text, which ends at its first zero byte or its capacity; else null.
const char* safec_strstr_s(const char* text, std::size_t capacity, const char* wanted);

// Formats one integer and returns the length; a text that does not fit gives an empty one and -1.
int snprintf_s_i(char* destination, std::size_t capacity, const char* format, int value);

// Fills a fixed text field and pads it with zeros. A text that does not fit leaves the field all zero.
template <std::size_t Size>
bool CopyField(char (&field)[Size], std::string_view text)
{
    safec_memset_s(field, Size, 0, Size);
    return text.empty() || safec_memcpy_s(field, Size - 1, text.data(), text.size()) == 0;
}
