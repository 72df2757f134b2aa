// Turns commands and scripts into lines for the shell.
#include "tests/support/Shell.h"

#include "tests/support/Testing.h"

std::string Quoted(const std::string& word)
{
    std::string quoted = "'";
    for (const char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

Outcome RunProgram(const std::vector<std::string>& command)
{
    // The file-system checkers live where an ordinary user's path does not lead.
    std::string line = "PATH=$PATH:/usr/sbin exec";
    for (const std::string& word : command)
        line += " " + Quoted(word);
    return RunShellLine(line + " </dev/null 2>&1");
}

Outcome RunScript(const std::filesystem::path& folder, const std::string& script)
{
    return RunProgram({"env", "-C", UnixPathOf(folder), "LC_ALL=C.UTF-8", "sh", "-ec", script});
}
