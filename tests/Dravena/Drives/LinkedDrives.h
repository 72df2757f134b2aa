// A fixture that lends a drive on device 0 through any row of any command set, whether or not a list or a
// product variant leads there. It needs the library's objects linked into the program.
#pragma once

#include "Core/lib_VirtualStorage/State.h"
#include "tests/support/DravenaHost.h"

#include <cstdio>
#include <gmock/gmock.h>

class LinkedDrives : public testing::Test {
protected:
    static constexpr int kMounted = 13;

    LinkedDrives() { host.Start(bmc, {.supervision = false}); }

    static VM_Info& device() { return DeviceOf(0); }

    // The drives in a list that has just been scanned, each after its code.
    std::vector<std::string> ScannedDrives()
    {
        const std::vector<std::string> list = host.List(0, 0);
        std::vector<std::string> drives;
        for (size_t i = 0; i < list.size(); ++i) {
            char code[4];
            std::snprintf(code, sizeof code, "%02X ", device().CBIdxToMediaType[i].load());
            if (code[0] == '2')
                drives.push_back(code + list[i]);
        }
        return drives;
    }

    // Asks for the mount and gives the first message that is not one of progress.
    int TryLend(uint8_t code, int commandSet, const std::string& entry, int dev = 0)
    {
        DeviceOf(dev).CBIdxToMediaType[1] = code;
        DeviceOf(dev).CMDSetIdx = commandSet;
        host.Forget();
        host.VUSPlugIn(dev, {}, 1, entry);

        int outcome = 0;
        WaitUntil([&] {
            for (const int id : host.Messages(dev))
                if (outcome == 0 && (id < 40 || id > 47))
                    outcome = id;
            return outcome != 0;
        });
        if (outcome == kMounted)
            bmc.AwaitMounted(dev);
        return outcome;
    }

    void Lend(uint8_t code, int commandSet, const std::string& entry)
    {
        if (const int outcome = TryLend(code, commandSet, entry); outcome != kMounted)
            throw std::runtime_error(entry + " was not lent: message " + std::to_string(outcome));
    }

    void TakeBack()
    {
        device().BulkOutDataWaitCut = kNoRecentWrite;
        host.Unmount(0);
        bmc.AwaitClosed(0);
    }

    ScsiResult In(const char* command, uint32_t length) { return bmc.In(0, Hex(command), length); }
    ScsiResult Inquiry(uint8_t allocation = 36) { return bmc.In(0, {0x12, 0, 0, 0, allocation, 0}, 96); }
    ScsiResult ReadCapacity() { return In("25 00 00000000 00 0000 00", 8); }
    ScsiResult TestUnitReady() { return bmc.Out(0, Bytes(6)); }

    MediaBmc bmc;
    DravenaHost host{Library::ThisProgram()};
};
