// What each platform's test of killed lends checks, while its two lends live and once they have been killed.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "tests/Dravena/Folder/FileCalls.h"
#include "tests/Dravena/Folder/LentFolder.h"

// The user's own a.tmp looks like a copy that a write-back made, and is not one.
inline const Tree kLentBefore{{"a", "old"}, {"a.tmp", "mine"}, {"big", std::string(300000, 'b')}};

// The current directories of the killed lends and of the next one, which may be another.
struct KilledLendPlaces {
    const char* name;
    std::filesystem::path killed;
    std::filesystem::path next;
};

constexpr size_t kKilledLendPlaces = 4;

inline std::array<KilledLendPlaces, kKilledLendPlaces> PlacesOfKilledLends(const LentFolder& lent)
{
    const std::filesystem::path elsewhere = lent.all / "elsewhere";
    std::filesystem::create_directory(elsewhere);
    return {{{"beside the folder", lent.work, lent.work},
             {"in the folder", lent.folder, lent.folder},
             {"the next elsewhere", lent.work, elsewhere},
             {"in the folder and the next elsewhere", lent.folder, elsewhere}}};
}

// The write-back is killed in the second chunk of its copy of big: a file that it has just made takes a
// note first, then its data.
class KillPoint {
public:
    explicit KillPoint(std::function<void()> die)
        : mCalls([this, die = std::move(die)](FileCall call) {
              mWritesSinceCreate =
                  call == FileCall::Create ? 0 : mWritesSinceCreate + (call == FileCall::Write);
              if (mWritesSinceCreate == 3)
                  die();
              return true;
          })
    {
    }

private:
    int mWritesSinceCreate = 0;
    FileCalls mCalls;
};

// A lend from `current` while another process lends the folder, or writes it back, leaves what that one
// has made alone and never shows it.
inline void ExpectALendBesideALiveOneToLeaveItAlone(LentFolder& lent, const Tree& before,
                                                    const std::filesystem::path& current)
{
    std::filesystem::current_path(current);
    const Tree folder = TreeOf(lent.folder), work = TreeOf(current);
    ASSERT_EQ(lent.Mount(), kFolderDone);
    EXPECT_EQ(Differences(lent.server.Sees(), before), "");
    EXPECT_EQ(lent.Unmount(), kFolderDone);
    EXPECT_EQ(lent.DiffersFrom(folder), "");
    EXPECT_EQ(Differences(TreeOf(current), work), "");
    EXPECT_FALSE(lent.Logged("did not end"));
}

// One lend of `before` was killed while lent and one in its write-back, both from `places.killed`: their
// work files were reused, and the next lend, from `places.next`, shows the server `before` alone and removes
// the copies, and the work files that lie in the folder. Work files stay only outside the folder, where no
// later lend runs.
inline void ExpectTheNextLendToRemoveWhatKilledOnesLeft(LentFolder& lent, const Tree& before,
                                                        const KilledLendPlaces& places)
{
    const Tree left = TreeOf(places.killed);
    EXPECT_TRUE(left.contains("vm0.ima") && left.contains("Img0.dat") && !left.contains("vm0.ima.1"));
    ASSERT_TRUE(TreeOf(lent.folder).contains("big.tmp"));

    std::filesystem::current_path(places.next);
    ASSERT_EQ(lent.Mount(), kFolderDone);
    EXPECT_EQ(Differences(lent.server.Sees(), before), "");
    EXPECT_TRUE(lent.Logged("a copy that a write-back which did not end left"));
    EXPECT_EQ(lent.Unmount(), kFolderDone);
    EXPECT_EQ(lent.DiffersFrom(before), "");
    const bool staysBeside = places.killed == lent.work && places.next != lent.work;
    EXPECT_EQ(Differences(TreeOf(lent.work), staysBeside ? left : Tree{}), "");
    EXPECT_EQ(Differences(TreeOf(lent.all / "elsewhere"), {}), "");
}

// A killed lend whose work files others could have written: the next lend takes none of them for its own
// leftovers, and so removes nothing, neither from the work folder nor from the lent one.
inline void ExpectTheNextLendToTakeNothingForALeftover(LentFolder& lent)
{
    const Tree work = TreeOf(lent.work), folder = TreeOf(lent.folder);
    ASSERT_TRUE(folder.contains("big.tmp"));

    ASSERT_EQ(lent.Mount(), kFolderDone);
    EXPECT_EQ(lent.Unmount(), kFolderDone);
    EXPECT_EQ(Differences(TreeOf(lent.work), work), "");
    EXPECT_EQ(lent.DiffersFrom(folder), "");
    EXPECT_FALSE(lent.Logged("did not end"));
}

// The user keeps a killed lend's image or index file under a second name, as a backup that links what it can
// would: the next lend removes neither name of it, and says why; the other work file goes. `dieLending` lends
// the folder in another process, which is killed while it is lent.
inline void ExpectALinkedWorkFileToStay(const std::function<void(LentFolder& lent)>& dieLending)
{
    for (const auto& [file, other] : {std::pair<std::string, std::string>("vm0.ima", "Img0.dat"),
                                      std::pair<std::string, std::string>("Img0.dat", "vm0.ima")}) {
        SCOPED_TRACE(file);
        LentFolder lent(kLentBefore, LentFolder::kNotYetMounted);
        dieLending(lent);
        lent.Client("ln ../work/" + file + " ../kept");
        const Tree work = TreeOf(lent.work);
        ASSERT_TRUE(work.contains(file) && work.contains(other));

        ASSERT_EQ(lent.Mount(), kFolderDone);
        EXPECT_EQ(lent.Unmount(), kFolderDone);
        EXPECT_EQ(Differences(TreeOf(lent.work), {{file, work.at(file)}}), "");
        EXPECT_EQ(TreeOf(lent.all.path()).at("kept"), work.at(file));
        EXPECT_TRUE(lent.Logged("kept, as another name links to it: " + file));

        // Once its first name is gone, the other is still the user's where it lies elsewhere than the lend
        // made it.
        lent.Client("mv ../kept " + file + "; rm ../work/" + file);
        ASSERT_EQ(lent.Mount(), kFolderDone);
        EXPECT_EQ(lent.Unmount(), kFolderDone);
        EXPECT_EQ(TreeOf(lent.folder).at(file), work.at(file));
    }
}

// Lends the folder in another process, which is killed while the folder is lent, or in the middle of the
// second copy of its write-back; `whileAlive` runs before it is killed.
using LendThatDies =
    std::function<void(LentFolder& lent, bool inWriteBack, const std::function<void()>& whileAlive)>;

inline void ExpectWhatKilledLendsLeaveToBeRemovedFromAnyPlace(const LendThatDies& dieLending)
{
    for (size_t place = 0; place < kKilledLendPlaces; ++place) {
        LentFolder lent(kLentBefore, LentFolder::kNotYetMounted);
        const KilledLendPlaces places = PlacesOfKilledLends(lent)[place];
        SCOPED_TRACE(places.name);
        std::filesystem::current_path(places.killed);
        dieLending(lent, false,
                   [&] { ExpectALendBesideALiveOneToLeaveItAlone(lent, kLentBefore, places.killed); });
        dieLending(lent, true,
                   [&] { ExpectALendBesideALiveOneToLeaveItAlone(lent, kLentBefore, places.next); });
        ExpectTheNextLendToRemoveWhatKilledOnesLeft(lent, kLentBefore, places);
    }
}

// Writes the folder back in another process after the server has run `script`, and kills that process right
// before its rename number `rename`.
using WriteBackThatDies = std::function<void(LentFolder& lent, const std::string& script, int rename)>;

// A new folder whose copies had their names inside it, when the folder was to have its own: the next lend
// shows none of it and removes it whole. A file of the user's in it stays, and with it the folder; so does a
// copy that the user has given a second name.
inline void ExpectANewFolderThatADeadWriteBackFilledToGoWhole(const WriteBackThatDies& dieWritingBack)
{
    {
        LentFolder lent(Tree{{"b", "1"}}, LentFolder::kNotYetMounted);
        dieWritingBack(lent, "mmd v:d; mmd v:d/e; put d/f 2; put d/e/g 3", 4);
        ASSERT_TRUE(TreeOf(lent.folder).contains("d.tmp/f"));
        ASSERT_EQ(lent.Mount(), kFolderDone);
        EXPECT_EQ(Differences(lent.server.Sees(), {{"b", "1"}}), "");
        EXPECT_EQ(lent.Unmount(), kFolderDone);
        EXPECT_EQ(lent.DiffersFrom({{"b", "1"}}), "");
        EXPECT_TRUE(lent.Logged("removed a copy that a write-back which did not end left"));
        EXPECT_FALSE(lent.Logged("kept"));
    }
    const std::pair<const char*, Tree> additions[] = {
        {"printf 4 >d.tmp/mine", {{"b", "1"}, {"d.tmp/mine", "4"}}},
        {"ln d.tmp/f d.tmp/g", {{"b", "1"}, {"d.tmp/f", "2"}, {"d.tmp/g", "2"}}},
    };
    for (const auto& [client, after] : additions) {
        SCOPED_TRACE(client);
        LentFolder lent(Tree{{"b", "1"}}, LentFolder::kNotYetMounted);
        dieWritingBack(lent, "mmd v:d; put d/f 2", 2);
        lent.Client(client);
        ASSERT_EQ(lent.Mount(), kFolderDone);
        EXPECT_EQ(lent.Unmount(), kFolderDone);
        EXPECT_EQ(lent.DiffersFrom(after), "");
        EXPECT_TRUE(lent.Logged("kept, as something else has come into it"));
    }
}
