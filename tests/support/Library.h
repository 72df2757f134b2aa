// One of the built libraries, loaded as a JVM loads it.
#pragma once

#include <filesystem>
#include <string>

// The folder of the running program, where the build also puts the libraries.
std::filesystem::path ProgramFolder();

// How many descriptors (on Windows, handles of any kind) the process holds.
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
