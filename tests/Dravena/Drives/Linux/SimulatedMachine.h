// A Linux machine in memory, behind the drive back ends' system calls. It checks every structure that it is
// handed.
#pragma once

#include "tests/Dravena/Drives/SimulatedDrive.h"

#include <functional>
#include <map>
#include <set>

struct SimulatedMachine {
    std::map<std::string, SimulatedDrive*> nodes; // A node without a drive cannot be opened.
    std::map<std::string, std::string> files{{"/proc/self/mountinfo", ""}, {"/sys/block/hdc/dev", "22:0\n"}};
    std::map<std::string, dev_t> numbers;     // Of the nodes that are not 22:0.
    std::map<std::string, std::string> links; // Symbolic links to nodes, by their names.
    std::map<std::string, dev_t> fileSystems; // Of the regular files: the device that each lies on.

    // Nodes that a file system or a driver holds. A claim, whether by a mount or by an O_EXCL open, fails on
    // a node that is held, on a partition of a disk that is held whole, and on a disk of which a partition is
    // held. Partitions are named after their disk with a number.
    std::set<std::string> claimed;

    // As the kernel mounts and sets up loop devices, while the library runs. A loop device claims nothing of
    // its backing file, and a mount fails with EBUSY where a claim would.
    int Mount(const std::string& node, const std::string& point);
    void SetUpLoop(const std::string& loop, dev_t number, const std::string& backingFile);

    // Runs before each open that claims nothing, with the node; the other before every open, with the path.
    std::function<void(const std::string&)> beforeOpen;
    std::function<void(const std::string&)> beforeEachOpen;

    std::vector<std::string> unmounts; // Those that were tried; none succeeds.
    int lastOpenFlags = 0;             // Of the last open that claims nothing.
    uint16_t hostStatus = 0;
    uint16_t smartArrayStatus = 0; // In place of the one that follows from the drive's ending.
    int flushError = 0;
};

extern SimulatedMachine machine;
