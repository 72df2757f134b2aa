// The client's drives on Linux. None is listed yet, so no row of these tables is ever selected.
#include "Core/Storage/MediaList.h"
#include "Core/Storage/Tables.h"

std::array<const PhyStorDevRelativeFP*, CMDSET_COUNT> PhyStorTables()
{
    static constexpr PhyStorDevRelativeFP kEmpty[kPhyStorRows] = {};
    return {kEmpty, kEmpty, kEmpty};
}

void PrepareMediaInfoOnClientComputer() {}

void FillDevID(int, const char*) {}

void ErrorHandle_PollDrive(int) {}
