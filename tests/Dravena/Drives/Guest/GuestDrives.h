// The drives of the guest that plays the client: what they hold, and how a program in the guest finds them.
#pragma once

#include "tests/support/Testing.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

struct GuestDrive {
    std::uint32_t sectors; // No two drives have as many.
    bool partitioned;

    static constexpr std::uint32_t kPartitionSectors = 1024;
    static constexpr std::uint32_t kFirstPartition = 64;
    static constexpr std::uint32_t kSecondPartition = kFirstPartition + kPartitionSectors;

    Bytes Image() const
    {
        Bytes image = RandomBytes(sectors * 512, sectors);
        const auto entry = [](std::uint32_t start) {
            return Hex("00 000000 01 000000") + Le32(start) + Le32(kPartitionSectors);
        };
        if (partitioned)
            std::ranges::copy(entry(kFirstPartition) + entry(kSecondPartition) + Bytes(32) + Hex("55aa"),
                              &image[446]);
        return image;
    }

    // The kernel names drives in the order in which they answer. Outside the guest nothing is found.
    std::string Name() const
    {
        if (std::filesystem::exists(kMarker)) {
            for (const auto& drive : std::filesystem::directory_iterator("/sys/block")) {
                std::uint32_t size = 0;
                std::ifstream(drive.path() / "size") >> size;
                const std::string name = drive.path().filename();
                if (size == sectors && name != "fd0")
                    return name;
            }
        }
        throw std::runtime_error("the guest has no drive of " + std::to_string(sectors) + " sectors");
    }

    static constexpr const char* kMarker = "/client-guest";
};

constexpr GuestDrive kStick{2304, true};
constexpr GuestDrive kStickInUse{2432, true};
constexpr GuestDrive kSataDisk{2560, true};
constexpr GuestDrive kDisc{2688, false};

// The write-protected USB floppy, and the one in the floppy controller.
constexpr GuestDrive kFloppy{2880, false};

// scsi_debug: removable, with blocks of 4096 bytes and sense in descriptor format. It cannot read kBadBlock.
constexpr GuestDrive kFailingDisk{65536, false};
constexpr std::uint32_t kBadBlock = 0x1234;

// What the server writes to the stick and to the floppy controller's disk.
constexpr std::uint32_t kWrittenAt = 2200;
inline Bytes WrittenBlocks()
{
    return RandomBytes(8 * 512, 1);
}
