// The Huffman coder. Neither direction allocates: the tree lives in a fixed store on the stack.
#include "Telmir/Common/Huffman.h"

#include <algorithm>
#include <array>
#include <utility>

namespace {

constexpr size_t kSymbols = 256;
constexpr size_t kMaxNodes = 2 * kSymbols - 1;
constexpr unsigned kSymbolBits = 8;
constexpr int16_t kInner = -1;

struct Node {
    int16_t symbol = kInner;
    std::array<uint16_t, 2> child = {};

    bool isLeaf() const { return symbol != kInner; }
};

struct Tree {
    std::array<Node, kMaxNodes> nodes;
    uint16_t count = 0;
    uint16_t root = 0;
};

class BitReader {
public:
    explicit BitReader(std::span<const uint8_t> in) : mIn(in) {}

    // The next 1 to 32 bits, with zeros for those beyond the end.
    uint32_t peek(unsigned bits)
    {
        if (mCount < bits)
            refill();
        return static_cast<uint32_t>(mWindow >> (64 - bits));
    }

    // Consumes bits that peek() has shown; false if they were never received.
    bool skip(unsigned bits)
    {
        if (mCount < bits)
            return false;
        mWindow <<= bits;
        mCount -= bits;
        return true;
    }

    bool read(unsigned bits, uint32_t& value)
    {
        value = peek(bits);
        return skip(bits);
    }

private:
    void refill()
    {
        for (; mCount <= 56 && mNext < mIn.size(); mCount += 8)
            mWindow |= uint64_t{mIn[mNext++]} << (56 - mCount);
    }

    std::span<const uint8_t> mIn;
    size_t mNext = 0;
    uint64_t mWindow = 0;
    unsigned mCount = 0;
};

// Reads a subtree into the next free nodes. The size of the store also bounds the recursion.
bool ReadSubtree(BitReader& bits, Tree& tree)
{
    uint32_t isLeaf = 0;
    if (tree.count == kMaxNodes || !bits.read(1, isLeaf))
        return false;
    Node& node = tree.nodes[tree.count++];
    if (isLeaf) {
        uint32_t symbol = 0;
        const bool received = bits.read(kSymbolBits, symbol);
        node.symbol = static_cast<int16_t>(symbol);
        return received;
    }
    for (uint16_t& child : node.child) {
        child = tree.count;
        if (!ReadSubtree(bits, tree))
            return false;
    }
    return true;
}

// Where the next kLookAhead bits lead from the root, so that most codes take one look-up.
constexpr unsigned kLookAhead = 10;

struct Shortcut {
    uint16_t node;
    uint16_t bits;
};

void FillShortcuts(const Tree& tree, Shortcut reached, std::span<Shortcut> entries)
{
    const Node& node = tree.nodes[reached.node];
    if (node.isLeaf() || entries.size() == 1)
        return std::fill(entries.begin(), entries.end(), reached);
    const auto deeper = static_cast<uint16_t>(reached.bits + 1);
    FillShortcuts(tree, {node.child[0], deeper}, entries.first(entries.size() / 2));
    FillShortcuts(tree, {node.child[1], deeper}, entries.last(entries.size() / 2));
}

size_t ReadSymbols(BitReader bits, const Tree& tree, std::span<uint8_t> out)
{
    std::array<Shortcut, size_t{1} << kLookAhead> shortcuts;
    FillShortcuts(tree, {tree.root, 0}, shortcuts);
    for (size_t done = 0; done < out.size(); ++done) {
        const Shortcut shortcut = shortcuts[bits.peek(kLookAhead)];
        if (!bits.skip(shortcut.bits))
            return done;
        const Node* node = &tree.nodes[shortcut.node];
        for (uint32_t bit = 0; !node->isLeaf(); node = &tree.nodes[node->child[bit]])
            if (!bits.read(1, bit))
                return done;
        out[done] = static_cast<uint8_t>(node->symbol);
    }
    return out.size();
}

// A code longer than 64 bits would take terabytes of input.
struct Code {
    uint64_t value = 0;
    unsigned bits = 0;
};

class BitWriter {
public:
    explicit BitWriter(std::span<uint8_t> out) : mOut(out) {}

    void write(Code code)
    {
        while (code.bits > 0) {
            const unsigned taken = std::min(code.bits, 8 - mUsed);
            code.bits -= taken;
            mByte = mByte << taken | (static_cast<unsigned>(code.value >> code.bits) & ((1u << taken) - 1));
            mUsed += taken;
            if (mUsed == 8)
                emit();
        }
    }

    // Pads the last byte with zeros and returns the size of the stream, or 0 if it did not fit.
    size_t finish()
    {
        write({0, (8 - mUsed) % 8});
        return mSize <= mOut.size() ? mSize : 0;
    }

private:
    void emit()
    {
        if (mSize < mOut.size())
            mOut[mSize] = static_cast<uint8_t>(mByte);
        ++mSize;
        mByte = mUsed = 0;
    }

    std::span<uint8_t> mOut;
    size_t mSize = 0;
    unsigned mByte = 0;
    unsigned mUsed = 0;
};

// Joins the two lightest subtrees until one is left. `in` must not be empty.
Tree BuildTree(std::span<const uint8_t> in)
{
    std::array<size_t, kSymbols> counts = {};
    for (const uint8_t byte : in)
        ++counts[byte];

    Tree tree;
    std::array<size_t, kMaxNodes> weights = {}; // 0 for a node that is unused or has a parent.
    const auto add = [&](Node node, size_t weight) {
        weights[tree.count] = weight;
        tree.root = tree.count;
        tree.nodes[tree.count++] = node;
    };
    const auto takeLightest = [&](size_t& total) {
        uint16_t lightest = 0;
        for (uint16_t node = 0; node < tree.count; ++node)
            if (weights[node] != 0 && (weights[lightest] == 0 || weights[node] < weights[lightest]))
                lightest = node;
        total += std::exchange(weights[lightest], 0);
        return lightest;
    };

    for (size_t symbol = 0; symbol < kSymbols; ++symbol)
        if (counts[symbol] != 0)
            add({static_cast<int16_t>(symbol)}, counts[symbol]);
    for (size_t subtrees = tree.count; subtrees > 1; --subtrees) {
        size_t weight = 0;
        const Node parent{kInner, {takeLightest(weight), takeLightest(weight)}};
        add(parent, weight);
    }
    return tree;
}

// Writes the subtree that `path` leads to and notes the code of each of its symbols.
void WriteSubtree(const Tree& tree, uint16_t index, Code path, BitWriter& bits,
                  std::array<Code, kSymbols>& codes)
{
    const Node& node = tree.nodes[index];
    bits.write({node.isLeaf() ? 1u : 0u, 1});
    if (node.isLeaf()) {
        const auto symbol = static_cast<uint8_t>(node.symbol);
        bits.write({symbol, kSymbolBits});
        codes[symbol] = path;
        return;
    }
    for (unsigned bit = 0; bit < 2; ++bit)
        WriteSubtree(tree, node.child[bit], {path.value << 1 | bit, path.bits + 1}, bits, codes);
}

} // namespace

size_t Huffman_Uncompress(std::span<const uint8_t> in, std::span<uint8_t> out)
{
    BitReader bits(in);
    Tree tree;
    if (!ReadSubtree(bits, tree))
        return 0;
    if (const Node& root = tree.nodes[tree.root]; root.isLeaf()) {
        std::fill(out.begin(), out.end(), static_cast<uint8_t>(root.symbol));
        return out.size();
    }
    return ReadSymbols(bits, tree, out);
}

size_t Huffman_Compress(std::span<const uint8_t> in, std::span<uint8_t> out)
{
    if (in.empty())
        return 0;
    const Tree tree = BuildTree(in);
    BitWriter bits(out);
    std::array<Code, kSymbols> codes;
    WriteSubtree(tree, tree.root, {}, bits, codes);
    for (const uint8_t byte : in)
        bits.write(codes[byte]);
    return bits.finish();
}
