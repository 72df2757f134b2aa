// Paths as Windows' wide functions take them.
#pragma once

#include "Support/Text.h"

#include <windows.h>

inline std::wstring ToWide(std::string_view utf8)
{
    const std::u16string units = ToUtf16(utf8);
    return {units.begin(), units.end()};
}

// The full path in the \\?\ form, in which it may be as long as the system allows whether or not long paths
// are enabled, and in which nothing that is appended to it is trimmed or taken for a device. Empty when the
// path has no full form.
inline std::wstring LongFormOf(const wchar_t* path)
{
    std::wstring full(GetFullPathNameW(path, 0, nullptr, nullptr), L'\0');
    const DWORD length = GetFullPathNameW(path, static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0 || length >= full.size())
        return {};
    full.resize(length);
    if (full.starts_with(LR"(\\?\)") || full.starts_with(LR"(\\.\)"))
        return LR"(\\?\)" + full.substr(4);
    return full.starts_with(LR"(\\)") ? LR"(\\?\UNC\)" + full.substr(2) : LR"(\\?\)" + full;
}

// The long form of a path that a user gives, or empty where it names no file on a drive or a share: a name in
// the device namespace, and a share's pipes and mailslots, are refused by name, since opening them could
// already set a device to work or connect to a server. Every path that a user gives is taken through it.
std::wstring LongFormOfUsersPath(const wchar_t* path);

// Opening a user's file lets no server that it lies on act as the user.
constexpr DWORD kNoServerActsAsTheUser = SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION;
