// One of the built libraries, loaded as a JVM loads it.
#pragma once

#include <filesystem>
#include <map>
#include <string>

// The folder of the running program, where the build also puts the libraries.
std::filesystem::path ProgramFolder();

// The descriptors (on Windows, the handles but those of threads) that the process holds, counted by the kind
// of object that each stands for, so that a leak says what it leaked.
using DescriptorKinds = std::map<std::string, int>;
DescriptorKinds OpenDescriptorKinds();

// How many there are of all kinds.
int CountOf(const DescriptorKinds& kinds);
int OpenDescriptorCount();

class Library {
public:
    // "Telmir" or "Dravena". A copy loaded earlier is unloaded first, so that the globals start afresh. The
    // last one stays to the end, so that a sanitizer can still name its functions.
    explicit Library(const std::string& name);

    // The running program, for a test that has a library's objects linked in.
    static Library ThisProgram();

    // Throws when the library does not export the name.
    void* symbol(const std::string& name) const;

private:
    Library() = default;

    void* mHandle = nullptr;
};
