// The 32-byte entries of a FAT directory, long-name entries included: reading them, writing them
// and finding room for them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "Core/mfapi/FatVolume.h"

constexpr uint32_t kDirEntryBytes = 32;
constexpr size_t kLongestName = 255;

constexpr uint8_t ATTR_READ_ONLY = 0x01;
constexpr uint8_t ATTR_HIDDEN = 0x02;
constexpr uint8_t ATTR_SYSTEM = 0x04;
constexpr uint8_t ATTR_VOLUME_LABEL = 0x08;
constexpr uint8_t ATTR_DIRECTORY = 0x10;
constexpr uint8_t ATTR_LONG_NAME = 0x0F;

// The bits of NTRes that show a part of the short name in lower case.
constexpr uint8_t kLowerCaseBase = 0x08;
constexpr uint8_t kLowerCaseExtension = 0x10;

constexpr size_t kShortBaseLength = 8;
constexpr size_t kShortExtensionLength = 3;

// Base and extension, each padded with blanks, without a dot.
using ShortNameField = std::array<char, kShortBaseLength + kShortExtensionLength>;

struct DirTime {
    uint16_t twoSeconds = 0, minute = 0, hour = 0;
    bool operator==(const DirTime&) const = default;
};

struct DirDate {
    uint16_t day = 0, month = 0, year = 0;
    bool operator==(const DirDate&) const = default;
};

// One directory entry, with its chain and, for a directory, the cursor of its free entries.
struct DirMemBuf {
    ShortNameField ShortName{};
    uint8_t Attr = 0;
    uint8_t NTRes = 0;
    uint8_t CrtTimeTenth = 0;
    DirTime CrtTime;
    DirDate CrtDate;
    DirDate LstAccDate;
    DirTime WrtTime;
    DirDate WrtDate;
    uint32_t FstClus = 0;
    uint32_t FileSize = 0;

    uint32_t LfnCount = 0;
    uint8_t LfnOrd = 0; // 0 for a short entry.
    uint8_t LfnChkSum = 0;
    std::u16string LfnName; // The padded name of an item, or the 13 units of one long-name entry.

    uint32_t LastClu = 0;
    uint32_t CluCount = 0;
    bool CluContig = false;

    uint32_t EntAll = 0;
    uint32_t FreeIdx = 0;
    uint32_t FreeAll = 0;
    bool IsRoot = false;

    bool isFolder() const { return (Attr & ATTR_DIRECTORY) != 0; }
    bool isFree() const { return LfnOrd == 0 && ShortName[0] == 0; }
};

// Follows the entries of a directory in their order, and gives each short entry its name.
class NameReader {
public:
    // Every entry that is no item goes here: a long-name entry adds its piece, any other ends the run.
    void Pass(const DirMemBuf& entry);

    // The long name that stands right before this short entry and fits it, or else its short name.
    std::u16string NameOf(const DirMemBuf& entry);

private:
    std::u16string LongFileName;
    bool LFNReady = false;
    uint8_t mNextOrder = 0;
    uint8_t mChecksum = 0;
};

DirMemBuf TFATFileSystem_DirMakeRoot(const FatVolume& volume);
uint32_t TFATFileSystem_DirEntryPre(const FatVolume& volume, DirMemBuf& dir);

// A free or deleted entry reads as an empty record.
DirMemBuf TFATFileSystem_DirGetEntry(FolderImage& image, const DirMemBuf& dir, uint32_t index);

// Hands `take` every entry of a directory in their order, until it gives false, and tells whether it never
// did. Each cluster of the chain, which must be sound, is reached once, however far apart they lie.
bool TFATFileSystem_DirGetEntries(FolderImage& image, const DirMemBuf& dir,
                                  const std::function<bool(const DirMemBuf&)>& take);
void TFATFileSystem_DirPutEntry(FolderImage& image, const DirMemBuf& dir, uint32_t index,
                                const DirMemBuf& rec);

// Appends an item behind its long-name entries and gives the index of its short entry. Like the two
// functions after it, it sets FullFlag when there is no room.
uint32_t TFATFileSystem_DirPutEntity(FolderImage& image, DirMemBuf& dir, const DirMemBuf& rec);
void TFATFileSystem_DirMakeSubFrame(FolderImage& image, const DirMemBuf& parent, DirMemBuf& sub);
void TFATFileSystem_DirMakeFileData(FatVolume& volume, DirMemBuf& rec);

// Whether two short entries are the same on the disk, the last-access date aside.
bool TFATFileSystem_DirSameEntry(const DirMemBuf& one, const DirMemBuf& other);

uint8_t TFATFileSystem_MakeDirSum(const ShortNameField& name);
std::u16string TFATFileSystem_DirToolSnameToStr(const ShortNameField& name, uint8_t caseFlags);

// Pads a name to whole long-name entries, and gives their number.
uint32_t Main_TFATFileSystem_DirToolStrToLname(std::u16string_view name, std::u16string& lfn);
