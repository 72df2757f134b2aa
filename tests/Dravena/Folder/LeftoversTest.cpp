// What a sweep of a later lend may take for its own: only what a lend made, whatever the server names.
#include <gmock/gmock.h>

#include "tests/Dravena/Folder/LentFolder.h"

namespace {

TEST(Leftovers, NoItemOfTheServersGetsTheNameOfAWorkFile)
{
    const std::pair<const char*, const char*> names[] = {
        {".vm1.wbk", ".vm1 (server).wbk"}, {".VM2.WBK.3", ".VM2.WBK (server).3"},
        {"vm7.ima", "vm7 (server).ima"},   {"VM7.IMA.2", "VM7.IMA (server).2"},
        {"Img0.dat", "Img0 (server).dat"}, {"vm3.ima/x", "vm3.ima (server)/x"},
    };
    LentFolder lent(Tree{{"a", "1"}});
    Tree after{{"a", "1"}};
    std::string script = "mmd v:vm3.ima;";
    for (const auto& [name, beside] : names) {
        script += " put " + std::string(name) + " " + std::string(name).substr(0, 3) + ";";
        after[beside] = std::string(name).substr(0, 3);
    }
    lent.server.Run(script);

    EXPECT_EQ(lent.Unmount(), kFolderDone);
    EXPECT_EQ(lent.DiffersFrom(after), "");
    EXPECT_TRUE(lent.Logged("not given the name of a work file"));
}

// The user may keep the volume of a lend by copying its image file, even into the folder.
TEST(Leftovers, ACopyOfAnImageFileIsTheUsersOwn)
{
    LentFolder lent(Tree{{"a", "1"}});
    lent.Client("cp ../work/vm0.ima vm0.ima");
    const Tree copied = TreeOf(lent.folder);
    EXPECT_EQ(lent.Unmount(), kFolderDone);

    std::filesystem::current_path(lent.folder);
    ASSERT_EQ(lent.Mount(), kFolderDone);
    EXPECT_EQ(lent.server.Sees(), copied);
    EXPECT_EQ(lent.Unmount(), kFolderDone);
    EXPECT_EQ(lent.DiffersFrom(copied), "");
    EXPECT_FALSE(lent.Logged("did not end"));
}

} // namespace
