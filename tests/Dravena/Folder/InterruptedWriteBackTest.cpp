// A write-back that is cut off, or whose disk fills up.
#include "tests/Dravena/Folder/Interruption.h"

namespace {

// The library buffers nothing, so a process that ended before a call would leave just this.
TEST(InterruptedWriteBack, EveryFileIsWholeBeforeEveryStep)
{
    BusyFolder lent;
    std::vector<FileCall> steps;
    const FileCalls calls([&](FileCall call) {
        if (Changes(call)) {
            lent.ExpectEveryFileWhole();
            steps.push_back(call);
        }
        return true;
    });
    EXPECT_EQ(lent.Unmount(), kFolderDone);
    EXPECT_EQ(lent.DiffersFrom(lent.after), "");

    // Nothing is renamed before the last copy has been written, nor any copy left unsynced. The write
    // right after a Create notes the new item in the journal of the write-back, and the one write after a
    // rename that the copies are to stay, which is synced.
    const auto firstRename = std::ranges::find(steps, FileCall::Rename);
    EXPECT_LE(std::count(firstRename, steps.end(), FileCall::Write), 1);
    for (auto step = firstRename; step != steps.end(); ++step)
        EXPECT_TRUE(*step != FileCall::Write || (step + 1 != steps.end() && step[1] == FileCall::Sync));
    EXPECT_GE(std::count(steps.begin(), firstRename, FileCall::Write), 6);
    for (auto step = steps.begin() + 1; step != firstRename; ++step)
        EXPECT_TRUE(*step != FileCall::Write || step[-1] == FileCall::Create || step[1] == FileCall::Write ||
                    step[1] == FileCall::Sync);
}

// Fails one step after another: that call alone, or from then on every call that needs room.
void FailEachStep(bool diskStaysFull)
{
    int failing = 0;
    for (; !testing::Test::HasFailure(); ++failing) {
        SCOPED_TRACE(failing);
        BusyFolder lent;
        int step = 0;
        bool renamedBefore = false, failed = false;
        Tree atFailure;
        const auto complete = [&] {
            Tree now = TreeOf(lent.folder);
            now.erase(".vm0.wbk");
            return now == lent.after;
        };
        const FileCalls calls([&](FileCall call) {
            // What is deleted once the folder is complete is a work file, the journal of the write-back
            // first.
            if (!Changes(call) || (call == FileCall::Delete && (diskStaysFull || complete())))
                return true;
            if (step++ == failing) {
                failed = true;
                atFailure = TreeOf(lent.folder);
                return false;
            }
            renamedBefore |= !failed && call == FileCall::Rename;
            return !failed || !diskStaysFull;
        });
        const int result = lent.Unmount();
        if (!failed)
            break;

        EXPECT_EQ(result, kFolderFailed);
        lent.ExpectEveryFileWhole();
        const Tree now = TreeOf(lent.folder);
        for (const auto& [path, contents] : renamedBefore ? atFailure : lent.before)
            if (lent.before.contains(path)) {
                EXPECT_TRUE(now.contains(path) && now.at(path) == contents)
                    << path << " was touched after the failure";
            }
        for (const auto& [path, contents] : now) {
            EXPECT_TRUE(path.ends_with('/') || contents.size() == 1 || contents.size() == 300000)
                << path << " is cut short";
            EXPECT_TRUE(diskStaysFull || path.find(".tmp") == path.npos) << path << " has no proper name";
        }
    }
    EXPECT_GT(failing, 25);
}

TEST(InterruptedWriteBack, ADiskThatFillsUpLeavesEveryFileWhole)
{
    FailEachStep(true);
}

TEST(InterruptedWriteBack, OneFailedCallStopsAllReplacingAndDeleting)
{
    FailEachStep(false);
}

TEST(InterruptedWriteBack, AFileIsNotBegunWithoutRoomForIt)
{
    BusyFolder lent;
    FileCall last = FileCall::Read;
    const FileCalls calls([&](FileCall call) {
        // But for the note of a new folder in the journal of the write-back.
        EXPECT_TRUE(call != FileCall::Write || last == FileCall::Create);
        last = call;
        return call != FileCall::Measure;
    });
    EXPECT_EQ(lent.Unmount(), kFolderFailed);
    EXPECT_TRUE(lent.Logged("no room"));
    lent.ExpectEveryFileWhole();
}

} // namespace
