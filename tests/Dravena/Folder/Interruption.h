// A write-back with every kind of step in it, and what must hold wherever it is cut off.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/Dravena/Folder/FileCalls.h"
#include "tests/Dravena/Folder/LentFolder.h"

// Lends `before`, then edits the mounted volume underneath until it shows `after`, so that a
// single write-back has to change, swap, move, recase and delete files and turn one into a folder.
// ExpectEveryFileWhole then judges the folder against both trees, wherever that write-back
// stopped.
struct BusyFolder : LentFolder {
    static inline const Tree before{{"BIG", std::string(300000, 'b')},
                                    {"LEFT", "l"},
                                    {"RIGHT", "r"},
                                    {"DIR/", ""},
                                    {"DIR/MOVED", "m"},
                                    {"case", "c"},
                                    {"KIND", "k"},
                                    {"DELETED", "d"}};
    static inline const Tree after{{"BIG", "NEW" + std::string(299997, 'b')},
                                   {"LEFT", "r"},
                                   {"RIGHT", "l"},
                                   {"NEW/", ""},
                                   {"NEW/MOVED", "m"},
                                   {"CASE", "c"},
                                   {"KIND/", ""},
                                   {"KIND/INSIDE", "k"}};

    BusyFolder() : LentFolder(before)
    {
        constexpr std::uint16_t kNewCluster = 100;
        // Only data changes here, not the entry: 3 new bytes and 299997 old ones keep BIG at
        // 300000.
        server.Patch(SectorOfCluster(server.ClusterOf("BIG        ")) * kSector, Ascii("NEW"));
        server.Take("DELETED    ");
        server.SetFat(kNewCluster, kEndOfChain);
        server.Patch(SectorOfCluster(kNewCluster) * kSector, server.Take("KIND       ", "INSIDE     "));
        // Every Take is done before AddToRoot puts anything back, so LEFT and RIGHT swap names
        // without needing a third.
        server.AddToRoot(
            server.Take("LEFT       ", "RIGHT      ") + server.Take("RIGHT      ", "LEFT       ") +
            server.Take("DIR        ", "NEW        ") + server.Take("CASE       ", "CASE       ") +
            ShortEntry("KIND       ", {kFolderAttribute, kNewCluster}));
    }

    void ExpectEveryFileWhole() const
    {
        const Tree now = TreeOf(folder);
        const auto holds = [&](const Tree& tree, const std::string& path) {
            return now.contains(path) && tree.contains(path) && now.at(path) == tree.at(path);
        };
        // A path in both trees, such as LEFT, must exist; one in a single tree, such as DELETED,
        // may be missing, but must be whole if present.
        for (const Tree* tree : {&before, &after})
            for (const auto& [path, contents] : *tree)
                if (now.contains(path) || (before.contains(path) && after.contains(path))) {
                    EXPECT_TRUE(holds(before, path) || holds(after, path))
                        << path << " is neither old nor new";
                }
        // LEFT and RIGHT both holding r would pass the loop above, though l was gone. A content
        // counts under any name, even that of a temporary copy.
        for (const std::string kept : {"l", "r", "m", "c", "k"})
            EXPECT_TRUE(std::ranges::any_of(now, [&](const auto& item) { return item.second == kept; }))
                << kept << " is lost";
    }
};
