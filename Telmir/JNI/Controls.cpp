// The natives for power, privileges, settings and statistics. They run on Java's UI threads.
#include "Telmir/JNI/Session.h"
#include "Telmir/JNI/Viewer.h"

#include <optional>

namespace {

void SendPower(JNIEnv* env, const char* native, PowerOperation operation, jint parameter = 0)
{
    RunOn(env, native, CurrentScreen(),
          [&](RMScreen& screen) { screen.SetPowerOnOff(operation, static_cast<uint8_t>(parameter)); });
}

jint ReadScreenInfo(JNIEnv* env, const char* native, int32_t ScreenInfo_t::*field)
{
    return ReadFrom(env, native, CurrentScreen(), kUnknown,
                    [&](RMScreen& screen) { return screen.ScreenGetInfo().*field; });
}

struct Traffic {
    int sent = 0;
    int received = 0;
};

Traffic ReadTraffic()
{
    Traffic traffic;
    if (RMProtocol* protocol = CurrentProtocol())
        protocol->GetNetworkBW(&traffic.sent, &traffic.received);
    return traffic;
}

// Nothing when the array is null or too short.
std::optional<PrivilegeRequestText> PrivilegeTextOf(JNIEnv* env, jbyteArray array)
{
    PrivilegeRequestText text;
    constexpr auto kSize = static_cast<jsize>(sizeof text);
    if (!array || env->GetArrayLength(array) < kSize)
        return std::nullopt;
    env->GetByteArrayRegion(array, 0, kSize, reinterpret_cast<jbyte*>(text.data()));
    return SetAsideException(env) ? std::nullopt : std::optional(text);
}

// The text of a field that has no terminator when it is full.
std::string TextIn(const void* field, size_t size)
{
    const std::string_view bytes(static_cast<const char*>(field), size);
    return std::string(bytes.substr(0, bytes.find('\0')));
}

EncryptionType EncryptionTypeOf(jint format)
{
    return format == 1   ? EncryptionType::Format1
           : format == 2 ? EncryptionType::Format2
                         : EncryptionType::None;
}

} // namespace

extern "C" {

JNIEXPORT void JNICALL Java_velnor_telmir_ui_RemoteVideo_setPowerOn(JNIEnv* env, jobject, jint parameter)
{
    SendPower(env, "setPowerOn", PowerOperation::On, parameter);
}

JNIEXPORT void JNICALL Java_velnor_telmir_ui_RemoteVideo_setPowerOff(JNIEnv* env, jobject)
{
    SendPower(env, "setPowerOff", PowerOperation::Off);
}

JNIEXPORT void JNICALL Java_velnor_telmir_ui_RemoteVideo_setSoftPowerOff(JNIEnv* env, jobject)
{
    SendPower(env, "setSoftPowerOff", PowerOperation::SoftOff);
}

JNIEXPORT void JNICALL Java_velnor_telmir_ui_RemoteVideo_setPowerReset(JNIEnv* env, jobject, jint parameter)
{
    SendPower(env, "setPowerReset", PowerOperation::Reset, parameter);
}

// The BMC tells the state of the power with its mouse information.
JNIEXPORT jint JNICALL Java_velnor_telmir_ui_RemoteVideo_getPowerStatus(JNIEnv* env, jobject)
{
    return ReadFrom(env, "getPowerStatus", CurrentMouse(), kUnknown,
                    [](RMMouse& mouse) { return mouse.MouseGetPT().powerStatus; });
}

JNIEXPORT void JNICALL Java_velnor_telmir_ui_RemoteVideo_sendPrivilegeCtrl(JNIEnv* env, jobject, jint session,
                                                                           jint control, jbyteArray message)
{
    RunOn(env, "sendPrivilegeCtrl", CurrentPrivilege(), [&](RMPrivilege& privilege) {
        const std::optional<PrivilegeRequestText> text = PrivilegeTextOf(env, message);
        if (!text)
            return _DbgPrint(3, "sendPrivilegeCtrl() needs a message of %zu bytes.", sizeof *text);
        _DbgPrint(6, "sendPrivilegeCtrl() session id: %d, cmsg: %s.", static_cast<int>(session),
                  TextIn(text->data(), text->size()).c_str());
        privilege.SendPrivilegeCtrlRequest(control, session, *text);
    });
}

JNIEXPORT void JNICALL Java_velnor_telmir_ui_RemoteVideo_sendKeepAliveAck(JNIEnv* env, jobject self)
{
    RunNative(env, [&] {
        try {
            if (RMProtocol* protocol = CurrentProtocol())
                protocol->ProcAlive(true);
        } catch (const MessageRefused& refused) {
            LogError("sendKeepAliveAck", refused);
        } catch (const ErrMsg& error) {
            CallErrorHandler(env, self, error.code);
        }
    });
}

JNIEXPORT void JNICALL Java_velnor_telmir_ui_RemoteVideo_setQosParameter(JNIEnv* env, jobject, jint first,
                                                                         jint second, jint third)
{
    RunOn(env, "setQosParameter", CurrentProtocol(),
          [&](RMProtocol& protocol) { protocol.ProcQos(first, second, third); });
}

JNIEXPORT void JNICALL Java_velnor_telmir_ui_RemoteVideo_setScreenUILang(JNIEnv* env, jobject, jint first,
                                                                         jint second, jint third)
{
    RunOn(env, "setScreenUILang", CurrentProtocol(),
          [&](RMProtocol& protocol) { protocol.ProcSetScreenUI(first, second, third); });
}

// The answer comes through the video loop, in getScreenUILangConf.
JNIEXPORT void JNICALL Java_velnor_telmir_ui_RemoteVideo_getScreenUILang(JNIEnv* env, jobject)
{
    RunOn(env, "getScreenUILang", CurrentProtocol(),
          [](RMProtocol& protocol) { protocol.ProcGetScreenUI(); });
}

JNIEXPORT jint JNICALL Java_velnor_telmir_ui_RemoteVideo_setScreenEncryption(JNIEnv* env, jobject,
                                                                             jint format, jstring key)
{
    RunOn(env, "setScreenEncryption", CurrentProtocol(), [&](RMProtocol& protocol) {
        const EncryptionType type = EncryptionTypeOf(format);
        _DbgPrint(7, "setScreenEncryption() type: %d", static_cast<int>(type));
        protocol.ProcSetScreenEncryption(type, ModifiedUtf8Of(env, key).c_str());
    });
    return 0;
}

JNIEXPORT jint JNICALL Java_velnor_telmir_ui_RemoteVideo_getScreenLevel(JNIEnv* env, jobject)
{
    return ReadScreenInfo(env, "getScreenLevel", &ScreenInfo_t::level);
}

JNIEXPORT jint JNICALL Java_velnor_telmir_ui_RemoteVideo_getScreenMode(JNIEnv* env, jobject)
{
    return ReadScreenInfo(env, "getScreenMode", &ScreenInfo_t::mode);
}

JNIEXPORT jint JNICALL Java_velnor_telmir_ui_RemoteVideo_getScreenEncMode(JNIEnv* env, jobject)
{
    return ReadScreenInfo(env, "getScreenEncMode", &ScreenInfo_t::crypt_type);
}

JNIEXPORT jstring JNICALL Java_velnor_telmir_ui_RemoteVideo_getScreenEncKey(JNIEnv* env, jobject)
{
    return RunNative(env, jstring{}, [&] {
        ScreenInfo_t info;
        try {
            if (RMScreen* screen = CurrentScreen())
                info = screen->ScreenGetInfo();
        } catch (const ErrMsg& error) {
            LogError("getScreenEncKey", error);
        }
        return NewJavaString(env, TextIn(info.crypt_str, sizeof info.crypt_str)).release();
    });
}

JNIEXPORT jint JNICALL Java_velnor_telmir_ui_RemoteVideo_getFrameBufferTxRxCount(JNIEnv*, jobject)
{
    RMScreen* screen = CurrentScreen();
    return screen ? screen->GetFrameBufferTxRxCount() : 0;
}

JNIEXPORT jint JNICALL Java_velnor_telmir_ui_RemoteVideo_getNetTxBW(JNIEnv*, jobject)
{
    return ReadTraffic().sent;
}

JNIEXPORT jint JNICALL Java_velnor_telmir_ui_RemoteVideo_getNetRxBW(JNIEnv*, jobject)
{
    return ReadTraffic().received;
}

JNIEXPORT void JNICALL Java_velnor_telmir_ui_RemoteVideo_resetNetBW(JNIEnv*, jobject)
{
    if (RMProtocol* protocol = CurrentProtocol())
        protocol->ResetNetworkBW();
}

} // extern "C"
