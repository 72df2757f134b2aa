// The connection chooses the implementation of its protocol.
#include "Telmir/Base/RMConnection.h"

#include "Telmir/Common/DbgPrint.h"
#include "Telmir/RFB/RFBProtocol.h"

RMConnection::RMConnection() : mProtocol(std::make_unique<RFBProtocol>()) {}

RMConnection::~RMConnection()
{
    _DbgPrint(1, "Destruct RMConnection");
}

bool RMConnection::ConnKeepActive(const RMConnInfo_t& info)
{
    try {
        return mProtocol->InitHandShake(info);
    } catch (const ErrMsg&) {
        return false;
    }
}
