// The lock keys and the keyboard hook on Windows. Lock states outlive a process, so each test sets its own.
#include "tests/Telmir/Console/ConsoleFixture.h"

#include <future>
#include <thread>

#include <windows.h>

namespace {

constexpr int kCaps = 57;
constexpr int kScroll = 71;
constexpr int kNum = 83;
constexpr int kOff = 0xFF00;

void Press(BYTE key)
{
    keybd_event(key, 0, 0, 0);
}

void Release(BYTE key)
{
    keybd_event(key, 0, KEYEVENTF_KEYUP, 0);
}

// Whether a press of the key gets through to the local system.
bool TapReachesSystem(BYTE key)
{
    Press(key);
    const bool down = GetAsyncKeyState(key) < 0;
    Release(key);
    return down;
}

// Scroll Lock, Num Lock and Caps Lock, from the lowest bit.
int LocalLocks()
{
    return (GetKeyState(VK_SCROLL) & 1) | (GetKeyState(VK_NUMLOCK) & 1) << 1 |
           (GetKeyState(VK_CAPITAL) & 1) << 2;
}

void SetLocalLocks(int locks)
{
    const int wrong = locks ^ LocalLocks();
    for (const auto& [bit, key] : {std::pair{1, VK_SCROLL}, {2, VK_NUMLOCK}, {4, VK_CAPITAL}})
        if (wrong & bit)
            TapReachesSystem(key);
    ASSERT_EQ(LocalLocks(), locks);
}

using LockKeys = ConsoleFixture;

TEST_F(LockKeys, AreToggledReportedAndRestoredOnce)
{
    SetLocalLocks(5);
    EXPECT_EQ(host.call<jint>("getLEDstate"), 5);

    for (const auto& [usage, locks] : {std::pair{kNum, 7}, {kCaps, 3}, {4, 3}, {kScroll, 2}}) {
        host.call("changeLEDstate", 0, usage);
        EXPECT_EQ(LocalLocks(), locks);
    }
    SetLocalLocks(3);
    host.call("setLEDstate");
    EXPECT_EQ(LocalLocks(), 5);

    SetLocalLocks(0);
    host.call("setLEDstate");
    EXPECT_EQ(LocalLocks(), 0);
}

TEST_F(LockKeys, AreMarkedWhileTheLocalLockIsOff)
{
    Open();
    for (const int locks : {1, 2, 4}) {
        SetLocalLocks(locks);
        for (const int usage : {kScroll, kNum, kCaps})
            host.call("keyboardAction", 0, usage, 0, 1);

        EXPECT_EQ(Sent(), (Messages{PlainKey(kScroll | (locks & 1 ? 0 : kOff), true),
                                    PlainKey(kNum | (locks & 2 ? 0 : kOff), true),
                                    PlainKey(kCaps | (locks & 4 ? 0 : kOff), true)}));
    }

    // Java hears of a press while the key is still down.
    for (const int key : {kOff | kCaps, kCaps}) {
        Press(VK_CAPITAL);
        host.call("keyboardAction", 0, kCaps, 0, 1);
        Release(VK_CAPITAL);
        EXPECT_EQ(Sent(), Messages{PlainKey(key, true)});
    }
    SetLocalLocks(0);
}

// Well below the two seconds for which Wine holds each key event for a hook that no loop serves.
constexpr std::chrono::milliseconds kPrompt{1500};

// Whether a tap of the key, sent from another thread, is through in good time.
bool TapIsPrompt(BYTE key)
{
    auto tap = std::async(std::launch::async, TapReachesSystem, key);
    return tap.wait_for(kPrompt) == std::future_status::ready;
}

// The loop runs on a thread that lives on after it, as a Java thread may: Windows removes the hooks of a
// thread only when the thread ends.
class KeyCapture : public ConsoleFixture {
protected:
    void SetUp() override
    {
        Open();
        host.call("doCatch", 1);
        loopReturned = returned.get_future();
        loopThread = std::thread([this] {
            host.call("catchLoop");
            returned.set_value();
            leave.get_future().wait();
        });
        ASSERT_TRUE(WaitUntil([&] {
            TapReachesSystem(VK_LWIN);
            return !host.takeCallbacks().empty();
        }));
        Release(VK_LWIN); // The hook may have come between a press and its release.
    }

    void TearDown() override
    {
        host.call("stopCatch");
        EXPECT_EQ(loopReturned.wait_for(kPatience), std::future_status::ready);
        leave.set_value();
        loopThread.join();
        ConsoleFixture::TearDown();
    }

    std::promise<void> returned, leave;
    std::future<void> loopReturned;
    std::thread loopThread;
};

TEST_F(KeyCapture, TakesTheWindowsKeysOnlyAndOnlyWhileAsked)
{
    host.call("doCatch", 0);
    EXPECT_TRUE(TapReachesSystem(VK_LWIN));
    host.takeCallbacks();

    host.call("doCatch", 1);
    for (const BYTE key : {VK_LWIN, VK_RWIN}) {
        EXPECT_FALSE(TapReachesSystem(key));
        EXPECT_EQ(host.takeCallbacks(), (Lines{"genKeyEvent(0, 1)", "genKeyEvent(0, 0)"}));
    }
    EXPECT_TRUE(TapReachesSystem('A'));

    // With Alt it is a system key, which is swallowed without a report.
    Press(VK_MENU);
    EXPECT_FALSE(TapReachesSystem(VK_LWIN));
    Release(VK_MENU);
    EXPECT_THAT(host.takeCallbacks(), IsEmpty());
}

TEST_F(KeyCapture, EndsWithDestoryEvenInTheMiddleOfAReport)
{
    std::promise<void> entered;
    std::promise<void> destroyed;
    host.viewerClass->members.at("genKeyEvent(II)V").body = [&](const JavaCall&) {
        entered.set_value();
        destroyed.get_future().wait();
        return JavaValue();
    };
    auto pressing = std::async(std::launch::async, Press, VK_RWIN);
    entered.get_future().wait();

    host.call("destory");
    destroyed.set_value();
    pressing.get();

    EXPECT_TRUE(TapReachesSystem(VK_RWIN));
}

TEST_F(KeyCapture, LeavesNoHookBehindOnceStopped)
{
    host.call("stopCatch");
    ASSERT_EQ(loopReturned.wait_for(kPatience), std::future_status::ready);
    EXPECT_TRUE(TapIsPrompt(VK_LWIN));

    // A loop after stopCatch returns at once, and this thread waits for no messages afterwards.
    host.call("catchLoop");
    EXPECT_TRUE(TapIsPrompt(VK_LWIN));

    host.call("destory");
    EXPECT_THAT(host.takeLog(), Not(Contains(HasSubstr("hook error"))));
    EXPECT_TRUE(TapReachesSystem(VK_LWIN));
}

} // namespace
