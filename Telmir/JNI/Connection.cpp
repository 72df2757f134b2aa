// The natives of RMConnection, which Java calls on one thread and in this order: init, keepActive,
// checkValidUser.
#include "Support/SafeC.h"
#include "Telmir/JNI/Session.h"

namespace {

constexpr char kStringType[] = "Ljava/lang/String;";
constexpr char kIntType[] = "I";

// What checkValidUser returns when the BMC has neither accepted nor refused.
constexpr jint kConnectionFailed = -6;

jfieldID gConnInfoIpFid;
jfieldID gConnInfoPortFid;
jfieldID gConnInfoKVMSecType;
jfieldID gConnInfoHIDSecType;
jfieldID gConnInfoOneTimeToken;
jfieldID gUserInfoUserNameFid;
jfieldID gUserInfoPasswordFid;

// A field that cannot be read counts as 0 or as empty.
jint IntField(JNIEnv* env, jobject object, jfieldID field)
{
    return object && field ? env->GetIntField(object, field) : 0;
}

std::string TextField(JNIEnv* env, jobject object, jfieldID field)
{
    if (!object || !field)
        return {};
    const LocalRef text(env, static_cast<jstring>(env->GetObjectField(object, field)));
    return ModifiedUtf8Of(env, text.get());
}

RMConnInfo_t ConnInfoOf(JNIEnv* env, jobject object)
{
    if (!gConnInfoIpFid || !gConnInfoPortFid)
        _DbgPrint(3, "RMConnection.keepActive: RMConnection.init has not found the fields of the connection "
                     "info, so there is no address to connect to");
    RMConnInfo_t info;
    CopyField(info.address, TextField(env, object, gConnInfoIpFid));
    info.port = IntField(env, object, gConnInfoPortFid);
    info.secure = IntField(env, object, gConnInfoKVMSecType);
    info.hidSecurity = IntField(env, object, gConnInfoHIDSecType);
    CopyField(info.token, TextField(env, object, gConnInfoOneTimeToken));
    return info;
}

UserInfo_t UserInfoOf(JNIEnv* env, jobject object)
{
    if (!gUserInfoUserNameFid || !gUserInfoPasswordFid)
        _DbgPrint(3, "RMConnection.checkValidUser: RMConnection.init has not found the fields of the user "
                     "info, so the user name and the password are sent empty");
    UserInfo_t info;
    CopyField(info.userName, TextField(env, object, gUserInfoUserNameFid));
    CopyField(info.password, TextField(env, object, gUserInfoPasswordFid));
    return info;
}

} // namespace

extern "C" {

JNIEXPORT jboolean JNICALL Java_velnor_telmir_jni_RMConnection_init(JNIEnv* env, jobject, jclass connInfo,
                                                                    jclass userInfo)
{
    return RunNative(env, false, [&] {
        gConnInfoIpFid = FindField(env, connInfo, "ip", kStringType);
        gConnInfoPortFid = FindField(env, connInfo, "port", kIntType);
        gConnInfoKVMSecType = FindField(env, connInfo, "kvm_sec", kIntType);
        gConnInfoHIDSecType = FindField(env, connInfo, "hid_sec", kIntType);
        gConnInfoOneTimeToken = FindField(env, connInfo, "token", kStringType);
        gUserInfoUserNameFid = FindField(env, userInfo, "userName", kStringType);
        gUserInfoPasswordFid = FindField(env, userInfo, "passwd", kStringType);
        return gConnInfoIpFid && gConnInfoPortFid && gConnInfoKVMSecType && gConnInfoHIDSecType &&
               gConnInfoOneTimeToken && gUserInfoUserNameFid && gUserInfoPasswordFid;
    });
}

JNIEXPORT jboolean JNICALL Java_velnor_telmir_jni_RMConnection_keepActive(JNIEnv* env, jobject,
                                                                          jobject connInfo)
{
    return RunNative(env, false, [&] {
        const RMConnInfo_t info = ConnInfoOf(env, connInfo);
        if (!*gConnectionPtr)
            *gConnectionPtr = std::make_unique<RMConnection>();
        return (*gConnectionPtr)->ConnKeepActive(info);
    });
}

JNIEXPORT jint JNICALL Java_velnor_telmir_jni_RMConnection_checkValidUser(JNIEnv* env, jobject,
                                                                          jobject userInfo)
{
    return RunNative(env, kConnectionFailed, [&]() -> jint {
        try {
            if (!*gConnectionPtr) {
                _DbgPrint(3, "RMConnection.checkValidUser: keepActive has made no connection yet");
                return kConnectionFailed;
            }
            // The session has nothing more to be told, and goes on.
            if ((*gConnectionPtr)->LoggedIn()) {
                _DbgPrint(3, "RMConnection.checkValidUser: the session has logged in already");
                return kConnectionFailed;
            }
            return (*gConnectionPtr)->CheckValidUser(UserInfoOf(env, userInfo));
        } catch (const ErrMsg& error) {
            _DbgPrint(3, "[connCheckValidUser()] Error Code: %d\tReason: %s\n", error.code, error.reason);
            return kConnectionFailed;
        }
    });
}

} // extern "C"
