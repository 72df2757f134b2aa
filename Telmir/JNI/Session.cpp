// The beginning and the end of RemoteVideo's session: the desktop, and the Java buffers into which it paints.
#include "Telmir/JNI/Session.h"

#include "Telmir/Common/Callbacks.h"
#include "Telmir/JNI/KeyCapture.h"
#include "Telmir/JNI/LockKeys.h"
#include "Telmir/JNI/Recording.h"
#include "Telmir/JNI/VideoLoop.h"
#include "Telmir/JNI/Viewer.h"

Immortal<std::unique_ptr<RMConnection>> gConnectionPtr;
Immortal<std::unique_ptr<RMDesktop>> gDesktopPtr;

namespace {

// What the keyboard announces until the BMC tells its own settings: no encryption.
constexpr KeyTypeInfo_t keytype;

// Java frees a direct buffer's memory with its object, so the objects are held while the screen has the
// addresses.
struct JavaBuffers {
    GlobalRef paintedFrameObj; // The frame buffer of an earlier init, which the screen keeps.
    GlobalRef frameObj;
    GlobalRef cursorObj;
};
Immortal<JavaBuffers> gBuffers;

// A heap buffer has no address that the library could keep, and would show only as an empty screen.
MutableByteSpan BytesOfBuffer(JNIEnv* env, jobject buffer, const char* role, const char* loss)
{
    const MutableByteSpan bytes = DirectBytesOf(env, buffer);
    if (!bytes.data())
        _DbgPrint(3, "RemoteVideo.init: the %s buffer is %s, so %s", role,
                  buffer ? "not a direct ByteBuffer" : "null", loss);
    return bytes;
}

void TakeBuffers(JNIEnv* env, jobject frame, jobject cursor)
{
    GlobalRef frameObj(env, frame);
    GlobalRef cursorObj(env, cursor);
    const MutableByteSpan frameBuffer = BytesOfBuffer(env, frame, "frame", "nothing is drawn");
    const MutableByteSpan cursorBuffer = BytesOfBuffer(env, cursor, "cursor", "no cursor is shown");
    if (RMScreen* screen = CurrentScreen()) {
        if (screen->ScreenGetFrame() && !gBuffers->paintedFrameObj)
            gBuffers->paintedFrameObj = std::move(gBuffers->frameObj);
        screen->ScreenSetFrameBuff(frameBuffer, cursorBuffer);
    }
    gBuffers->frameObj = std::move(frameObj);
    gBuffers->cursorObj = std::move(cursorObj);
}

void AnnounceKeyboard(RMKeyboard& keyboard)
{
    try {
        keyboard.KeyboardSetType(keytype);
    } catch (const ErrMsg& error) {
        LogError("init", error); // The video loop will meet the same failure, and tell Java.
    }
}

} // namespace

extern "C" JNIEXPORT void JNICALL Java_velnor_telmir_ui_RemoteVideo_init(JNIEnv* env, jobject self,
                                                                         jclass type, jobject frame,
                                                                         jobject cursor)
{
    RunNative(env, [&] {
        BindViewer(env, self, type);
        _SendViewerConfig();

        RMProtocol* protocol = CurrentProtocol();
        if (!protocol)
            _DbgPrint(3, "RemoteVideo.init: RMConnection.keepActive has made no connection, so the video, "
                         "input and power natives do nothing until the next init");
        if (protocol && !*gDesktopPtr)
            *gDesktopPtr = std::make_unique<RMDesktop>(protocol);
        TakeBuffers(env, frame, cursor);
        StartVideoAfresh();
        if (protocol) {
            AnnounceKeyboard(*CurrentKeyboard());
            protocol->SetDesktop(gDesktopPtr->get());
        }
        NoteLocksThatAreOn();
    });
}

extern "C" JNIEXPORT void JNICALL Java_velnor_telmir_ui_RemoteVideo_destory(JNIEnv* env, jobject)
{
    RunNative(env, [] {
        _DbgPrint(1, "Destroy the global desktop and connection pointer.");
        RemoveKeyboardHook();
        if (RMProtocol* protocol = CurrentProtocol())
            protocol->SetDesktop(nullptr);

        // The destructors log to Java, which must by then find neither object.
        std::unique_ptr<RMConnection> connection = std::move(*gConnectionPtr);
        std::unique_ptr<RMDesktop> desktop = std::move(*gDesktopPtr);
        desktop.reset();
        connection.reset();
        SuspendRecording();

        *gBuffers = {};
        ReleaseViewer();
    });
}

RMProtocol* CurrentProtocol()
{
    return *gConnectionPtr ? (*gConnectionPtr)->ConnGetProtocol() : nullptr;
}

RMKeyboard* CurrentKeyboard()
{
    return *gDesktopPtr ? (*gDesktopPtr)->GetKeybdPtr() : nullptr;
}

RMMouse* CurrentMouse()
{
    return *gDesktopPtr ? (*gDesktopPtr)->GetMousePtr() : nullptr;
}

RMScreen* CurrentScreen()
{
    return *gDesktopPtr ? (*gDesktopPtr)->GetScreenPtr() : nullptr;
}

RMPrivilege* CurrentPrivilege()
{
    return *gDesktopPtr ? (*gDesktopPtr)->GetPrivilegePtr() : nullptr;
}

jobject FrameObject()
{
    return gBuffers->frameObj.get();
}

void LogError(const char* native, const ErrMsg& error)
{
    _DbgPrint(1, "[%s()] Error Code: %d\tReason: %s\n", native, error.code, error.reason);
}
