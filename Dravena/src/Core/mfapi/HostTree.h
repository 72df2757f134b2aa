// Finds places on the host from a tree of names. A tree is a sequence of nodes with a `Name` and the
// index of their `Parent`; node 0 is the lent folder. Trees are flat so that no depth of folders can
// exhaust the stack of a Java thread.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "Core/mfapi/HostFiles.h"

constexpr size_t kRootNode = 0;

// For a loop over a sequence from its end, which in a tree meets every node before its parent.
template <typename Sequence>
class Backwards {
public:
    explicit Backwards(Sequence& sequence) : mSequence(sequence) {}
    auto begin() const { return mSequence.rbegin(); }
    auto end() const { return mSequence.rend(); }

private:
    Sequence& mSequence;
};

// Opens folders one name at a time from the root, so that no path is too long and no link is
// followed. It keeps the last one, which must not be renamed before another has been asked for.
class FolderFinder {
public:
    FolderFinder() = default;
    explicit FolderFinder(const HostFolder& root) : mRoot(root), mLast(root) {}

    template <typename Node>
    HostOutcome<HostFolder> Open(const std::deque<Node>& tree, size_t folder)
    {
        std::vector<size_t> way;
        size_t start = folder;
        for (; start != kRootNode && start != mLastNode; start = tree[start].Parent)
            way.push_back(start);

        HostOutcome<HostFolder> found{HostResult::Done, start == kRootNode ? mRoot : mLast};
        for (const size_t node : Backwards(way)) {
            found = found.value.OpenFolder(tree[node].Name);
            if (!found.done())
                return found;
        }
        mLast = found.value;
        mLastNode = folder;
        return found;
    }

private:
    HostFolder mRoot;
    HostFolder mLast;
    size_t mLastNode = kRootNode;
};

// The path of a name within a folder of the tree, for the log.
template <typename Node>
std::string HostPathOf(const std::deque<Node>& tree, size_t folder, const std::string& name,
                       HostName Node::*nameOfNode = &Node::Name)
{
    std::vector<size_t> way{folder};
    while (way.back() != kRootNode)
        way.push_back(tree[way.back()].Parent);

    std::string path;
    for (const size_t node : Backwards(way))
        path += TextOf(tree[node].*nameOfNode) + kHostSeparator;
    return path + name;
}

inline HostName HostText(std::string_view ascii)
{
    return {ascii.begin(), ascii.end()};
}
