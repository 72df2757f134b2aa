// The walk over the lent folder at mount.
#pragma once

struct FolderImage;

// Puts an entry for every host item that FAT can show into the image's directories, and a node into
// RootDir, which holds only the root before. Gives kFolderDone, kFolderFailed or kFolderTooLarge.
int TFATFileSystemImage_GetAllFiles(FolderImage& image);
