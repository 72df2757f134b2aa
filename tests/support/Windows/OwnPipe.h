// A named pipe of a test's own, which tells whether anyone has opened it: a path that must never be opened.
#pragma once

#include <string>
#include <vector>

#include <windows.h>

class OwnPipe {
public:
    // `name` is the pipe's name after \\.\pipe\; the process's id is added to it.
    explicit OwnPipe(const std::string& name, const std::string& suffix = "")
        : mName(R"(\\.\pipe\)" + name + std::to_string(GetCurrentProcessId()) + suffix),
          mPipe(CreateNamedPipeA(mName.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED, PIPE_TYPE_BYTE,
                                 PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr))
    {
    }
    OwnPipe(const OwnPipe&) = delete;
    ~OwnPipe() { CloseHandle(mPipe); }

    bool made() const { return mPipe != INVALID_HANDLE_VALUE; }
    const std::string& name() const { return mName; }

    // Every form that reaches it, or a pipe of that name on another machine: the local name, the long form,
    // and the pipe share of this machine by several names and in several cases.
    std::vector<std::string> forms() const
    {
        const std::string bare = mName.substr(std::string_view(R"(\\.\pipe\)").size());
        return {mName,
                R"(\\?\pipe\)" + bare,
                R"(\\localhost\pipe\)" + bare,
                R"(\\127.0.0.1\PIPE\)" + bare,
                R"(\\LocalHost\Pipe.\)" + bare,
                R"(\\?\UNC\localhost\pipe\)" + bare,
                R"(\\?\unc\localhost\pIpE\)" + bare,
                R"(\\localhost\mailslot\)" + bare};
    }

    // A client that came and went leaves ERROR_NO_DATA, one that stays ERROR_PIPE_CONNECTED.
    bool untouched()
    {
        OVERLAPPED waiting = {};
        waiting.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        const bool pending = !ConnectNamedPipe(mPipe, &waiting) && GetLastError() == ERROR_IO_PENDING;
        CancelIo(mPipe);
        CloseHandle(waiting.hEvent);
        return pending;
    }

private:
    std::string mName;
    HANDLE mPipe;
};
