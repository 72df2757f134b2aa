// What Library asks of the system. Each platform defines these, and the two functions of Library.h that come
// before the class, in its own Library.cpp.
#pragma once

#include "tests/support/Library.h"

// Null on failure, with the reason for LastLoadError.
void* LoadSharedLibrary(const std::string& stem);
void* OwnProgramHandle();
void UnloadSharedLibrary(void* handle);
void* FindSymbol(void* handle, const char* name);
std::string LastLoadError();
