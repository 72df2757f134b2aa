// The cells of the row that lends a folder, which are the same on both platforms.
#pragma once

int FileStorDevOpenMountFolder(int dev);

// Writes the server's changes back into the folder, if one is lent.
void FileStorDevCloseMountFolder(int dev);

// Any name will do for a folder.
int FileStorDevCheckMountFolderAttribute(int dev);

// Shows the folder's image as a removable disk.
void FileStorDevCMDExecuteMountFolder(int dev);
