// The connection to a BMC's KVM service: the owner of the protocol, and through it of the stream and the
// socket.
#pragma once

#include "Telmir/Base/RMProtocol.h"

#include <memory>

class RMConnection {
public:
    RMConnection();
    ~RMConnection();

    // Closes an earlier connection, connects and runs the handshake.
    bool ConnKeepActive(const RMConnInfo_t& info);

    // 0, or the code with which the BMC refused the login. A failed connection throws ErrMsg.
    int CheckValidUser(const UserInfo_t& info) { return mProtocol->Authenticate(info); }
    bool LoggedIn() const { return mProtocol->LoggedIn(); }

    bool QosControl(int first, int second, int third) { return mProtocol->ProcQos(first, second, third); }
    RMProtocol* ConnGetProtocol() const { return mProtocol.get(); }

    // The connection has no events of its own: the video loop reads everything.
    int ConnEventHandle() { return 0; }

private:
    const std::unique_ptr<RMProtocol> mProtocol;
};
