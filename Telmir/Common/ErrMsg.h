// The exception that sockets, the protocol stream and the decoders throw and the natives catch.
#pragma once

#include "Support/SafeC.h"

#include <cstdint>

struct ErrMsg {
    // The codes, which reach Java through errorHandler.
    static constexpr int32_t kSocketFailed = -1;
    static constexpr int32_t kSocketTimeout = -2;
    static constexpr int32_t kMultiSession = -3;
    static constexpr int32_t kRecordingEnded = -4;
    static constexpr int32_t kRecordingCut = -5;

    ErrMsg(int32_t errorCode, const char* text) : code(errorCode) { CopyField(reason, text); }

    int32_t code;
    char reason[64] = {};
};

// A message that the stream does not write while a new connection opens. That connection is sound, so the
// natives log this and never report it through errorHandler, which would make the host end the session that
// it is building.
struct MessageRefused : ErrMsg {
    explicit MessageRefused(const char* text) : ErrMsg(kSocketFailed, text) {}
};
