// The two rings that carry messages and GUI states to the Java delivery threads.
#include "Core/lib_VirtualStorage/Queues.h"

#include "Core/lib_VirtualStorage/Log.h"
#include "Core/lib_VirtualStorage/State.h"
#include "Support/Immortal.h"
#include "Support/Lock.h"

#include <chrono>
#include <optional>

namespace {

// A queue value is a number with the device index above it.
constexpr int kDeviceShift = 29;
constexpr int32_t kNumberMask = (1 << kDeviceShift) - 1;

// What Java is sent for GUI kinds 1 to 4.
constexpr std::array<int32_t, 4> kGUIMasks{0x1D, 0x7D, 0x0A, 0x27D};
constexpr int32_t kShownInUse = 0x02;

// Holds fourteen values, since one slot always stays free.
struct Ring {
    static constexpr size_t kLastSlot = 14;

    std::array<int32_t, kLastSlot + 1> slots{};
    size_t head = kLastSlot; // The slot read last.
    size_t tail = kLastSlot; // The slot written last.

    static size_t after(size_t slot) { return slot == kLastSlot ? 0 : slot + 1; }
};

// Guards both rings, each device's LastGUIObjAtb and ToldChanges, and the writes of the flags of a BmcFinding
// (which others read without it).
Immortal<Mutex> queuesLock;
Immortal<ConditionVariable> pushed;
Ring q_msg_id;
Ring q_gui_atb;

int32_t IntVarLeftShift(int dev, int bits)
{
    return static_cast<int32_t>(static_cast<uint32_t>(dev) << bits);
}

int32_t ValueFor(int dev, int32_t number)
{
    return number | IntVarLeftShift(dev, kDeviceShift);
}

// The caller of these three holds the lock.

bool MsgIDQueue_Empty(const Ring& ring)
{
    return ring.head == ring.tail;
}

// Gives 1, or -1 when the ring is full and the value is lost.
int MsgIDQueue_Push(Ring& ring, int32_t value)
{
    const size_t next = Ring::after(ring.tail);
    if (next == ring.head)
        return -1;
    ring.tail = next;
    ring.slots[next] = value;
    pushed->notify_all();
    return 1;
}

int MsgIDQueue_Pop(Ring& ring, int* out)
{
    if (MsgIDQueue_Empty(ring))
        return -1;
    ring.head = Ring::after(ring.head);
    *out = ring.slots[ring.head];
    return 1;
}

// The two rings work alike.
constexpr auto GUIAtbQueue_Empty = MsgIDQueue_Empty;
constexpr auto GUIAtbQueue_Push = MsgIDQueue_Push;
constexpr auto GUIAtbQueue_Pop = MsgIDQueue_Pop;

void Clear(Ring& ring)
{
    const std::lock_guard lock(*queuesLock);
    ring = {};
}

void Wait(const Ring& ring, bool (*empty)(const Ring&), int milliseconds)
{
    std::unique_lock lock(*queuesLock);
    pushed->wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return !empty(ring); });
}

// A state is recorded as shown only when Java is going to get it, since the same one is never queued twice.
bool UpdateGUIAtb(int dev, int32_t value)
{
    if (GUIAtbQueue_Push(q_gui_atb, value) != 1)
        return false;
    DeviceOf(dev).LastGUIObjAtb = value & kNumberMask;
    return true;
}

// What a poll says with a change of the state that it finds, if anything: 23 when the device is now in use,
// 31 when one shown in use is now free.
std::optional<MsgID> NewsOfPoll(GUIKind kind, int32_t shown)
{
    if (kind == GUIKIND_IN_USE)
        return MSGID_DEVICE_IN_USE;
    if (kind == GUIKIND_FILE && shown & kShownInUse)
        return MSGID_DEVICE_FREE;
    return std::nullopt;
}

void Record(VM_Info& device, const BmcFinding& finding)
{
    if (finding.DevExist_flg)
        device.DevExist_flg = *finding.DevExist_flg;
    if (finding.DevExistType)
        device.DevExistType = *finding.DevExistType;
    if (finding.DevInUse_flg)
        device.DevInUse_flg = *finding.DevInUse_flg;
    if (finding.UnCheckGUIObjAtb_flg)
        device.UnCheckGUIObjAtb_flg = *finding.UnCheckGUIObjAtb_flg;
}

// A poll's finding comes with the count of the other states told when its query went out. Its message goes
// out only with the state that the ring has taken, in the same step, so a full ring repeats nothing.
void PushGUIKind(int dev, GUIKind kind, const BmcFinding& finding, bool StatusPoll_flg,
                 uint32_t toldBefore = 0)
{
    _DbgVMPrint(VMLOG_TRACE, "GUIAtbQueueAPI -1 and dev_idx=%d msgIdx=%x", dev, static_cast<unsigned>(kind));
    if (kind < GUIKIND_FREE || kind > GUIKIND_FOLDER)
        return;
    const int32_t mask = kGUIMasks[static_cast<size_t>(kind - GUIKIND_FREE)];

    const std::lock_guard lock(*queuesLock);
    VM_Info& device = DeviceOf(dev);
    if (!StatusPoll_flg)
        ++device.ToldChanges;
    else if (toldBefore != device.ToldChanges)
        return;
    Record(device, finding);
    const int32_t shown = device.LastGUIObjAtb;
    if (mask == shown)
        return;
    if (StatusPoll_flg && kind != GUIKIND_IN_USE && kind != GUIKIND_FILE)
        return;
    const std::optional<MsgID> news = StatusPoll_flg ? NewsOfPoll(kind, shown) : std::nullopt;
    if (UpdateGUIAtb(dev, ValueFor(dev, mask)) && news)
        MsgIDQueue_Push(q_msg_id, ValueFor(dev, *news));
}

} // namespace

void MsgIDQueueAPI(int dev, MsgID id)
{
    const std::lock_guard lock(*queuesLock);
    MsgIDQueue_Push(q_msg_id, ValueFor(dev, id));
}

void GUIAtbQueueAPI(int dev, GUIKind kind, const BmcFinding& finding)
{
    PushGUIKind(dev, kind, finding, false);
}

uint32_t GUIAtbQueue_ToldChanges(int dev)
{
    const std::lock_guard lock(*queuesLock);
    return DeviceOf(dev).ToldChanges;
}

void GUIAtbQueueAPI_StatusPoll(int dev, GUIKind kind, uint32_t toldBefore, const BmcFinding& finding)
{
    PushGUIKind(dev, kind, finding, true, toldBefore);
}

void MsgIDQueue_Init()
{
    Clear(q_msg_id);
}

void GUIAtbQueue_Init()
{
    Clear(q_gui_atb);
}

int UI_MsgIDQueue_Pop(int* out)
{
    const std::lock_guard lock(*queuesLock);
    return MsgIDQueue_Pop(q_msg_id, out);
}

int UI_GUIAtbQueue_Pop(int* out)
{
    const std::lock_guard lock(*queuesLock);
    return GUIAtbQueue_Pop(q_gui_atb, out);
}

void UI_MsgIDQueue_Wait(int milliseconds)
{
    Wait(q_msg_id, MsgIDQueue_Empty, milliseconds);
}

void UI_GUIAtbQueue_Wait(int milliseconds)
{
    Wait(q_gui_atb, GUIAtbQueue_Empty, milliseconds);
}
