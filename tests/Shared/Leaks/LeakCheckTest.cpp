// The leak checker of the sanitized tests, run with the settings that every one of them gets, on a witness
// that leaks on purpose or only holds what the loader keeps for a library's thread-local variables. Each case
// runs with the loader's symbols and without them, as on a machine that lacks their debugging package.
#include "tests/support/Library.h"
#include "tests/support/Shell.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

const struct {
    const char* step;
    bool leaks;
} kSteps[] = {
    {"UseThreadLocal", false},       {"UseThreadLocalInAThread", false},
    {"KeepABlock", false},           {"Leak", true},
    {"LeakBesideThreadLocal", true}, {"LeakInAThread", true},
};

Outcome RunWitness(const std::string& step, bool symbolized)
{
    const std::string folder = ProgramFolder().string();
    return RunProgram({"env", std::string("ASAN_OPTIONS=symbolize=") + (symbolized ? "1" : "0"),
                       folder + "/LeakWitness", folder + "/libLeakWitnessLibrary.so", step});
}

} // namespace

TEST(LeakCheck, ReportsEveryLeakAndNothingThatTheLoaderHolds)
{
    ASSERT_NE(std::getenv("LSAN_OPTIONS"), nullptr) << "run through ctest, which gives the tests' settings";
    for (const bool symbolized : {false, true}) {
        for (const auto& row : kSteps) {
            SCOPED_TRACE(std::string(row.step) + (symbolized ? ", symbolized" : ", without symbols"));
            const Outcome run = RunWitness(row.step, symbolized);
            EXPECT_EQ(run.says("ERROR: LeakSanitizer: detected memory leaks"), row.leaks) << run.output;
            EXPECT_EQ(run.passed(), !row.leaks) << run.output;
            if (row.leaks && symbolized) {
                EXPECT_TRUE(run.says("LoseBlocks")) << run.output;
            }
        }
    }
}
