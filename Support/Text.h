// Conversions between the three forms of text that meet here: Java's and Windows' UTF-16, the UTF-8 of Linux
// paths, and the modified UTF-8 of JNI.
#pragma once

#include <string>
#include <string_view>

// A surrogate without its partner keeps its three-byte form, so that ToUtf16 gives the same units back.
std::string ToUtf8(std::u16string_view units);

// Takes UTF-8 or modified UTF-8. A byte that belongs to neither becomes U+FFFD.
std::u16string ToUtf16(std::string_view bytes);

// Any bytes as text that NewStringUTF accepts, read as ToUtf16 reads them.
std::string ToModifiedUtf8(std::string_view bytes);
