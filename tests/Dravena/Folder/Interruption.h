// A write-back with every kind of step in it, and what must hold wherever it is cut off.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/Dravena/Folder/FileCalls.h"
#include "tests/Dravena/Folder/LentFolder.h"

struct BusyFolder : LentFolder {
    static inline const Tree before{{"big", std::string(300000, 'b')},
                                    {"left", "l"},
                                    {"right", "r"},
                                    {"dir/", ""},
                                    {"dir/moved", "m"},
                                    {"case", "c"},
                                    {"kind", "k"},
                                    {"deleted", "d"}};
    static inline const Tree after{{"big", "NEW" + std::string(299997, 'b')},
                                   {"left", "r"},
                                   {"right", "l"},
                                   {"new/", ""},
                                   {"new/moved", "m"},
                                   {"CASE", "c"},
                                   {"kind/", ""},
                                   {"kind/inside", "k"}};

    BusyFolder() : LentFolder(before)
    {
        server.Run(
            "poke big 0 NEW; mren v:left v:t; mren v:right v:left; mren v:t v:right; mren v:dir v:new;"
            "mren v:case v:t; mren v:t v:CASE; mren v:kind v:t; mmd v:kind; mmove v:t v:kind/inside; mdel v:deleted");
    }

    void ExpectEveryFileWhole() const
    {
        const Tree now = TreeOf(folder);
        const auto holds = [&](const Tree& tree, const std::string& path) {
            return now.contains(path) && tree.contains(path) && now.at(path) == tree.at(path);
        };
        for (const Tree* tree : {&before, &after})
            for (const auto& [path, contents] : *tree)
                if (now.contains(path) || (before.contains(path) && after.contains(path))) {
                    EXPECT_TRUE(holds(before, path) || holds(after, path))
                        << path << " is neither old nor new";
                }
        for (const std::string kept : {"l", "r", "m", "c", "k"})
            EXPECT_TRUE(std::ranges::any_of(now, [&](const auto& item) { return item.second == kept; }))
                << kept << " is lost";
    }
};

inline bool Changes(FileCall call)
{
    return call != FileCall::Read && call != FileCall::Measure;
}
