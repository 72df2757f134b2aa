// Takes a drive away from the client's own file systems before the server may write to it.
#pragma once

#include "Core/Storage/DriveHandle.h"

#include <string>
#include <vector>

enum class LentExtent {
    Node,      // block I/O stays within the node: a partition, or a disk with its partitions
    WholeDisk, // commands passed through a partition's node address the whole disk
};

// Unmounts everything that the client has mounted from the extent. False when anything may still be mounted.
bool Linux_UnmountDrive(const std::string& node, LentExtent extent);

// Whether the client has mounted, or otherwise holds, any part of the disk that the handle's device lies on,
// a loop device over any part of it included. When that cannot be told, it is taken to be so. The node that
// the lend named is looked at only where sysfs names none, and only as far as it leads to that very device.
bool Linux_IsDiskInUse(const DriveHandle& drive, const std::string& node);

// Opens the extent of the handle's device exclusively, so that for as long as the claim is held the kernel
// lets nobody else mount or claim any part of it. Nothing when another holds a part of it already, when a
// loop device lies over a part of it, when the claim would reach another device than the handle's, or when
// that cannot be told.
DriveHandle Linux_ClaimDrive(const DriveHandle& drive, const std::string& node, LentExtent extent);

// Marks the drive that the handle holds open as lent writable, for as long as the mark is held. Every other
// mark of the drive fails meanwhile, whichever of its nodes it was opened by and whichever process takes it.
// Nothing when another holds the mark, or when the drive's entry cannot be found. Unlike a claim, the mark
// keeps no mount out.
DriveHandle Linux_MarkDrive(const DriveHandle& drive);

// Whether a loop device lies over any part of the extent, or whether that cannot be told. The kernel, which
// refuses a mount of a claimed node, lets anyone who may open the node set a loop device up over it.
bool Linux_IsUnderALoop(const DriveHandle& drive, LentExtent extent);

// The lines of a text, without their line ends.
std::vector<std::string> Linux_SplitLines(const std::string& text);
