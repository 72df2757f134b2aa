// The one session of the process, as the natives reach it. Java calls the first keepActive, RemoteVideo's
// init and destory while no other native uses the session, so it needs no lock. A later keepActive changes
// only the socket inside the protocol's stream, which guards that change itself.
#pragma once

#include "Support/Immortal.h"
#include "Support/Jni.h"
#include "Telmir/Base/RMConnection.h"
#include "Telmir/Base/RMDesktop.h"

#include <memory>

extern Immortal<std::unique_ptr<RMConnection>> gConnectionPtr; // From the first keepActive to destory.
extern Immortal<std::unique_ptr<RMDesktop>> gDesktopPtr; // From init to destory, and only with a connection.

// Each is null while its owner does not exist.
RMProtocol* CurrentProtocol();
RMKeyboard* CurrentKeyboard();
RMMouse* CurrentMouse();
RMScreen* CurrentScreen();
RMPrivilege* CurrentPrivilege();

// Java's frame buffer object, whose monitor the video loop shares with Java; null outside init and destory.
jobject FrameObject();

void LogError(const char* native, const ErrMsg& error);

// What a getter gives Java when the object that it reads does not exist.
constexpr jint kUnknown = -1;

// Runs a native that needs one of the session's objects and has no way to tell Java of an ErrMsg. Without the
// object nothing happens, and an ErrMsg is logged. The second form gives `neutral` in both cases.
template <typename Object, typename Body>
void RunOn(JNIEnv* env, const char* native, Object* object, Body&& body)
{
    RunNative(env, [&] {
        try {
            if (object)
                body(*object);
        } catch (const ErrMsg& error) {
            LogError(native, error);
        }
    });
}

template <typename Object, typename Body>
jint ReadFrom(JNIEnv* env, const char* native, Object* object, jint neutral, Body&& body)
{
    jint result = neutral;
    RunOn(env, native, object, [&](Object& present) { result = body(present); });
    return result;
}
