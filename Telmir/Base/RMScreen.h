// The managed server's screen and power switch. The three readers of server messages run on the video thread;
// everything else may be called from any thread.
#pragma once

#include "Telmir/Base/RMProtocol.h"
#include "Telmir/Common/DbgPrint.h"

#include <optional>
#include <span>
#include <vector>

// The opening of a part of a recording, and the video family that its first update settles for a player.
struct RecordingOpening {
    uint32_t family; // A decoder identifier, the same for every opening of one family.
    std::vector<uint8_t> messages;
};

enum class PowerOperation : uint8_t {
    Off = 0,
    On = 1,
    Reset = 2,
    SoftOff = 3,
};

class RMScreen {
public:
    explicit RMScreen(RMProtocol* protocol) : mProtocol(protocol) {}
    RMScreen(const RMScreen&) = delete;
    RMScreen& operator=(const RMScreen&) = delete;
    virtual ~RMScreen() { _DbgPrint(1, "Destruct RMScreen"); }

    virtual bool SetPowerOnOff(PowerOperation operation, uint8_t parameter) = 0;
    virtual bool ScreenUpdate(ScreenReqInfo_t request) = 0;
    virtual bool ScreenCalibration() = 0;
    virtual bool ScreenSetPosition(ScreenPos_t position) = 0;

    // Takes over the level and the mode as the BMC's; the rest of the record belongs to the last update.
    virtual bool ScreenSetInfo(ScreenInfo_t info) = 0;

    // The record of the frame that Java is shown: that of the BMC's last update or, until the BMC's next,
    // that of a played one. Runs a deferred decode first. The block list stays as it is until the next
    // ScreenDecode.
    virtual ScreenInfo_t ScreenGetInfo() = 0;

    // A screen that has a frame buffer keeps it, and takes only the new cursor buffer.
    virtual void ScreenSetFrameBuff(std::span<uint8_t> frame, std::span<uint8_t> cursor) = 0;
    virtual uint8_t* ScreenGetFrame() = 0;

    // Brings the cursor buffer up to date and returns it, or null when there is no cursor to show.
    virtual uint8_t* GetFrontGround() = 0;

    virtual void GetScreenUILang() = 0;

    // True only when the update was decoded, and decoded now.
    virtual bool ScreenDecode() = 0;
    virtual bool ScreenCursorPosProc() = 0;

    // Requests sent minus updates received.
    virtual int32_t GetFrameBufferTxRxCount() = 0;

    // The mode at the head of the cursor buffer, which another thread may be rewriting at any time.
    virtual uint32_t QuickCursorMode() = 0;

    // The frame updates with which a recording that begins now opens: they paint nothing, and bring a player
    // to what the BMC's decoder keeps from one update to the next, so that the recorded updates play back
    // as they were shown. Null while that cannot be told, as before the BMC's video has been decoded.
    virtual std::optional<RecordingOpening> RecordingPreamble() = 0;

protected:
    RMProtocol* const mProtocol;
};
