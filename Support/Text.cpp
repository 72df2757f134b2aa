// UTF-8, modified UTF-8 and UTF-16.
#include "Support/Text.h"

#include <bit>
#include <cstdint>

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kFirstPaired = 0x10000;
constexpr char32_t kLastCharacter = 0x10FFFF;

// Modified UTF-8 writes U+0000 in two bytes, so that a text holds no zero byte.
constexpr std::string_view kModifiedZero = "\xC0\x80";

int EncodedLength(char32_t character)
{
    return character < 0x80 ? 1 : character < 0x800 ? 2 : character < kFirstPaired ? 3 : 4;
}

void Append(std::string& out, char32_t character)
{
    constexpr std::uint8_t kLeadBits[] = {0x00, 0xC0, 0xE0, 0xF0};
    int following = EncodedLength(character) - 1;
    out += static_cast<char>(kLeadBits[following] | character >> 6 * following);
    while (following-- > 0)
        out += static_cast<char>(0x80 | (character >> 6 * following & 0x3F));
}

struct Decoded {
    char32_t character;
    std::size_t length;
};

Decoded DecodeFirst(std::string_view bytes)
{
    constexpr Decoded kInvalid{kReplacement, 1};
    const auto lead = static_cast<std::uint8_t>(bytes[0]);
    const int length = std::countl_one(lead);
    if (length == 0)
        return {lead, 1};
    if (bytes.starts_with(kModifiedZero))
        return {0, kModifiedZero.size()};
    if (length == 1 || length > 4 || static_cast<std::size_t>(length) > bytes.size())
        return kInvalid;

    char32_t character = lead & 0x7F >> length;
    for (const char next : bytes.substr(1, length - 1)) {
        if ((next & 0xC0) != 0x80)
            return kInvalid;
        character = character << 6 | (next & 0x3F);
    }
    if (EncodedLength(character) != length || character > kLastCharacter)
        return kInvalid;
    return {character, static_cast<std::size_t>(length)};
}

} // namespace

std::string ToUtf8(std::u16string_view units)
{
    std::string out;
    for (std::size_t at = 0; at < units.size(); ++at) {
        char32_t character = units[at];
        if (IsHighSurrogate(character) && at + 1 < units.size() && IsLowSurrogate(units[at + 1]))
            character = kFirstPaired + ((character & kSurrogateMask) << 10 | (units[++at] & kSurrogateMask));
        Append(out, character);
    }
    return out;
}

std::u16string ToUtf16(std::string_view bytes)
{
    std::u16string out;
    while (!bytes.empty()) {
        const auto [character, length] = DecodeFirst(bytes);
        bytes.remove_prefix(length);
        if (character < kFirstPaired) {
            out += static_cast<char16_t>(character);
        } else {
            out += static_cast<char16_t>(kHighSurrogates | (character - kFirstPaired) >> 10);
            out += static_cast<char16_t>(kLowSurrogates | (character & kSurrogateMask));
        }
    }
    return out;
}

std::string ToModifiedUtf8(std::string_view bytes)
{
    std::string out;
    for (const char16_t unit : ToUtf16(bytes)) {
        if (unit == 0)
            out += kModifiedZero;
        else
            Append(out, unit);
    }
    return out;
}
