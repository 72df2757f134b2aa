// Which names a FAT volume can show, and the short names that go with them.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "Core/mfapi/Directory.h"

// False for "." and "..", and for any name with a separator, a drive or a stream in it.
bool IsLegalLongName(std::u16string_view name);

// Hands out the short names of one directory, each once.
class ShortNames {
public:
    // The name itself, when it has the 8.3 form and is still free. Every sibling must have had this
    // chance before names are generated, or one item's short name could be another's long name.
    std::optional<ShortNameField> Claim(std::u16string_view name);

    // A name with a tail: ~1, ~2 and so on.
    ShortNameField ConvertToDOSFormat(std::u16string_view name);

private:
    std::set<ShortNameField> mTaken;
    std::map<std::string, unsigned> mLastTail;
};
