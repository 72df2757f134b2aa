// Privilege information from the BMC, and privilege requests to it.
#pragma once

#include "Telmir/Base/RMPrivilege.h"

class RFBPrivilege final : public RMPrivilege {
public:
    using RMPrivilege::RMPrivilege;
    ~RFBPrivilege() override;

    bool ProcPrivilegeInfo() override;
    bool ExePrivilegeCtrl() override;
    bool SendKickRequest(int32_t session, const PrivilegeRequestText& message) override;
    bool SendPrivilegeCtrlRequest(int32_t control, int32_t session,
                                  const PrivilegeRequestText& message) override;
    bool ViewerConfig(int32_t session, const ViewerConfigBytes& config) override;
};
