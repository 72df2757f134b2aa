// The natives that begin and end a session, and the one that says where the BMC is.
#include "Core/lib_VirtualStorage/Lifetime.h"
#include "Core/lib_VirtualStorage/Log.h"
#include "Core/lib_VirtualStorage/Mount.h"
#include "Core/lib_VirtualStorage/Policy.h"
#include "Core/lib_VirtualStorage/Status.h"
#include "JNI/Logger.h"
#include "JNI/Natives.h"
#include "JNI/ProductVariant.h"
#include "Support/Lock.h"
#include "Support/SafeC.h"

#include <cstdio>

JavaVSUI java_vsui;

namespace {

// Keeps the beginning and the end of runs apart, and guards their count.
Immortal<Mutex> sessionLock;
int sessions = 0;

void PrepareDevices(uint8_t FunID)
{
    const int VMCount = FunIDToDevInfo(FunID);
    UI_SetGUIVMCount(VMCount);
    UI_PrepareVMResource(VMCount);
    FunIDToSetMediaTypeStateForDev(FunID);
    FunIDToHostDevType(FunID);
    UI_SetUSBPlugInPktEncrypt(0);
    UI_SetUSBPlugInPktSIDAuth(1);
    FunIDToOEMStr(FunID);
}

} // namespace

void StoreJavaLogin(const LoginRequest& login)
{
    const std::lock_guard lock(*java_vsui.LoginLock);
    *java_vsui.UserName = login.user;
    *java_vsui.Password = login.password;
    CopyField(java_vsui.ServerIP, login.address);
}

LoginRequest JavaLogin()
{
    const std::lock_guard lock(*java_vsui.LoginLock);
    return {*java_vsui.UserName, *java_vsui.Password, java_vsui.ServerIP};
}

void StoreResolvedAddress(const std::string& name, const std::string& address)
{
    const std::lock_guard lock(*java_vsui.LoginLock);
    if (name == java_vsui.ServerIP)
        CopyField(java_vsui.ServerIP, address);
}

VIRTUAL_STORAGE_NATIVE(void, JASWInit)(JNIEnv* env, jobject self, jint productChar, jint funId, jint subId)
{
    RunNative(env, [&] {
        std::unique_lock lock(*sessionLock);
        StoreJavaLogin({});
        // A start within a run keeps its number, so that the threads that Java started serve it too.
        if (java_vsui.Running_flg == 0)
            java_vsui.Running_flg = ++sessions;

        const LocalRef type(env, env->GetObjectClass(self));
        const jmethodID NFGetVMCount = FindMethod(env, type.get(), "NFGetVMCount", "(I)V");
        const jmethodID NFFillVMVersion =
            FindMethod(env, type.get(), "NFFillVMVersion", "(Ljava/lang/String;)V");
        BindLogger(env, self, type.get());
        if (!NFGetVMCount)
            return _DbgVMPrint(VMLOG_ERROR, "NFGetVMCount got a null method ID\n");

        _DbgVMPrint(VMLOG_TRACE, "JASWInit call UI_VM_Init !!");
        // A start that cannot clear the last session's state has no devices to serve, and says so.
        jint VMCount = 0;
        if (UI_VM_Init()) {
            PrepareDevices(FunIDOf(productChar, funId, subId));
            VMCount = UI_GetGUIVMCount();
        }
        char version[kVersionSize];
        UI_GetVMLibVersion(version);

        // Java may answer these with calls of its own.
        lock.unlock();
        CallVoid(env, self, NFGetVMCount, VMCount);
        CallVoid(env, self, NFFillVMVersion, NewJavaString(env, version).get());
        _DbgVMPrint(VMLOG_TRACE, "JNI JAWSInit End !!\n");
    });
}

VIRTUAL_STORAGE_NATIVE(void, JASetUNamePwdIPPort)
(JNIEnv* env, jobject, jstring user, jstring password, jstring address, jint port, jint secType)
{
    RunNative(env, [&] {
        const RecordsLease lease;
        if (!lease)
            return;
        StoreJavaLogin(
            {ModifiedUtf8Of(env, user), ModifiedUtf8Of(env, password), ModifiedUtf8Of(env, address)});
        const std::string name = JavaLogin().address;
        // The user name doubles as the session's cookie, so it stays out of the log.
        _DbgVMPrint(VMLOG_TRACE, "ServerIP=%s", name.c_str());
        std::printf("sec_type was %d, is %d\n", st_VMMainInfo.sec_type.load(), static_cast<int>(secType));

        UI_SetEachVMLanPort(DeviceCount(), port);
        std::string resolved = name;
        const int result = UI_GetDevStatusFromFW(resolved, UI_GetLanPortFor(port), DeviceCount(), secType);
        StoreResolvedAddress(name, resolved);
        _DbgVMPrint(VMLOG_RESULT, "UI_GetDevStatusFromFW res=%d\n", result);
    });
}

VIRTUAL_STORAGE_NATIVE(void, JThterminate)(JNIEnv* env, jobject)
{
    RunNative(env, [] {
        const std::lock_guard lock(*sessionLock);
        java_vsui.Running_flg = 0;
        UI_AP_Terminate();
        UnbindLogger();
    });
}

VIRTUAL_STORAGE_NATIVE(void, ResetLANDisconnect)(JNIEnv* env, jobject)
{
    RunNative(env, [] {
        const std::lock_guard lock(*sessionLock);
        UI_VM_Rst_LAN_Disconnect();
    });
}
