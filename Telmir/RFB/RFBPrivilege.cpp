// The privilege messages. The library only carries them; Java decides what follows from them.
#include "Telmir/RFB/RFBPrivilege.h"

#include "Telmir/Common/Callbacks.h"
#include "Telmir/RFB/Messages.h"

namespace {

// The one pair of values after which the viewer must not start normally.
constexpr int32_t kHoldBackArg1 = 1;
constexpr int32_t kHoldBackArg2 = 4;

constexpr int32_t kControlKick = 0;

} // namespace

RFBPrivilege::~RFBPrivilege()
{
    _DbgPrint(1, "Destruct RFBPrivilege");
}

bool RFBPrivilege::ProcPrivilegeInfo()
{
    mCtrlArg1 = static_cast<int32_t>(mProtocol->StreamRead32());
    mCtrlArg2 = static_cast<int32_t>(mProtocol->StreamRead32());
    _SetThreadNormalStart(mCtrlArg1 == kHoldBackArg1 && mCtrlArg2 == kHoldBackArg2 ? 0 : 1);
    mProtocol->StreamRead(mCtrlMsg);
    return ExePrivilegeCtrl();
}

bool RFBPrivilege::ExePrivilegeCtrl()
{
    _PrivilegeControl(mCtrlArg1, mCtrlArg2, mCtrlMsg);
    return true;
}

bool RFBPrivilege::SendKickRequest(int32_t session, const PrivilegeRequestText& message)
{
    return SendPrivilegeCtrlRequest(kControlKick, session, message);
}

bool RFBPrivilege::SendPrivilegeCtrlRequest(int32_t control, int32_t session,
                                            const PrivilegeRequestText& message)
{
    MessageWriter(*mProtocol, ClientMessage::PrivilegeControl)
        .u32(session)
        .u32(control)
        .bytes(message)
        .Send();
    return true;
}

bool RFBPrivilege::ViewerConfig(int32_t session, const ViewerConfigBytes& config)
{
    _StoreViewerConfig(session, config);
    return true;
}
