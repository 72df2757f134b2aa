// The cells of the image rows that are the same on both platforms. Each platform's Tables.cpp adds its name
// checks.
#pragma once

#include "Core/lib_VirtualStorage/Queues.h"
#include "Platform/ImageFile.h"

#include <string_view>

using HostStringView = std::basic_string_view<HostChar>;

// A path that does not fit b_file_name leaves it empty.
void FileStorDevStoreFileInfo(int dev, const HostChar* path);

HostStringView StoredFileName(int dev);

// Tells the operator why the file cannot be lent, and gives the -1 that stops the mount.
int FileStorDevRefuse(int dev, MsgID reason);

int FileStorDevOpenISO(int dev);
int FileStorDevOpenRoIMG(int dev);
int FileStorDevOpenRwIMG(int dev);
int FileStorDevOpenIMA(int dev);

// Closes the image, if one is open, once everything written to it is on the medium.
void FileStorDevCloseFile(int dev);

// Shows an IMA/IMG image as a floppy of the image's own size.
void FileStorDevCMDExecuteMountIMGImage(int dev);
