// The shell, for a Linux program.
#include "tests/support/Shell.h"

#include <sys/wait.h>

#include <cstdio>

std::string UnixPathOf(const std::filesystem::path& path)
{
    return path;
}

Outcome RunShellLine(const std::string& line)
{
    Outcome outcome;
    FILE* pipe = popen(line.c_str(), "re");
    if (!pipe)
        return outcome;
    for (int c; (c = std::fgetc(pipe)) != EOF;)
        outcome.output += static_cast<char>(c);
    if (const int status = pclose(pipe); WIFEXITED(status))
        outcome.status = WEXITSTATUS(status);
    return outcome;
}
