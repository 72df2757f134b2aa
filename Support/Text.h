// Conversions between the three forms of text that meet here: Java's and Windows' UTF-16, the UTF-8 of Linux
// paths, and the modified UTF-8 of JNI.
#pragma once

#include <string>
#include <string_view>

// The halves of a UTF-16 surrogate pair: each carries ten bits of the character.
constexpr char32_t kHighSurrogates = 0xD800;
constexpr char32_t kLowSurrogates = 0xDC00;
constexpr char32_t kSurrogateMask = 0x3FF;

constexpr bool IsHighSurrogate(char32_t unit)
{
    return (unit & ~kSurrogateMask) == kHighSurrogates;
}

constexpr bool IsLowSurrogate(char32_t unit)
{
    return (unit & ~kSurrogateMask) == kLowSurrogates;
}

// A surrogate without its partner keeps its three-byte form, so that ToUtf16 gives the same units back.
std::string ToUtf8(std::u16string_view units);

// Takes UTF-8 or modified UTF-8. A byte that belongs to neither becomes U+FFFD.
std::u16string ToUtf16(std::string_view bytes);

// Any bytes as text that NewStringUTF accepts, read as ToUtf16 reads them.
std::string ToModifiedUtf8(std::string_view bytes);
