// A model of the device connection for the fuzzers: what each packet of a stream asks of the client, and
// whether the client answered each exactly, in order, and nothing besides.
#pragma once

#include "tests/support/MediaBmc.h"

#include <functional>
#include <optional>
#include <vector>

// What a packet asks of the client.
struct Demand {
    enum { SetEndpoints, KeepAlive, Command } kind;
    Bytes wrapper;
    Bytes outData;

    std::uint64_t transferLength() const { return LittleEndianAt(wrapper, 8, 4); }
    bool dataIn() const { return wrapper[12] & 0x80; }

    // The command block, zero beyond its length.
    Bytes block() const;
};

// Reads the stream up to its end, an unplug or a refusal. The last command gets OUT data that it lacks, up
// to somewhat more than the library's buffers hold.
std::vector<Demand> DemandsOf(Bytes& stream);

// Checks the answers on the wire, and hands each command with its IN data and whether it passed to `check`.
using CommandCheck = std::function<void(const Demand& command, const Bytes& data, bool passed)>;
void CheckAnswers(const std::vector<Demand>& demands, const Bytes& sent, const CommandCheck& check);

// A command with IN data, and one with OUT data of which `given` bytes are sent.
Bytes In(const char* command, std::uint32_t length);
Bytes Out(const char* command, std::uint32_t length, std::size_t given);

// The packet that accepts a mount.
Bytes MountAccepted();
