// The command table of the CD/DVD drive that an ISO image is shown in.
#pragma once

#include "Core/Storage/Scsi.h"

// Answers the device's current command from its image file. A command that the table lacks passes without
// data.
void IsoCommand(VM_Info& device);
