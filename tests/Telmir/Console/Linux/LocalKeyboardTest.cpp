// The lock keys against a real X server, which each test has to itself, and without one.
#include "tests/Telmir/Console/ConsoleFixture.h"

#include <csignal>

#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kCaps = 57;
constexpr int kScroll = 71;
constexpr int kNum = 83;
constexpr int kOff = 0xFF00;

// An Xvfb on a free display, which becomes the default one. It ends by itself when its last client has gone.
class XServer {
public:
    XServer()
    {
        int ends[2];
        if (pipe(ends) != 0)
            throw std::runtime_error("no pipe");
        const std::string descriptor = std::to_string(ends[1]);
        const char* arguments[] = {"Xvfb",      "-displayfd", descriptor.c_str(), "-terminate",
                                   "-nolisten", "tcp",        "-screen",          "0",
                                   "64x64x8",   nullptr};
        const int error =
            posix_spawnp(&mProcess, "Xvfb", nullptr, nullptr, const_cast<char**>(arguments), environ);
        close(ends[1]);

        std::string name = ":";
        for (char digit; error == 0 && read(ends[0], &digit, 1) == 1 && digit != '\n';)
            name += digit;
        close(ends[0]);
        setenv("DISPLAY", name.c_str(), 1);
        mDisplay = XOpenDisplay(nullptr);
        if (!mDisplay)
            throw std::runtime_error("Xvfb did not start");
    }

    ~XServer()
    {
        XCloseDisplay(mDisplay);
        kill(mProcess, SIGTERM);
        waitpid(mProcess, nullptr, 0);
    }

    // The default layout does not latch Scroll Lock, so its light is switched directly.
    void LightScrollLock() const
    {
        XkbSetNamedIndicator(mDisplay, XInternAtom(mDisplay, "Scroll Lock", False), True, True, False,
                             nullptr);
        XSync(mDisplay, False);
    }

    bool IsLit(const char* indicator) const
    {
        Bool lit = False;
        XkbGetNamedIndicator(mDisplay, XInternAtom(mDisplay, indicator, False), nullptr, &lit, nullptr,
                             nullptr);
        return lit;
    }

    void RemoveKey(KeySym key) const
    {
        KeySym nothing = NoSymbol;
        XChangeKeyboardMapping(mDisplay, XKeysymToKeycode(mDisplay, key), 1, &nothing, 1);
        XSync(mDisplay, False);
    }

private:
    pid_t mProcess = 0;
    Display* mDisplay = nullptr;
};

class LockKeys : public ConsoleFixture {
protected:
    void Toggle(int usage) { host.call("changeLEDstate", 0, usage); }
    int State() { return host.call<jint>("getLEDstate"); }
    void Key(int usage, int pressed) { host.call("keyboardAction", 0, usage, 0, pressed); }
};

TEST_F(LockKeys, AreToggledAndReportedButNotRemembered)
{
    const XServer x;
    EXPECT_EQ(State(), 0);

    Toggle(kNum);
    Toggle(4);
    EXPECT_TRUE(x.IsLit("Num Lock"));
    host.call("setLEDstate");
    EXPECT_EQ(State(), 2);

    Toggle(kNum);
    Toggle(kCaps);
    x.LightScrollLock();
    EXPECT_TRUE(x.IsLit("Caps Lock"));
    EXPECT_EQ(State(), 5);
}

TEST_F(LockKeys, ALayoutWithoutTheKeyDoesNoHarm)
{
    const XServer x;
    x.RemoveKey(XK_Caps_Lock);
    Toggle(kCaps);
    EXPECT_EQ(State(), 0);
}

TEST_F(LockKeys, AreMarkedWhileTheLocalLockIsOff)
{
    const XServer x;
    Open();

    Key(kCaps, 1);
    Toggle(kCaps);
    Key(kCaps, 0);
    Key(kNum, 1);
    Toggle(kNum);
    Key(kNum, 0);
    EXPECT_EQ(Sent(), (Messages{PlainKey(kOff | kCaps, true), PlainKey(kCaps, false),
                                PlainKey(kOff | kNum, true), PlainKey(kNum, false)}));

    // Scroll Lock goes by the key, whatever its light shows.
    Key(kScroll, 1);
    x.LightScrollLock();
    Key(kScroll, 0);
    EXPECT_EQ(Sent(), (Messages{PlainKey(kScroll, true), PlainKey(kOff | kScroll, false)}));
}

TEST_F(LockKeys, AreNotSentWithoutADisplay)
{
    unsetenv("DISPLAY");
    Open();

    for (const int usage : {kCaps, kScroll, kNum, 4})
        Key(usage, 1);
    Toggle(kCaps);
    host.call("setLEDstate");

    EXPECT_EQ(State(), 0);
    EXPECT_EQ(Sent(), Messages{PlainKey(4, true)});
}

using KeyCapture = ConsoleFixture;

TEST_F(KeyCapture, ReturnsAtOnce)
{
    Open();
    host.call("doCatch", 1);
    host.call("catchLoop");
    host.call("stopCatch");
    EXPECT_THAT(host.takeCallbacks(), IsEmpty());
}

} // namespace
