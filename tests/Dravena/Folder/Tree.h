// What a folder holds, as a value that tests can write down and compare.
#pragma once

#include <map>

#include "tests/support/Testing.h"

// Contents by path in UTF-8, with '/' between names. A folder's path ends with '/' and has no contents,
// and a link holds "-> " and its target.
using Tree = std::map<std::string, std::string>;

Tree TreeOf(const std::filesystem::path& folder);

// Adds to the folder. Parents that the tree does not list are made too.
void Plant(const std::filesystem::path& folder, const Tree& tree);

// One line for each path at which the two differ, a folder that holds something being taken for granted.
std::string Differences(const Tree& actual, const Tree& expected);

std::string RandomText(std::size_t size, std::uint32_t seed);

// A place for one test: the folder to lend, with the current directory beside it.
class Sandbox {
public:
    explicit Sandbox(const Tree& tree = {});
    ~Sandbox();

    const TempFolder all;
    const std::filesystem::path folder = all / "folder";
    const std::filesystem::path work = all / "work";

private:
    const std::filesystem::path mWasCurrent = std::filesystem::current_path();
};
