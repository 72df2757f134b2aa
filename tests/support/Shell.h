// Runs this machine's own tools, also from a Windows program under Wine.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

// How a program or a script ended.
struct Outcome {
    int status = -1; // Stays -1 when it never finished.
    std::string output;

    bool passed() const { return status == 0; }
    bool says(const std::string& text) const { return output.find(text) != std::string::npos; }
};

// Runs a program with these arguments; the output includes its errors.
Outcome RunProgram(const std::vector<std::string>& command);

// Runs a script in a folder, under `set -e` and in a UTF-8 locale.
Outcome RunScript(const std::filesystem::path& folder, const std::string& script);

// A word as the shell takes it, whatever it holds.
std::string Quoted(const std::string& word);

// Each platform defines these two: the path by which the tools know a file, and a line for the shell.
std::string UnixPathOf(const std::filesystem::path& path);
Outcome RunShellLine(const std::string& line);
