// What a lend leaves behind when its process dies, and how a later lend finds and removes it. The image
// file ends with a record that names the index file which goes with it. A write-back keeps a journal in
// the lent folder of each item that it makes there under a temporary name. Each record, journal and note
// holds the identity of the file that it stands for, which its bytes prove nothing about otherwise. While
// a lend lives, its image file is marked in use, and so is the journal while its write-back lives, so
// that no other process takes either for dead.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Core/mfapi/FolderImage.h"

// Writes the record behind the sectors of the volume.
bool Leftovers_Record(FolderImage& image);

// Whether a sweep would take an item of this name for a work file, were it the file that it says it is.
bool Leftovers_IsWorkFileName(const HostName& name);

class StagingJournal {
public:
    enum class Opening { Done, WithoutLocks, Failed };

    // Makes the journal in the lent folder, and has it reach the disk. Where the file system keeps no
    // locks, a journal could not be told from a dead one, and where it lets others change the journal, from
    // one that another user wrote: then none is kept.
    Opening Open(const HostFolder& lent, int dev);
    bool isOpen() const { return mFile.has_value(); }

    // Notes an item that has just been made under a temporary name, in the folder that `way` leads to from
    // the lent one.
    bool Note(const std::vector<HostName>& way, const HostName& name, const FileInfo& info);

    // Notes, before the first item is replaced or deleted, that the copies are no longer to be removed: one
    // may hold what the server moved from an item that has gone.
    bool NoteCopiesStay();

private:
    std::optional<WorkFile> mFile; // Deleted with the journal.
    uint64_t mEnd = 0;
};

// Removes the work files of every lend that died with `here` as its current directory, and what the
// write-backs of dead lends of the folder `lent` noted in their journals.
void Leftovers_RemoveDead(const HostFolder& here, const HostFolder& lent, const std::string& lentPath);

// What a walk must not show of the items of a folder: the work files of any lend, alive or dead, and
// what the journals there note, by the way from the folder and the identity of each item. The work files
// of dead lends are removed.
struct LeftoversIn {
    std::set<HostName> workFiles;
    std::set<std::pair<std::vector<HostName>, HostIdentity>> staged;
};
LeftoversIn Leftovers_In(const HostFolder& folder, const std::vector<HostListing>& listing);
