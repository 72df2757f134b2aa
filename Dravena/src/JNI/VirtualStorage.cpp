// The natives through which the operator works with a device. Each refuses an index that is out of range, and
// does nothing outside a session.
#include "Core/Storage/MediaList.h"
#include "Core/lib_VirtualStorage/Lifetime.h"
#include "Core/lib_VirtualStorage/Log.h"
#include "Core/lib_VirtualStorage/Mount.h"
#include "Core/lib_VirtualStorage/Policy.h"
#include "Core/lib_VirtualStorage/Status.h"
#include "JNI/Natives.h"

namespace {

bool IsListIndex(int index)
{
    return index >= 0 && index < kMaxListEntries;
}

// A list that is too short takes what fits.
void GUIInsertCBListItem(int, int index, const char* text)
{
    JNIEnv* env = java_vsui.CBListEnv;
    if (!java_vsui.CBListArray || index >= env->GetArrayLength(java_vsui.CBListArray))
        return;
    env->SetObjectArrayElement(java_vsui.CBListArray, index, NewJavaString(env, text).get());
    SetAsideException(env);
}

// The path as the platform opens it; empty when it is too long, or when a zero in it would make it another
// file's.
template <typename Char>
std::basic_string<Char> FileNameOf(JNIEnv* env, jstring path)
{
    std::basic_string<Char> name;
    if constexpr (std::is_same_v<Char, char>) {
        name = Utf8Of(env, path);
    } else {
        const std::u16string units = Utf16Of(env, path);
        name.assign(units.begin(), units.end());
    }
    if (name.size() >= kFileNameSize || name.find(Char{}) != name.npos)
        name.clear();
    if constexpr (std::is_same_v<Char, char>)
        _DbgVMPrint(VMLOG_RESULT, "The file name is:%s\n", name.c_str());
    return name;
}

int QueryOnSlot(const char* address, int port, int slot, int dev)
{
    if (slot >= DeviceCount())
        return Core_GetDevStatusFromFW(address, port, slot, dev);
    // Connecting a device's slot would cut off what it serves, so a busy one lends the query to the one-shot
    // slot.
    VM_Info& owner = DeviceOf(slot);
    const std::unique_lock pipeline(owner.PipelineLock, std::try_to_lock);
    const bool idle = pipeline && owner.Connection == kNoConnection;
    return Core_GetDevStatusFromFW(address, port, idle ? slot : DeviceCount(), dev);
}

} // namespace

VIRTUAL_STORAGE_NATIVE(jint, GetDevStatusFromFW)
(JNIEnv* env, jobject, jstring address, jint port, jint slot, jint dev)
{
    return RunNative<jint>(env, FW_DEVICE_FREE, [&]() -> jint {
        const std::string host = ModifiedUtf8Of(env, address);
        _DbgVMPrint(VMLOG_TRACE, "GetDevStatusFromFW#529 srvip= %s port=%d vmcount=%d dev_idx=%d\n",
                    host.c_str(), int{port}, int{slot}, int{dev});
        const RecordsLease lease;
        if (!lease.hasSlot(slot) || !lease.hasDevice(dev))
            return FW_DEVICE_FREE;
        return QueryOnSlot(host.c_str(), port, slot, dev);
    });
}

VIRTUAL_STORAGE_NATIVE(void, VUSPlugIn)
(JNIEnv* env, jobject, jint dev, jstring path, jint listIndex, jstring deviceString)
{
    RunNative(env, [&] {
        const auto FileName = FileNameOf<HostChar>(env, path);
        _DbgVMPrint(VMLOG_RESULT, "VUSPlugIn start call UI_Mount_VM");
        int result = -1;
        if (const RecordsLease lease; lease.hasDevice(dev) && IsListIndex(listIndex)) {
            LoginRequest login = JavaLogin();
            const std::string name = login.address;
            result = UI_Mount_VM(dev, listIndex, FileName.c_str(), ModifiedUtf8Of(env, deviceString), login);
            StoreResolvedAddress(name, login.address);
        }
        _DbgVMPrint(VMLOG_RESULT, "UI_Mount_VM res=%d\n", result);
    });
}

VIRTUAL_STORAGE_NATIVE(jint, VUSPlugOut)(JNIEnv* env, jobject, jint dev)
{
    return RunNative<jint>(env, -1, [&] {
        const RecordsLease lease;
        return lease.hasDevice(dev) ? UI_UnMount_VM(dev, JavaLogin()) : -1;
    });
}

VIRTUAL_STORAGE_NATIVE(void, ChangeCBSelect)(JNIEnv* env, jobject, jint dev, jint listIndex)
{
    RunNative(env, [&] {
        if (const RecordsLease lease; lease.hasDevice(dev) && IsListIndex(listIndex))
            UI_Check_GUI_Obj_Atb(dev, listIndex);
    });
}

VIRTUAL_STORAGE_NATIVE(void, RefreshDevCBContents)
(JNIEnv* env, jobject, jint dev, jint mode, jobjectArray list)
{
    RunNative(env, [&] {
        _DbgVMPrint(VMLOG_RESULT, "RefreshDevCBContents the mode = %d\n", int{mode});
        const RecordsLease lease;
        if (!lease)
            return;
        const std::lock_guard lock(*java_vsui.ListLock);
        java_vsui.CBListEnv = env;
        java_vsui.CBListArray = list;
        UI_RefreshBtn_Main(dev, GUIInsertCBListItem, mode);
    });
}

VIRTUAL_STORAGE_NATIVE(void, SetEachVMLanPort)(JNIEnv* env, jobject, jint dev, jint port)
{
    RunNative(env, [&] {
        _DbgVMPrint(VMLOG_RESULT, "UI_SetEachVMLanPort res=%d\n", UI_SetEachVMLanPort(dev, port));
    });
}
