// The video loop and the natives that steer it. One cycle reads a server message and, after a frame update,
// tells Java what changed and asks for the next update. While a cursor is shown, runImage does only the first
// half, so that Java can draw the cursor before it calls getDecodeImage for the second.
#include "Telmir/JNI/VideoLoop.h"

#include "Support/Lock.h"
#include "Telmir/Common/Callbacks.h"
#include "Telmir/JNI/Recording.h"
#include "Telmir/JNI/Session.h"
#include "Telmir/JNI/Viewer.h"

#include <atomic>
#include <optional>

namespace {

constexpr jint kNoFrame = RMProtocol::kFrameNotDecoded;
constexpr jint kFrame = RMProtocol::kFrameDecoded;

// The frame that Java has last heard of.
struct ShownFrame {
    int32_t w;
    int32_t h;
    bool played;

    bool operator==(const ShownFrame&) const = default;
};

// The next frame-update request. Like the words below, it outlives a connection.
struct NextRequest {
    Mutex mutex; // Guards both, whose values the video thread changes outside Java's monitor.
    ScreenReqInfo_t scinfo{.w = 639, .h = 479}; // Its size is the BMC's screen's, whatever was played.
    std::optional<ShownFrame> shown;
};
Immortal<NextRequest> gNextRequest;

std::atomic<bool> flag = false;      // False: the next request is for the whole screen.
std::atomic<bool> sync_flag = false; // The next cycle begins with a mouse synchronisation.
std::atomic<jint> count = 0;         // Cycles completed since resetFPS.
std::atomic<jint> platVer = 0;       // The decoder identifier of the frame that Java is shown.

// Whether runImage's last cycle read the network, for getDecodeImage, which completes that cycle.
std::atomic<bool> gCycleReadNetwork = true;

// The two natives that complete a cycle differ in two details.
enum class Caller { RunImage, Other };
enum class Extent { AsFlagged, WholeScreen };

void AskForFullUpdate(JNIEnv* env)
{
    const MonitorLock monitor(env, FrameObject());
    flag = false;
}

ScreenReqInfo_t TakeNextRequest(JNIEnv* env, Caller caller, Extent extent)
{
    const MonitorLock monitor(env, FrameObject());
    const std::lock_guard lock(gNextRequest->mutex);
    ScreenReqInfo_t& scinfo = gNextRequest->scinfo;
    scinfo.incremental = flag.exchange(true) && extent == Extent::AsFlagged;
    if (caller == Caller::RunImage && (scinfo.w < 0 || scinfo.h < 0))
        scinfo.incremental = 0;
    return scinfo;
}

void RequestUpdate(JNIEnv* env, RMScreen& screen, Caller caller, Extent extent = Extent::AsFlagged)
{
    screen.ScreenUpdate(TakeNextRequest(env, caller, extent));
    screen.GetFrontGround();
}

// True when Java has to hear of the size. platVer names the decoder of the frame that Java is shown, so it
// changes with the size and between the BMC's frames and played ones.
bool FollowSize(const ScreenInfo_t& info)
{
    const std::lock_guard lock(gNextRequest->mutex);
    NextRequest& next = *gNextRequest;
    if (!info.played) {
        next.scinfo.w = info.w;
        next.scinfo.h = info.h;
    }
    const ShownFrame shown{info.w, info.h, info.played};
    if (next.shown == shown)
        return false;
    const bool resized = !next.shown || next.shown->w != shown.w || next.shown->h != shown.h;
    next.shown = shown;
    platVer = info.id;
    return resized;
}

void ReportBlocks(const UpdateBlocks_t& blocks)
{
    for (const BlockRect& block : std::span(blocks.rects, blocks.block_count))
        addClipBounds(block.x, block.y, block.w, block.h);
}

// The second half of a cycle.
jint CompleteCycle(JNIEnv* env, jobject self, RMScreen& screen, jint result, Caller caller)
{
    if (const ScreenInfo_t info = screen.ScreenGetInfo(); FollowSize(info)) {
        if (caller == Caller::RunImage)
            _DbgPrint(
                1,
                "cur_valid:false, result:%d <= 0, w or h different, so callback to Java to changeResolution",
                static_cast<int>(result));
        CallChangeResolution(env, self, info.w, info.h);
    }
    ReportBlocks(screen.ScreenGetInfo().blocks);
    ++count;

    // While a recording plays, the BMC is asked for nothing, and no capture begins or ends.
    if (gCycleReadNetwork) {
        RMProtocol& protocol = *CurrentProtocol();
        if (BeginArmedRecording(protocol, screen))
            flag = false; // A recording has to open with a complete screen.
        RequestUpdate(env, screen, caller);
        EndStoppedRecording(protocol);
    }
    return result == kNoFrame ? kNoFrame : kFrame;
}

int HandleOneMessage(JNIEnv* env, RMScreen& screen, RMProtocol& protocol)
{
    const CycleSource source = ChooseSource(protocol);
    gCycleReadNetwork = !source.file;
    if (source.followsUnload)
        RequestUpdate(env, screen, Caller::RunImage, Extent::WholeScreen);
    return protocol.ProtocolHandler();
}

jint RunCycle(JNIEnv* env, jobject self, RMScreen& screen)
{
    if (sync_flag.exchange(false))
        CurrentMouse()->MouseSync();
    const int result = HandleOneMessage(env, screen, *CurrentProtocol());

    if (uint8_t* cursor = IsReplaying() ? nullptr : screen.GetFrontGround()) {
        _DbgPrint(
            1,
            "ProtocolHandler returns %d, and get cursor_info:%p, cursor valid:%d, so return ProtocolHandler result",
            result, static_cast<void*>(cursor), static_cast<int>(screen.QuickCursorMode() & 1));
        return result;
    }
    if (result != kFrame && result != kNoFrame)
        return kNoFrame;
    return CompleteCycle(env, self, screen, result, Caller::RunImage);
}

} // namespace

void StartVideoAfresh()
{
    const std::lock_guard lock(gNextRequest->mutex);
    gNextRequest->shown.reset();
    flag = false;
}

extern "C" {

JNIEXPORT jint JNICALL Java_velnor_telmir_ui_RemoteVideo_runImage(JNIEnv* env, jobject self)
{
    return RunNative(env, kNoFrame, [&] {
        try {
            RMScreen* screen = CurrentScreen();
            return screen ? RunCycle(env, self, *screen) : kNoFrame;
        } catch (const MessageRefused& refused) {
            LogError("runImage", refused);
            return kNoFrame;
        } catch (const ErrMsg& error) {
            _DbgPrint(1, "[runImage()] Error Code: %d\tReason: %s\n", error.code, error.reason);
            if (error.code == ErrMsg::kRecordingEnded) {
                _DbgPrint(1, "[runImage2()] Error Code: %d\tReason: %s\n", error.code, error.reason);
                NoteEndOfReplay();
            }
            CallErrorHandler(env, self, error.code);
            return kNoFrame;
        }
    });
}

JNIEXPORT jint JNICALL Java_velnor_telmir_ui_RemoteVideo_getDecodeImage(JNIEnv* env, jobject self,
                                                                        jint result)
{
    return RunNative(env, kNoFrame, [&] {
        try {
            RMScreen* screen = CurrentScreen();
            return screen ? CompleteCycle(env, self, *screen, result, Caller::Other) : kNoFrame;
        } catch (const MessageRefused& refused) {
            LogError("getDecodeImage", refused);
            return kNoFrame;
        } catch (const ErrMsg& error) {
            _DbgPrint(1, "[getDecodeImage()] Error Code: %d\tReason: %s\n", error.code, error.reason);
            CallErrorHandler(env, self, error.code);
            return kNoFrame;
        }
    });
}

JNIEXPORT void JNICALL Java_velnor_telmir_ui_RemoteVideo_updateImage(JNIEnv* env, jobject self)
{
    RunNative(env, [&] {
        try {
            if (RMScreen* screen = CurrentScreen())
                RequestUpdate(env, *screen, Caller::Other);
        } catch (const MessageRefused& refused) {
            LogError("updateImage", refused);
        } catch (const ErrMsg& error) {
            _DbgPrint(1, "[updateImage()] Error Code: %d\tReason: %s\n", error.code, error.reason);
            CallErrorHandler(env, self, error.code);
        }
    });
}

JNIEXPORT void JNICALL Java_velnor_telmir_ui_RemoteVideo_refresh(JNIEnv* env, jobject)
{
    RunNative(env, [&] {
        if (FrameObject())
            AskForFullUpdate(env);
    });
}

JNIEXPORT void JNICALL Java_velnor_telmir_ui_RemoteVideo_changeScreenInfo(JNIEnv* env, jobject, jint level,
                                                                          jint mode)
{
    // The whole screen is asked for also when the settings cannot be sent, as the opening of a connection
    // refuses them; the request then comes after them.
    RMScreen* present = CurrentScreen();
    RunOn(env, "changeScreenInfo", present, [&](RMScreen& screen) {
        ScreenInfo_t info = screen.ScreenGetInfo();
        info.level = level;
        info.mode = mode;
        screen.ScreenSetInfo(info);
    });
    if (present)
        RunNative(env, [&] { AskForFullUpdate(env); });
}

JNIEXPORT void JNICALL Java_velnor_telmir_ui_RemoteVideo_syncMouse(JNIEnv*, jobject)
{
    sync_flag = true;
}

JNIEXPORT jint JNICALL Java_velnor_telmir_ui_RemoteVideo_getPlatVer(JNIEnv*, jobject)
{
    return platVer;
}

JNIEXPORT jint JNICALL Java_velnor_telmir_ui_RemoteVideo_getFPS(JNIEnv*, jobject)
{
    return count;
}

JNIEXPORT void JNICALL Java_velnor_telmir_ui_RemoteVideo_resetFPS(JNIEnv*, jobject)
{
    count = 0;
}

} // extern "C"
