#include "tests/support/DravenaHost.h"
#include <gtest/gtest.h>
TEST(DeviceThread, ServesAnImage)
{
    for (bool tls : {false, true}) {
        TempFolder folder;
        const Bytes image = RandomBytes(512 * 400, 1);
        WriteWholeFile(folder / "a.img", image);
        MediaBmc bmc;
        DravenaHost host;
        host.Start(bmc, {.tls = tls});
        host.Mount(0, "IMA/IMG File", folder / "a.img");
        bmc.AwaitMounted(0);
        EXPECT_EQ(bmc.Read(0, 1, 128).data, Slice(image, 512, 65536));
        EXPECT_TRUE(bmc.Write(0, 1, Bytes(65536)).passed());
        EXPECT_EQ(host.Unmount(0), 1);
    }
}
