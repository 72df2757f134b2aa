// Loading a library, and finding what it exports.
#include "tests/support/SharedLibraryCalls.h"

#include <map>
#include <stdexcept>

int CountOf(const DescriptorKinds& kinds)
{
    int count = 0;
    for (const auto& [kind, number] : kinds)
        count += number;
    return count;
}

int OpenDescriptorCount()
{
    return CountOf(OpenDescriptorKinds());
}

Library::Library(const std::string& name)
{
    static std::map<std::string, void*> loaded;
    if (loaded[name])
        UnloadSharedLibrary(loaded[name]);
    mHandle = loaded[name] = LoadSharedLibrary(name + std::to_string(sizeof(void*) * 8));
    if (!mHandle)
        throw std::runtime_error("cannot load " + name + ": " + LastLoadError());
}

Library Library::ThisProgram()
{
    Library program;
    program.mHandle = OwnProgramHandle();
    return program;
}

void* Library::symbol(const std::string& name) const
{
    void* address = FindSymbol(mHandle, name.c_str());
    if (!address)
        throw std::runtime_error("not exported: " + name);
    return address;
}
