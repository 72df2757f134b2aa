// What every protocol shares: the counters' reset, and the switches of recording and playback.
#include "Telmir/Base/RMProtocol.h"

#include "Telmir/Common/DbgPrint.h"

RMProtocol::~RMProtocol()
{
    _DbgPrint(1, "Destruct RMProtocol");
}

void RMProtocol::ResetNetworkBW()
{
    mSentBytes = 0;
    mReceivedBytes = 0;
}

void RMProtocol::StartDumpData(int flags, std::FILE* file)
{
    mDumpFlags |= flags;
    mDumpFile = file;
}

void RMProtocol::StopDumpData(int flags)
{
    mDumpFlags &= ~flags;
}

// The stream never reads ahead, so the file's position is that of the next message.
void RMProtocol::ChangeSourceToFile(std::FILE* file)
{
    mSourceFile = file;
    mSourceAtStart = std::ftell(file) == 0;
}

void RMProtocol::ChangeSourceToSocket()
{
    mSourceFile = nullptr;
    mSourceAtStart = false;
}
