// The write-back at unmount. Afterwards the folder holds what the server left on the volume, and
// nothing that the server did not itself overwrite or delete is gone.
#pragma once

struct FolderImage;

// False when the first half of that promise could not be kept; the log says why. The second half
// always holds.
bool TFATFileSystemImage_Wrapup(FolderImage& image);
