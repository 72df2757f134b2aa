// The executor of ISO images, which shows one to the server as a disc in a CD/DVD drive.
#pragma once

#include "Core/Storage/Scsi.h"

// A CD/DVD device with a removable medium; 31 more bytes.
constexpr InquiryData MakeCdromInquiry(std::string_view revision)
{
    return MakeInquiry({0x05, 0x80, 0x00, 0x21, 0x1F}, "GENERIC ", "Virtual CDROM   ", revision);
}

inline constexpr InquiryData kCdromInquiry = MakeCdromInquiry("YS0J");

// A complete executor. Its answers to INQUIRY and READ TOC need no image.
void FileStorDevCMDExecuteISO_FixInquiry(int dev);
