// A thread that waits in open for the other end of a pipe, and that tells whether anyone but the test let it
// go. A library that opens the pipe, even for a moment, lets it go: a writer then dies of SIGPIPE, a reader
// reads a false end of file.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

class WaitingPipeEnd {
public:
    enum class Side { Reader, Writer };

    WaitingPipeEnd(const std::filesystem::path& pipe, Side side)
        : mPipe(pipe), mSide(side), mWaiting(std::async(std::launch::async, [this] { return Wait(); }))
    {
        // Until the thread waits in the kernel, an open by the library could come and go unseen.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!waitsInOpen() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    }

    // Whether the thread has come to wait for the other end.
    bool waitsInOpen() const
    {
        const pid_t thread = mThread;
        std::string where;
        std::ifstream("/proc/self/task/" + std::to_string(thread) + "/wchan") >> where;
        return thread != 0 && where == "wait_for_partner";
    }
    WaitingPipeEnd(const WaitingPipeEnd&) = delete;
    ~WaitingPipeEnd() { LetGo(); }

    // True when something other than LetGo ended the wait. It looks a while, as the library's open may have
    // let it go just before the question.
    bool releasedByOthers()
    {
        if (mWaiting.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready)
            return false;
        LetGo();
        return mReleasedByOthers;
    }

private:
    bool Wait()
    {
        mThread = gettid();
        const int end = open(mPipe.c_str(), (mSide == Side::Reader ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
        const bool byOthers = !mLettingGo;
        if (end >= 0)
            close(end);
        return byOthers;
    }

    void LetGo()
    {
        if (mLetGo)
            return;
        mLetGo = true;
        mLettingGo = true;
        // Opening the other side without waiting lets the waiter go, unless it went already.
        while (mWaiting.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
            const int other = open(mPipe.c_str(), (mSide == Side::Reader ? O_WRONLY : O_RDONLY) | O_NONBLOCK);
            if (other >= 0)
                close(other);
        }
        mReleasedByOthers = mWaiting.get();
    }

    const std::filesystem::path mPipe;
    const Side mSide;
    std::atomic<pid_t> mThread = 0;
    std::atomic<bool> mLettingGo = false;
    bool mLetGo = false;
    bool mReleasedByOthers = false;
    std::future<bool> mWaiting;
};
