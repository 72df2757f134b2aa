// Finding the row that serves a media-type code. The tables themselves are built by each platform.
#pragma once

#include "Core/lib_VirtualStorage/State.h"

// These give null for an unknown medium: a code of another class, or one whose row lies beyond the table.

inline const FileStorDevRelativeFP* FileStorRow(uint8_t code)
{
    if (!IsFileStor(code) || MediaRowOf(code) >= kFileStorRows)
        return nullptr;
    return &st_VMMainInfo.p_FileStorDevFP[MediaRowOf(code)];
}

// The row is taken from the table of the device's command set.
inline const PhyStorDevRelativeFP* PhyStorRow(const VM_Info& device, uint8_t code)
{
    if (!IsPhyStor(code) || MediaRowOf(code) >= kPhyStorRows)
        return nullptr;
    return &st_VMMainInfo.p_PhyStorDevFP[static_cast<size_t>(device.CMDSetIdx.load())][MediaRowOf(code)];
}

// The platform's physical tables, by command set.
std::array<const PhyStorDevRelativeFP*, CMDSET_COUNT> PhyStorTables();
