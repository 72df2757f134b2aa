// What each platform's test of killed lends checks once its two lends have been killed.
#pragma once

#include <gtest/gtest.h>

#include "tests/Dravena/Folder/LentFolder.h"

// One lend of `before` was killed while lent and one in its write-back, both in the folder `current`: their
// work files were reused, and the next lend shows the server `before` alone and leaves nothing behind.
inline void ExpectTheNextLendToRemoveWhatKilledOnesLeft(LentFolder& lent, const Tree& before,
                                                        const std::filesystem::path& current)
{
    const Tree left = TreeOf(current);
    EXPECT_TRUE(left.contains("vm0.ima") && left.contains("Img0.dat") && !left.contains("vm0.ima.1"));
    ASSERT_TRUE(TreeOf(lent.folder).contains("big.tmp"));

    ASSERT_EQ(lent.Mount(), kFolderDone);
    EXPECT_EQ(Differences(lent.server.Sees(), before), "");
    EXPECT_TRUE(lent.Logged("did not end"));
    EXPECT_EQ(lent.Unmount(), kFolderDone);
    EXPECT_EQ(lent.DiffersFrom(before), "");
    EXPECT_EQ(Differences(TreeOf(lent.work), {}), "");
}
