// The shell of the machine under Wine. Wine starts a Linux program but gives no handle to wait for, so
// the output and the status come back in files.
#include "tests/support/Shell.h"

#include <windows.h>

#include <stdexcept>

#include "tests/support/Testing.h"

namespace {

template <typename Function>
Function* WineFunction(const char* name)
{
    const FARPROC function = GetProcAddress(GetModuleHandleW(L"kernel32"), name);
    if (!function)
        throw std::runtime_error("the tools of these tests can only be reached from Wine");
    return reinterpret_cast<Function*>(reinterpret_cast<void*>(function));
}

template <typename Unit>
std::basic_string<Unit> TakeFromHeap(Unit* text)
{
    if (!text)
        throw std::runtime_error("Wine cannot convert a path");
    const std::basic_string<Unit> copy = text;
    HeapFree(GetProcessHeap(), 0, text);
    return copy;
}

std::string TextOf(const std::filesystem::path& file)
{
    return AsText(ReadWholeFile(file));
}

} // namespace

std::string UnixPathOf(const std::filesystem::path& path)
{
    return TakeFromHeap(WineFunction<char*(const wchar_t*)>("wine_get_unix_file_name")(path.c_str()));
}

Outcome RunShellLine(const std::string& line)
{
    const TempFolder folder;
    const std::string here = UnixPathOf(folder.path());
    const auto at = [&](const char* name) { return Quoted(here + '/' + name); };
    WriteWholeFile(folder / "script",
                   Ascii("PATH=/usr/bin:/bin\n(" + line + "\n) >" + at("output") + "\necho $? >" +
                         at("next") + "\nmv " + at("next") + ' ' + at("status") + '\n'));

    const std::wstring shell =
        TakeFromHeap(WineFunction<wchar_t*(const char*)>("wine_get_dos_file_name")("/bin/sh"));
    std::wstring arguments = L"sh \"" + PathOf(here).wstring() + L"/script\"";
    STARTUPINFOW startup{sizeof startup};
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(shell.c_str(), arguments.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process) ||
        !WaitUntil([&] { return exists(folder / "status"); }, 4 * kPatience))
        return {};
    return {std::stoi(TextOf(folder / "status")), TextOf(folder / "output")};
}
