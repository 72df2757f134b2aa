// The traffic by which the viewers of one BMC settle who is in control.
#pragma once

#include "Telmir/Base/RMProtocol.h"
#include "Telmir/Common/DbgPrint.h"

class RMPrivilege {
public:
    explicit RMPrivilege(RMProtocol* protocol) : mProtocol(protocol) {}
    RMPrivilege(const RMPrivilege&) = delete;
    RMPrivilege& operator=(const RMPrivilege&) = delete;
    virtual ~RMPrivilege() { _DbgPrint(1, "Destruct RMPrivilege"); }

    virtual bool ProcPrivilegeInfo() = 0;
    virtual bool ExePrivilegeCtrl() = 0;
    virtual bool SendKickRequest(int32_t session, const PrivilegeRequestText& message) = 0;
    virtual bool SendPrivilegeCtrlRequest(int32_t control, int32_t session,
                                          const PrivilegeRequestText& message) = 0;
    virtual bool ViewerConfig(int32_t session, const ViewerConfigBytes& config) = 0;

protected:
    RMProtocol* const mProtocol;

    // The BMC's last privilege information. Only the video thread touches it.
    int32_t mCtrlArg1 = 0;
    int32_t mCtrlArg2 = 0;
    PrivilegeInfoText mCtrlMsg = {};
};
