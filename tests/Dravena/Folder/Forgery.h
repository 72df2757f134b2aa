// The bytes of a lend's record and of a write-back's journal, as an attacker who knows them would write.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/Dravena/Folder/LentFolder.h"

// A file's identity as the library writes it down: the volume, the item and, where it counts, the moment
// that it was made. Each platform's Forgery.cpp defines these two.
Bytes IdentityOf(const std::filesystem::path& path);
// A name as the host spells it, behind its length in bytes.
Bytes NameField(const std::string& name);

// While one lives, a new file that takes no permissions from another is private to the user where the
// platform has a mask for that.
class NewFilesArePrivate {
public:
    NewFilesArePrivate();
    NewFilesArePrivate(const NewFilesArePrivate&) = delete;
    ~NewFilesArePrivate();

private:
    unsigned mWas = 0;
};

inline Bytes Le64(std::uint64_t value)
{
    return Le32(static_cast<std::uint32_t>(value)) + Le32(static_cast<std::uint32_t>(value >> 32));
}

// A journal of a write-back, which names its own identity and then notes items by theirs and their ways.
inline Bytes Journal(const Bytes& own, const std::vector<std::pair<Bytes, std::vector<std::string>>>& notes)
{
    Bytes journal = Ascii("Write-back notes") + own;
    for (const auto& [identity, way] : notes) {
        Bytes note = identity + Le32(static_cast<std::uint32_t>(way.size()));
        for (const std::string& name : way)
            note += NameField(name);
        journal += Le32(static_cast<std::uint32_t>(note.size())) + note;
    }
    return journal;
}

// An image file: the volume's sectors up to the first data sector, then the record of its index file and of
// the folder where both are.
inline Bytes ImageWithRecord(const Bytes& own, const std::string& index, const Bytes& indexIdentity,
                             const Bytes& folder)
{
    return Bytes(kDataSector * kSector) + Ascii("Lent folder") + Bytes{0xFF} + Ascii("work") + own +
           NameField(index) + indexIdentity + folder;
}

// The server's own file, of any bytes, which the write-back takes over.
inline void ServerWrites(LentFolder& lent, const std::string& name, const Bytes& contents)
{
    const TempFolder scratch;
    WriteWholeFile(scratch / "blob", contents);
    lent.server.Run("mcopy -D o " + Quoted(UnixPathOf(scratch / "blob")) + " " + Quoted("v:" + name));
}
