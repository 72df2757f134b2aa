// A Windows program for the tests' runner to judge: its tests pass, and then its library faults as the
// process ends. A library that did that would end a user's JVM at exit, so the run must fail.
#include <cstdio>

extern "C" __declspec(dllimport) int ExitWitnessLoaded();

int main()
{
    std::printf("[==========] %d test from 1 test suite ran.\n", ExitWitnessLoaded());
    std::printf("[  PASSED  ] 1 test.\n");
    std::fflush(stdout);
}
