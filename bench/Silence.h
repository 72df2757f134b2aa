// Keeps the library's trace lines out of a benchmark's table.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <stdexcept>

class Silence {
public:
    Silence()
    {
        if (!std::freopen("/dev/null", "w", stdout))
            throw std::runtime_error("cannot silence the library");
    }

    ~Silence()
    {
        std::fflush(stdout);
        dup2(mOutput, STDOUT_FILENO);
        close(mOutput);
    }

private:
    const int mOutput = dup(STDOUT_FILENO);
};
