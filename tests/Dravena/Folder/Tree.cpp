// Reads, makes and compares trees of files.
#include "tests/Dravena/Folder/Tree.h"

namespace fs = std::filesystem;

namespace {

// Turns a folder on disk into a map from path to contents and back, and describes how two such
// maps differ. Reading recurses through the folder with a growing prefix, while planting and
// comparing first fill in the parent folders that a tree leaves out. The sandbox plants its tree
// and makes its work folder the process's current directory until it is destroyed.
void Collect(const fs::path& folder, const std::string& prefix, Tree& tree)
{
    for (const fs::directory_entry& item : fs::directory_iterator(folder)) {
        const std::string path = prefix + Utf8Of(item.path().filename());
        // Links come first, as is_directory() follows them and would descend into the target.
        if (item.is_symlink()) {
            tree[path] = "-> " + Utf8Of(fs::read_symlink(item));
        } else if (item.is_directory()) {
            tree[path + '/'];
            Collect(item, path + '/', tree);
        } else {
            const Bytes bytes = item.is_regular_file() ? ReadWholeFile(item) : Bytes();
            tree[path].assign(bytes.begin(), bytes.end());
        }
    }
}

Tree WithParents(Tree tree)
{
    // Walks a copy, since the body inserts into the tree. "a/b/c" adds "a/" and "a/b/", and
    // contents already there stay.
    for (const auto& item : Tree(tree))
        for (std::size_t end = 0; (end = item.first.find('/', end)) != std::string::npos;)
            tree[item.first.substr(0, ++end)];
    return tree;
}

std::string Shown(const Tree& tree, const std::string& path)
{
    const auto found = tree.find(path);
    if (found == tree.end())
        return "nothing";
    return found->second.size() <= 60 ? '"' + found->second + '"'
                                      : std::to_string(found->second.size()) + " bytes";
}

} // namespace

Tree TreeOf(const fs::path& folder)
{
    Tree tree;
    Collect(folder, "", tree);
    return tree;
}

void Plant(const fs::path& folder, const Tree& tree)
{
    // The map's order puts "d/" before "d/x", so each parent exists before what it holds.
    for (const auto& [path, contents] : WithParents(tree)) {
        if (path.ends_with('/'))
            fs::create_directory(folder / PathOf(path));
        else
            WriteWholeFile(folder / PathOf(path), Ascii(contents));
    }
}

std::string Differences(const Tree& actual, const Tree& expected)
{
    const Tree one = WithParents(actual), other = WithParents(expected);
    Tree both = one;
    both.insert(other.begin(), other.end());

    std::string lines;
    for (const auto& [path, contents] : both)
        if (!one.contains(path) || !other.contains(path) || other.at(path) != contents)
            lines += path + ": " + Shown(one, path) + " in place of " + Shown(other, path) + '\n';
    return lines;
}

std::string RandomText(std::size_t size, std::uint32_t seed)
{
    return AsText(RandomBytes(size, seed));
}

Sandbox::Sandbox(const Tree& tree)
{
    fs::create_directory(folder);
    fs::create_directory(work);
    fs::current_path(work);
    Plant(folder, tree);
}

Sandbox::~Sandbox()
{
    // Runs before the members are destroyed, so the process has left the work folder by then.
    std::error_code ignored;
    fs::current_path(mWasCurrent, ignored);
}
