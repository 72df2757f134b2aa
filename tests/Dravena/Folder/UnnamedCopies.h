// Write-backs whose step 2 cannot give a copy its name while the item that the server moved it from goes,
// and what must hold wherever their process is killed.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/Dravena/Folder/LentFolder.h"

struct UnnamedCopy {
    const char* way;
    Tree before;
    std::string server; // Its script, after the mount.
    Tree client;        // What the client saves meanwhile.
    Tree shown;         // What the server's volume then shows.
};

// Every content is one of its own, so that each can be followed wherever it is moved.
inline const UnnamedCopy kUnnamedCopies[] = {
    {"the name of a work file",
     {{"A", "a1"}, {"B", "b1"}},
     "move A VM0.IMA",
     {},
     {{"VM0.IMA", "a1"}, {"B", "b1"}}},
    {"a name that the client took meanwhile",
     {{"A", "a1"}, {"B", "b1"}},
     "move A C",
     {{"C", "mine"}},
     {{"C", "a1"}, {"B", "b1"}}},
    {"a folder in the place of a file of its name",
     {{"K", "k1"}, {"B", "b1"}},
     "move K INSIDE; mmd v:K; move INSIDE K/INSIDE",
     {},
     {{"K/", ""}, {"K/INSIDE", "k1"}, {"B", "b1"}}},
};

// Lends the row's folder, and has the server and the client do their part.
inline void PrepareUnnamedCopy(LentFolder& lent, const UnnamedCopy& row)
{
    lent.server.Run(row.server);
    Plant(lent.folder, row.client);
}

inline bool HoldsContents(const Tree& tree, const std::string& contents)
{
    return std::ranges::any_of(tree, [&](const auto& item) { return item.second == contents; });
}

// The next lend after a write-back that may have been killed: every content of the client's that the
// server's volume showed is in the folder, under a name that this lend shows; and this lend deletes nothing
// but what the write-back made, which is nothing that was in the folder as it began.
inline void ExpectEveryContentKeptAndNothingElseDeleted(LentFolder& lent, const Tree& shown,
                                                        const Tree& atWriteBack)
{
    const Tree left = TreeOf(lent.folder);
    ASSERT_EQ(lent.Mount(), kFolderDone);
    const Tree seen = lent.server.Sees();
    EXPECT_EQ(lent.Unmount(), kFolderDone);
    const Tree last = TreeOf(lent.folder);

    for (const auto& [path, contents] : shown)
        if (!path.ends_with('/') && HoldsContents(atWriteBack, contents)) {
            const bool kept = std::ranges::any_of(seen, [&, &contents = contents](const auto& item) {
                return item.second == contents && last.contains(item.first) &&
                       last.at(item.first) == contents;
            });
            EXPECT_TRUE(kept) << contents << " of " << path << " is lost";
        }
    for (const auto& [path, contents] : left)
        if (!last.contains(path) || last.at(path) != contents) {
            EXPECT_FALSE(atWriteBack.contains(path)) << path << " is deleted or changed by the next lend";
        }
}
