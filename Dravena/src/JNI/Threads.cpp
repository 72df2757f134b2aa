// The natives in which Java's threads stay until the session ends.
#include "Core/lib_VirtualStorage/DeviceThread.h"
#include "Core/lib_VirtualStorage/Lifetime.h"
#include "Core/lib_VirtualStorage/Log.h"
#include "Core/lib_VirtualStorage/Queues.h"
#include "Core/lib_VirtualStorage/Status.h"
#include "Core/lib_VirtualStorage/Supervision.h"
#include "JNI/Natives.h"

#include <functional>

namespace {

constexpr int kDeliveryPauseMs = 100;
constexpr int kStartPauseMs = 100;

// The number of the running session, or 0.
int checkStartShowThread()
{
    return java_vsui.Running_flg;
}

constexpr auto checkStartChangeGUIObjectThread = checkStartShowThread;

struct Delivery {
    const char* callback;
    int (*running)();
    int (*pop)(int* out);
    void (*wait)(int milliseconds);
    bool logged;
};

constexpr Delivery kMessages{.callback = "NFGetMsgID",
                             .running = checkStartShowThread,
                             .pop = UI_MsgIDQueue_Pop,
                             .wait = UI_MsgIDQueue_Wait,
                             .logged = false};

constexpr Delivery kGUIStates{.callback = "NFChangeGUIObject",
                              .running = checkStartChangeGUIObjectThread,
                              .pop = UI_GUIAtbQueue_Pop,
                              .wait = UI_GUIAtbQueue_Wait,
                              .logged = true};

void Deliver(JNIEnv* env, jobject self, const Delivery& delivery)
{
    const int session = delivery.running();
    const jmethodID method =
        FindMethod(env, LocalRef(env, env->GetObjectClass(self)).get(), delivery.callback, "(I)V");
    if (!method)
        return _DbgVMPrint(VMLOG_ERROR, "%s got a null method ID\n", delivery.callback);
    while (session != 0 && delivery.running() == session) {
        int value = 0;
        if (delivery.pop(&value) == -1) {
            delivery.wait(kDeliveryPauseMs);
            continue;
        }
        if (delivery.logged)
            _DbgVMPrint(VMLOG_RESULT, "UI gui_obj_state=%x\n", static_cast<unsigned>(value));
        CallVoid(env, self, method, jint{value});
    }
}

// Runs `serve` on the records of the start that the thread came in under, and on those of each start that
// follows before JThterminate. It leaves early when `serve` finds nothing to do there, or has stopped while
// its records were still in service.
void ServeEachStart(const std::function<bool(const RecordsLease&)>& serve)
{
    const int run = java_vsui.Running_flg;
    const auto runEnded = [run] { return java_vsui.Running_flg != run; };
    int served = 0;
    while (run != 0 && !runEnded()) {
        if (const RecordsLease lease; lease && lease.generation() != served) {
            served = lease.generation();
            if (!serve(lease) || !Core_RecordsRetired())
                return;
        } else {
            Core_AwaitNewRecords(served, kStartPauseMs, runEnded);
        }
    }
}

void RunDeviceThread(JNIEnv* env, int dev)
{
    RunNative(env, [&] {
        ServeEachStart(
            [dev](const RecordsLease& lease) { return lease.hasDevice(dev) && UI_VM_Thread(dev); });
    });
}

void RunLoop(JNIEnv* env, void (*loop)())
{
    RunNative(env, [&] {
        ServeEachStart([loop](const RecordsLease&) {
            loop();
            return true;
        });
    });
}

} // namespace

VIRTUAL_STORAGE_NATIVE(void, StartDev1Thread)(JNIEnv* env, jobject)
{
    RunDeviceThread(env, 0);
}

VIRTUAL_STORAGE_NATIVE(void, StartDev2Thread)(JNIEnv* env, jobject)
{
    RunDeviceThread(env, 1);
}

VIRTUAL_STORAGE_NATIVE(void, StartDev3Thread)(JNIEnv* env, jobject)
{
    RunDeviceThread(env, 2);
}

VIRTUAL_STORAGE_NATIVE(void, StartDev4Thread)(JNIEnv* env, jobject)
{
    RunDeviceThread(env, 3);
}

VIRTUAL_STORAGE_NATIVE(void, StartDevStatusThread)(JNIEnv* env, jobject)
{
    RunLoop(env, UI_VM_DEV_STATUS_CHECK_Thread);
}

VIRTUAL_STORAGE_NATIVE(void, StartCheckDevExistThread)(JNIEnv* env, jobject)
{
    RunLoop(env, UI_ErrorHandle_Thread);
}

VIRTUAL_STORAGE_NATIVE(void, StartShowMsgThread)(JNIEnv* env, jobject self)
{
    RunNative(env, [&] { Deliver(env, self, kMessages); });
}

VIRTUAL_STORAGE_NATIVE(void, StartChangeGUIObjectThread)(JNIEnv* env, jobject self)
{
    RunNative(env, [&] { Deliver(env, self, kGUIStates); });
}
