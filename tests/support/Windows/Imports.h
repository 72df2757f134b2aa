// The import table of a loaded module, through which a test puts a function of its own in the place of one
// that the module takes from the system.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string_view>
#include <utility>

// The slot through which the module calls a function that it imports by name; null when it imports none.
inline ULONG_PTR* ImportSlotOf(HMODULE module, std::string_view name)
{
    const auto base = reinterpret_cast<char*>(module);
    const auto headers =
        reinterpret_cast<IMAGE_NT_HEADERS*>(base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const DWORD imports = headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;
    for (auto library = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports); library->Name;
         ++library) {
        auto slot = reinterpret_cast<ULONG_PTR*>(base + library->FirstThunk);
        for (auto entry = reinterpret_cast<ULONG_PTR*>(base + library->OriginalFirstThunk); *entry;
             ++entry, ++slot)
            if (!IMAGE_SNAP_BY_ORDINAL(*entry) &&
                name == base + *entry + offsetof(IMAGE_IMPORT_BY_NAME, Name))
                return slot;
    }
    return nullptr;
}

// Puts a function into the slot, and gives back the one that was there.
template <typename Function>
Function* ReplaceImport(ULONG_PTR& slot, Function* replacement)
{
    DWORD protection = 0;
    VirtualProtect(&slot, sizeof slot, PAGE_READWRITE, &protection);
    return reinterpret_cast<Function*>(std::exchange(slot, reinterpret_cast<ULONG_PTR>(replacement)));
}
