// Checks long names, and makes short names that are valid and unique within their directory.
#include "Core/mfapi/Names.h"

#include <algorithm>

namespace {

constexpr std::u16string_view kIllegalInLongNames = u"\"*/:<>?\\|";
constexpr std::u16string_view kLegalSignsInShortNames = u"!#$%&'()-@^_`{}~";
constexpr size_t kBaseBeforeTail = 6;

std::u16string_view base(std::u16string_view name)
{
    return name.substr(0, name.rfind(u'.'));
}

std::u16string_view ext(std::u16string_view name)
{
    return name.substr(std::min(base(name).size() + 1, name.size()));
}

bool IsLegalInShortNames(char16_t unit)
{
    return (unit >= u'0' && unit <= u'9') || (unit >= u'A' && unit <= u'Z') ||
           (unit >= u'a' && unit <= u'z') || kLegalSignsInShortNames.find(unit) != std::u16string_view::npos;
}

bool Fits(std::u16string_view part, size_t length)
{
    return part.size() <= length && std::ranges::all_of(part, IsLegalInShortNames);
}

// Upper case, without blanks and dots, and with '_' for whatever else a short name cannot hold.
std::string Simplified(std::u16string_view part, size_t length)
{
    std::string text;
    for (const char16_t unit : part) {
        if (unit >= u'a' && unit <= u'z')
            text += static_cast<char>(unit - u'a' + 'A');
        else if (unit != u' ' && unit != u'.')
            text += IsLegalInShortNames(unit) ? static_cast<char>(unit) : '_';
    }
    return text.substr(0, length);
}

ShortNameField FieldOf(std::string_view shortBase, std::string_view extension)
{
    ShortNameField field;
    field.fill(' ');
    std::ranges::copy(shortBase, field.begin());
    std::ranges::copy(extension, field.begin() + kShortBaseLength);
    return field;
}

} // namespace

bool IsLegalLongName(std::u16string_view name)
{
    const auto isIllegal = [](char16_t unit) {
        return unit < u' ' || kIllegalInLongNames.find(unit) != std::u16string_view::npos;
    };
    // FAT drivers drop the dots and blanks at the end of a name before they look it up.
    return !name.empty() && name.size() <= kLongestName && name.back() != u'.' && name.back() != u' ' &&
           std::ranges::none_of(name, isIllegal);
}

std::optional<ShortNameField> ShortNames::Claim(std::u16string_view name)
{
    if (base(name).empty() || !Fits(base(name), kShortBaseLength) || !Fits(ext(name), kShortExtensionLength))
        return std::nullopt;
    const auto field =
        FieldOf(Simplified(base(name), kShortBaseLength), Simplified(ext(name), kShortExtensionLength));
    return mTaken.insert(field).second ? std::optional(field) : std::nullopt;
}

ShortNameField ShortNames::ConvertToDOSFormat(std::u16string_view name)
{
    const std::string start = Simplified(base(name), kBaseBeforeTail);
    const std::string extension = Simplified(ext(name), kShortExtensionLength);
    unsigned& lastTail = mLastTail[start + '.' + extension];
    for (;;) {
        const std::string tail = '~' + std::to_string(++lastTail);
        const ShortNameField field =
            FieldOf(start.substr(0, kShortBaseLength - tail.size()) + tail, extension);
        if (mTaken.insert(field).second)
            return field;
    }
}
