// The logger and the other nine calls up to RemoteVideo.
#include "Telmir/JNI/Viewer.h"

#include "Support/Immortal.h"
#include "Support/JavaLog.h"
#include "Support/Jni.h"
#include "Telmir/Common/Callbacks.h"
#include "Telmir/Common/DbgPrint.h"

namespace {

// A method that Java lacks is null, and is never called.
struct Viewer {
    GlobalRef remoteVideo;
    jmethodID dbgPrintMid;
    jmethodID changeResolutionMid;
    jmethodID errorHandlerMid;
    jmethodID genEventMid;
    jmethodID privilegeCtrlMid;
    jmethodID setViewerConfigMid;
    jmethodID addClipBoundsMid;
    jmethodID getScreenUILangMid;
    jmethodID getQuickCursorMid;
    jmethodID setNormalStartMid;

    JavaVM* jvm() const { return remoteVideo.vm(); }

    bool hasEssentials() const
    {
        return dbgPrintMid && changeResolutionMid && errorHandlerMid && privilegeCtrlMid &&
               addClipBoundsMid && setNormalStartMid;
    }
};
using Method = jmethodID Viewer::*;

SharedSlot<const Viewer> gViewer;

// From the last login.
int g_session_id = -1;
ViewerConfigBytes g_config = {};

template <typename... Integers>
void CallViewer(Method method, Integers... arguments)
{
    if (const auto viewer = gViewer.load())
        CallVoid(AttachedEnv(viewer->jvm()), viewer->remoteVideo.get(), *viewer.*method, arguments...);
}

// The bytes are the method's last argument.
template <typename... Integers>
void CallViewerWithBytes(Method method, ByteSpan bytes, Integers... arguments)
{
    const auto viewer = gViewer.load();
    const AttachedEnv env(viewer ? viewer->jvm() : nullptr);
    if (!env)
        return;
    if (const LocalRef array = NewJavaBytes(env, bytes))
        CallVoid(env, viewer->remoteVideo.get(), *viewer.*method, arguments..., array.get());
}

jmethodID Find(Method method)
{
    const auto viewer = gViewer.load();
    return viewer ? *viewer.*method : nullptr;
}

} // namespace

void BindViewer(JNIEnv* env, jobject remoteVideo, jclass type)
{
    const auto viewer = std::make_shared<const Viewer>(Viewer{
        .remoteVideo = GlobalRef(env, remoteVideo),
        .dbgPrintMid = FindMethod(env, type, "dbgPrint", "([Ljava/lang/Object;)V"),
        .changeResolutionMid = FindMethod(env, type, "changeResolution", "(II)V"),
        .errorHandlerMid = FindMethod(env, type, "errorHandler", "(I)V"),
        .genEventMid = FindMethod(env, type, "genKeyEvent", "(II)V"),
        .privilegeCtrlMid = FindMethod(env, type, "privilegeCtrl", "(II[B)V"),
        .setViewerConfigMid = FindMethod(env, type, "setViewerConfig", "(I[B)V"),
        .addClipBoundsMid = FindMethod(env, type, "addClipBounds", "(IIII)V"),
        .getScreenUILangMid = FindMethod(env, type, "getScreenUILangConf", "(III)V"),
        .getQuickCursorMid = FindMethod(env, type, "getQuickCursorUpdate", "()V"),
        .setNormalStartMid = FindMethod(env, type, "setNormalStart", "(I)V"),
    });
    gViewer.exchange(viewer);
    if (!viewer->hasEssentials())
        _DbgPrint(1, "Java_velnor_telmir_RemoteVideo_init failed\n");
}

void ReleaseViewer()
{
    gViewer.exchange(nullptr);
}

void _DbgPrint(int level, const char* format, ...)
{
    const auto viewer = gViewer.load();
    const LogTarget target =
        viewer ? LogTarget{viewer->jvm(), viewer->remoteVideo.get(), viewer->dbgPrintMid, viewer}
               : LogTarget{};
    std::va_list arguments;
    va_start(arguments, format);
    DeliverLog(target, "_DbgPrint", level, format, arguments);
    va_end(arguments);
}

void CallChangeResolution(JNIEnv* env, jobject self, int width, int height)
{
    CallVoid(env, self, Find(&Viewer::changeResolutionMid), width, height);
}

void CallErrorHandler(JNIEnv* env, jobject self, int code)
{
    CallVoid(env, self, Find(&Viewer::errorHandlerMid), code);
}

void CallGenKeyEvent(bool pressed)
{
    CallViewer(&Viewer::genEventMid, 0, pressed ? 1 : 0);
}

void addClipBounds(int x, int y, int w, int h)
{
    CallViewer(&Viewer::addClipBoundsMid, x, y, w, h);
}

void _GetQuickCursor()
{
    CallViewer(&Viewer::getQuickCursorMid);
}

void _PrivilegeControl(int first, int second, const PrivilegeInfoText& text)
{
    CallViewerWithBytes(&Viewer::privilegeCtrlMid, text, first, second);
}

void _SetThreadNormalStart(int normal)
{
    CallViewer(&Viewer::setNormalStartMid, normal);
}

void _GetScreenUILangConfig(int first, int second, int third)
{
    CallViewer(&Viewer::getScreenUILangMid, first, second, third);
}

void _StoreViewerConfig(int sessionId, const ViewerConfigBytes& config)
{
    g_session_id = sessionId;
    g_config = config;
}

void _SendViewerConfig()
{
    CallViewerWithBytes(&Viewer::setViewerConfigMid, g_config, g_session_id);
}
