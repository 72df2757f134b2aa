// The command set of a 1.44 MB USB floppy drive, which every source that is shown as a removable disk falls
// back on.
#pragma once

#include "Core/Storage/Scsi.h"

// The blocks of 512 bytes on a 1.44 MB floppy.
constexpr uint32_t kFloppyBlocks = 2880;

// A direct-access device with a removable medium; response format 1, 31 more bytes.
inline constexpr InquiryData ab_vf_Inquary =
    MakeInquiry({0x00, 0x80, 0x00, 0x01, 0x1F}, "GENERIC ", "Virtual Floppy  ", "3000");

// A complete executor. Only READ(10) and WRITE(10) touch the device's image file, so a source that has none
// answers those two itself.
void FileStorDevCMDExecuteIMA_Default(int dev);
