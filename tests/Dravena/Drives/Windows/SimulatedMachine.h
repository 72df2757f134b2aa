// A Windows machine in memory, behind the drive back ends' system calls. It checks every structure that it is
// handed.
#pragma once

#include "Platform/Windows/DriveCalls.h"
#include "tests/Dravena/Drives/SimulatedDrive.h"

#include <climits>
#include <map>
#include <set>

struct SimulatedLetter {
    UINT type = DRIVE_NO_ROOT_DIR;
    int bus = 0;         // 0 when the query fails.
    std::string dosName; // Empty when there is none.
    SimulatedDrive* drive = nullptr;
    bool hasDisc = true;
    int diskCount = 1; // The disks that the volume spans.
    int disk = -1;     // The number of the disk that it lies on, where that is not the letter's own.
    int lockRefusals = 0;
    int opensAllowed = INT_MAX; // Of the volume and its disk together.
};

struct SimulatedMachine {
    std::map<char, SimulatedLetter> letters;
    // Volumes mounted in a folder or without a letter, by the name in their path "\\?\Volume{...}". Each
    // tells its disk.
    std::map<std::string, SimulatedLetter> unlettered;
    DWORD volumeSearchError = 0; // With which the list of volumes fails, when not 0.

    // What was done through handles with access rights, such as "open E:", "lock E:" and "close
    // PHYSICALDRIVE4". The disk of A: is number 0, that of B: number 1, and so on.
    std::vector<std::string> events;

    DWORD flushError = 0; // With which every flush fails, when not 0.

    // The volumes whose lock an open handle holds, by the names of the events.
    std::set<std::string> LockedVolumes() const;
};

extern SimulatedMachine machine;
