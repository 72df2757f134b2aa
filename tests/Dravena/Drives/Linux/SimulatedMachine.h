// A Linux machine in memory, behind the drive back ends' system calls. It checks every structure that it is
// handed.
#pragma once

#include "tests/Dravena/Drives/SimulatedDrive.h"

#include <map>
#include <set>

struct SimulatedMachine {
    std::map<std::string, SimulatedDrive*> nodes; // A node without a drive cannot be opened.
    std::map<std::string, std::string> files{{"/proc/self/mountinfo", ""}};
    std::map<std::string, dev_t> numbers; // Of the nodes that are not 22:0.
    std::set<std::string> claimed;        // Nodes that a file system or a driver holds: O_EXCL fails.

    std::vector<std::string> unmounts; // Those that were tried; none succeeds.
    int lastOpenFlags = 0;
    uint16_t hostStatus = 0;
    uint16_t smartArrayStatus = 0; // In place of the one that follows from the drive's ending.
    int flushError = 0;
};

extern SimulatedMachine machine;
