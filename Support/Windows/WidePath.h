// UTF-8 text as Windows' wide functions take it.
#pragma once

#include "Support/Text.h"

inline std::wstring ToWide(std::string_view utf8)
{
    const std::u16string units = ToUtf16(utf8);
    return {units.begin(), units.end()};
}
