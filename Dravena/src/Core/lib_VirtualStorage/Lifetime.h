// How long the records live. Java's threads come and go as they please, so every entry point takes a lease on
// the records first; once they are retired no new lease is given, and the last holder to leave frees them.
#pragma once

#include <functional>

class RecordsLease {
public:
    RecordsLease();
    ~RecordsLease();
    RecordsLease(const RecordsLease&) = delete;
    RecordsLease& operator=(const RecordsLease&) = delete;

    // All of these are false when there are no records to be had.
    explicit operator bool() const { return mDeviceCount >= 0; }
    bool hasDevice(int dev) const { return dev >= 0 && dev < mDeviceCount; }
    bool hasDeviceOrAll(int dev) const { return dev >= 0 && dev <= mDeviceCount; }
    bool hasSlot(int slot) const;

    // Tells the records of one start from those of the next.
    int generation() const { return mGeneration; }

private:
    int mDeviceCount = -1;
    int mGeneration = 0;
};

// Allocates the records of that many devices and of the query slots. There must be none yet.
void VMInfoCalloc(int count);

void Core_RetireRecords();
bool Core_RecordsRetired();

// Whether this thread may begin a connection: any thread while the records are in use, and once they are
// retired only the thread that retired them, which takes the devices back from the BMC, until one of its
// calls has timed out.
bool Core_MayConnect();

// Says that a call of this thread waited for the BMC until it gave up. When it is the thread that takes the
// devices back, each further connection would wait as long again for what is left, so it makes none.
void Core_NoteTimeOut();
int Core_CountLeases();

// Waits until retired records have been freed, and says whether they have.
bool Core_AwaitRecordsFreed(int milliseconds);

// Waits for records of another generation than that, and says whether there are. It ends early when `giveUp`
// holds, which is tested at every change of the records and at every Core_WakeLoops.
bool Core_AwaitNewRecords(int generation, int milliseconds, const std::function<bool()>& giveUp);

// The pause of a loop: it ends early when `wake` holds, which is tested at every Core_WakeLoops.
void Core_PauseLoop(int milliseconds, const std::function<bool()>& wake);
void Core_WakeLoops();
