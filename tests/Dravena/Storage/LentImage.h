// What the tests of image files share: a running library with its BMC, and tables of commands to play.
#pragma once

#include "tests/support/DravenaHost.h"

#include <gmock/gmock.h>

#include <fstream>

constexpr SenseCode kNoMedium = 0x023A00, kWriteError = 0x030C00, kReadError = 0x031100,
                    kInvalidCommand = 0x052000, kOutOfRange = 0x052100, kInvalidField = 0x052400,
                    kWriteProtected = 0x072700;

constexpr int kGuiFree = 0x1D, kGuiFile = 0x7D, kGuiInUse = 0x0A;

constexpr const char* kIso = "ISO File";
constexpr const char* kReadOnlyImage = "IMA/IMG Read-Only";
constexpr const char* kWritableImage = "IMA/IMG File";
constexpr const char* kUpload = "Upload IMA";
constexpr const char* kWebIso = "Web ISO";

// A command with IN data or none, and how it must end.
struct Exchange {
    const char* what;
    Bytes command;
    std::uint32_t transferLength;
    Bytes answer;
    SenseCode sense = 0;
};

class LentImage : public testing::Test {
protected:
    void SetUp() override { host.Start(bmc); }

    std::filesystem::path Image(std::string_view name, const Bytes& content)
    {
        WriteWholeFile(folder / name, content);
        return folder / name;
    }

    // Writes into a file, leaving a hole before bytes that lie beyond its end.
    static void Patch(const std::filesystem::path& path, std::uint64_t offset, const Bytes& bytes)
    {
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(offset));
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(file.flush());
    }

    // Status and sense in one, so that neither can be wrong unnoticed.
    static SenseCode Outcome(const ScsiResult& result)
    {
        EXPECT_EQ(result.passed(), result.sense == 0);
        return result.sense;
    }

    void Play(const std::vector<Exchange>& exchanges, int device = 0)
    {
        for (const Exchange& exchange : exchanges) {
            SCOPED_TRACE(exchange.what);
            const ScsiResult result = exchange.transferLength == 0
                                          ? bmc.Out(device, exchange.command)
                                          : bmc.In(device, exchange.command, exchange.transferLength);
            EXPECT_EQ(Outcome(result), exchange.sense);
            EXPECT_EQ(result.data, exchange.answer);
        }
    }

    TempFolder folder;
    MediaBmc bmc;
    DravenaHost host;
};
