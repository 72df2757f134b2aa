// The leak checker of the sanitized tests, run with the settings that every one of them gets, on a witness
// that leaks on purpose or only holds what the loader keeps for a library's thread-local variables. Each case
// runs with the loader's debugging symbols as this machine has them and without them, as on a machine that
// lacks their package.
#include "tests/support/Library.h"
#include "tests/support/Shell.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// What LoseBlocks loses, which no other block of the witness adds up to.
const std::string kLostBytes = "8028 byte(s) in 8 object(s)";

const struct {
    const char* step;
    bool leaks;
} kSteps[] = {
    {"UseThreadLocal", false},
    {"UseThreadLocalInAThread", false},
    {"KeepABlock", false},
    {"Leak", true},
    {"LeakBesideThreadLocal", true},
    {"LeakInAThread", true},
    {"OpenALibraryThatLeaksAsItStarts", true},
    {"CloseALibraryThatLeaksAsItEnds", true},
};

const struct {
    const char* program;
    const char* loader;
} kWitnesses[] = {
    {"LeakWitness", "the loader as installed"},
    {"LeakWitnessWithoutLoaderSymbols", "a loader without its debugging symbols"},
};

} // namespace

TEST(LeakCheck, ReportsEveryLeakAndNothingThatTheLoaderHolds)
{
    ASSERT_NE(std::getenv("LSAN_OPTIONS"), nullptr) << "run through ctest, which gives the tests' settings";
    const std::string folder = ProgramFolder().string();
    for (const auto& witness : kWitnesses) {
        for (const auto& row : kSteps) {
            SCOPED_TRACE(std::string(row.step) + ", " + witness.loader);
            const Outcome run =
                RunProgram({folder + "/" + witness.program, folder + "/libLeakWitnessLibrary.so", row.step});
            EXPECT_EQ(run.says("ERROR: LeakSanitizer: detected memory leaks"), row.leaks) << run.output;
            EXPECT_EQ(run.passed(), !row.leaks) << run.output;
            if (row.leaks) {
                EXPECT_TRUE(run.says("Direct leak of " + kLostBytes)) << run.output;
            }
        }
    }
}
