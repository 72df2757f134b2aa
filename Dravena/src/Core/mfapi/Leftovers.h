// What a lend leaves behind when its process dies, and how a later lend finds and removes it. The image
// file ends with a record of its lend: the index file that goes with it, and the lent folder. The
// write-back adds a note of each item that it makes under a temporary name. While a lend lives, its image
// file is marked in use, so that no other process takes it for dead.
#pragma once

#include <set>
#include <vector>

#include "Core/mfapi/FolderImage.h"

// Writes the record behind the sectors of the volume.
bool Leftovers_Record(FolderImage& image);

// Notes an item that has just been made under a temporary name, in the folder that `way` leads to from
// the lent one.
bool Leftovers_Note(FolderImage& image, const std::vector<HostName>& way, const HostName& name,
                    const FileInfo& info);

// Removes the work files of every lend that died with the current directory as its own, and what
// their write-backs had made under temporary names.
void Leftovers_RemoveDead();

// The work files of any lend, alive or dead, among the names of a folder.
std::set<HostName> Leftovers_WorkFilesIn(const HostFolder& folder, const std::vector<HostListing>& listing);
