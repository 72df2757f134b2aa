// The managed server's mouse. Any thread may send; only the video thread reads the BMC's information.
#pragma once

#include "Telmir/Base/RMCrypto.h"
#include "Telmir/Base/RMProtocol.h"

#include <memory>

class RMMouse {
public:
    explicit RMMouse(RMProtocol* protocol) : mProtocol(protocol) {}
    virtual ~RMMouse() { _DbgPrint(1, "Destruct RMMouse"); }

    virtual bool MouseAction(MouseInfo_t event) = 0;
    virtual bool MouseSync() = 0;
    virtual bool MouseReset() = 0;
    virtual bool MouseUpdateInfo() = 0;
    virtual PointerInfo_t MouseGetPT() = 0;
    virtual bool MouseSetPT(PointerInfo_t settings) = 0;
    virtual bool ProcMouseInfo() = 0;
    virtual bool MouseHotPlug() = 0;

    // Changes the mode alone. Between a MouseGetPT and a MouseSetPT, news from the BMC could be lost.
    virtual bool MouseSetMode(int32_t mode) = 0;

protected:
    RMProtocol* const mProtocol;
    std::unique_ptr<RMCrypto> mCrypto; // Made and ended by the implementation.
};
