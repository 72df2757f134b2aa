// The owner of the records, and the pauses of the loops that use them.
#include "Core/lib_VirtualStorage/Lifetime.h"

#include "Core/lib_VirtualStorage/Command.h"
#include "Core/lib_VirtualStorage/State.h"
#include "Support/Immortal.h"
#include "Support/Lock.h"

#include <chrono>
#include <thread>

namespace {

struct Keeper {
    Mutex lock; // Guards the rest.
    ConditionVariable changed;
    std::unique_ptr<VM_Info[]> records;
    int deviceCount = 0;
    int leases = 0;
    int generation = 0;
    bool retired = true;
    std::thread::id retiredBy; // The thread that ends the records' session.
    bool bmcSilent = false;    // A call of that thread has timed out since.
};

Immortal<Keeper> keeper;

// Gives up the records when they are retired and unused. The caller frees them once it has let go of the
// lock.
std::unique_ptr<VM_Info[]> CheckVMResourceFree()
{
    if (!keeper->retired || keeper->leases > 0)
        return nullptr;
    for (int dev = 0; dev < keeper->deviceCount; ++dev)
        FreeDevThreadMem(dev);
    st_VMMainInfo.p_VM_Info = nullptr;
    keeper->changed.notify_all();
    return std::move(keeper->records);
}

} // namespace

RecordsLease::RecordsLease()
{
    const std::lock_guard lock(keeper->lock);
    if (keeper->retired)
        return;
    ++keeper->leases;
    mDeviceCount = keeper->deviceCount;
    mGeneration = keeper->generation;
}

RecordsLease::~RecordsLease()
{
    if (!*this)
        return;
    std::unique_ptr<VM_Info[]> unused;
    const std::lock_guard lock(keeper->lock);
    --keeper->leases;
    unused = CheckVMResourceFree();
}

bool RecordsLease::hasSlot(int slot) const
{
    return *this && slot >= 0 && slot < mDeviceCount + kQuerySlots;
}

void VMInfoCalloc(int count)
{
    auto records = std::make_unique<VM_Info[]>(static_cast<size_t>(count + kQuerySlots));
    const std::lock_guard lock(keeper->lock);
    st_VMMainInfo.p_VM_Info = records.get();
    keeper->records = std::move(records);
    keeper->deviceCount = count;
    keeper->retired = false;
    ++keeper->generation;
    keeper->changed.notify_all();
}

void Core_RetireRecords()
{
    const std::lock_guard lock(keeper->lock);
    keeper->retired = true;
    keeper->retiredBy = std::this_thread::get_id();
    keeper->bmcSilent = false;
}

bool Core_MayConnect()
{
    const std::lock_guard lock(keeper->lock);
    return !keeper->retired || (keeper->retiredBy == std::this_thread::get_id() && !keeper->bmcSilent);
}

void Core_NoteTimeOut()
{
    const std::lock_guard lock(keeper->lock);
    if (keeper->retired && keeper->retiredBy == std::this_thread::get_id())
        keeper->bmcSilent = true;
}

bool Core_RecordsRetired()
{
    const std::lock_guard lock(keeper->lock);
    return keeper->retired;
}

int Core_CountLeases()
{
    const std::lock_guard lock(keeper->lock);
    return keeper->leases;
}

bool Core_AwaitRecordsFreed(int milliseconds)
{
    std::unique_lock lock(keeper->lock);
    return keeper->changed.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                    [] { return !keeper->records; });
}

bool Core_AwaitNewRecords(int generation, int milliseconds, const std::function<bool()>& giveUp)
{
    std::unique_lock lock(keeper->lock);
    const auto fresh = [&] { return !keeper->retired && keeper->generation != generation; };
    keeper->changed.wait_for(lock, std::chrono::milliseconds(milliseconds),
                             [&] { return fresh() || giveUp(); });
    return fresh();
}

void Core_PauseLoop(int milliseconds, const std::function<bool()>& wake)
{
    std::unique_lock lock(keeper->lock);
    keeper->changed.wait_for(lock, std::chrono::milliseconds(milliseconds), wake);
}

void Core_WakeLoops()
{
    const std::lock_guard lock(keeper->lock);
    keeper->changed.notify_all();
}
