// The model of the device connection that the fuzzers share.
#include "tests/Dravena/Fuzz/DeviceWire.h"

#include "tests/Dravena/Fuzz/ScriptedHost.h"

#include <utility>

namespace {

constexpr std::size_t kHeader = 8, kWrapper = 31, kMountStatusBody = 9;
// Caps the padding in TakeCommand, so that a transfer length of up to 4 GiB in the fuzzed wrapper
// cannot make the model allocate that much.
constexpr std::size_t kLongestFilledIn = 250'000;

// Refers to the bytes without copying them and keeps its place as an index, so it stays valid when
// TakeCommand lengthens the stream under it.
class Cursor {
public:
    explicit Cursor(const Bytes& bytes) : mBytes(bytes) {}

    std::size_t left() const { return mBytes.size() - mAt; }

    Bytes take(std::size_t size)
    {
        Promise(size <= left(), "every packet is answered in full");
        return Slice(mBytes, std::exchange(mAt, mAt + size), size);
    }

private:
    const Bytes& mBytes;
    std::size_t mAt = 0;
};

// Null when the stream ends inside the command.
std::optional<Demand> TakeCommand(Cursor& in, Bytes& stream)
{
    if (in.left() < kWrapper)
        return std::nullopt;
    Demand command{Demand::Command, in.take(kWrapper)};
    const std::uint64_t length = command.transferLength();
    if (command.dataIn() || length == 0)
        return command;
    // The stream size minus what is left is the place reached, so the padded stream ends exactly
    // with this OUT packet. With the wrapper ending at byte 56 and a length of 512, it grows to 56
    // + 8 + 512 = 576 bytes. Bytes already there are kept.
    if (in.left() < kHeader + length && length <= kLongestFilledIn)
        stream.resize(stream.size() - in.left() + kHeader + length, 0xA5);
    // Still short only when the length is above kLongestFilledIn; the command then demands no
    // answer.
    if (in.left() < kHeader + length)
        return std::nullopt;
    in.take(kHeader);
    command.outData = in.take(length);
    return command;
}

void CheckCommand(const Demand& command, Cursor& answers, const CommandCheck& check)
{
    Bytes data;
    // The IN packet comes before the status and is expected even when it carries no data.
    if (command.dataIn())
        data = answers.take(LittleEndianAt(answers.take(kHeader), 4, 4));
    const Bytes status = answers.take(kHeader + 13);
    const std::uint64_t residue = LittleEndianAt(status, 16, 4), asked = command.transferLength();
    // Bytes 3 to 15 of the packet: the low type byte, the length 13, the signature, and the tag
    // copied from the wrapper.
    Promise(Slice(status, 3, 13) == Hex("ff 0d000000") + Ascii("USBS") + Slice(command.wrapper, 4, 4),
            "a command gets its own status wrapper");
    // An IN command that asked for 2048 bytes and got 512 must report 1536. For OUT the wire does
    // not show how much was taken, so the residue is only bounded.
    Promise(command.dataIn() ? data.size() + residue == asked : residue <= asked,
            "the residue is what was not moved");
    check(command, data, status.back() == 0);
}

} // namespace

Bytes Demand::block() const
{
    // The limit of 16 keeps the slice within the wrapper, as 15 + 16 = 31.
    Bytes block = Slice(wrapper, 15, std::min<std::size_t>(wrapper[14], 16));
    block.resize(16);
    return block;
}

// May lengthen the stream, so it has to run before the host plays it.
std::vector<Demand> DemandsOf(Bytes& stream)
{
    std::vector<Demand> demands;
    for (Cursor in(stream); in.left() >= kHeader;) {
        const Bytes header = in.take(kHeader);
        const std::uint32_t type = BigEndianAt(header, 0, 4);
        if (type == 6) {
            break;
        } else if (type == 4) {
            demands.push_back({Demand::KeepAlive});
        } else if (type == 2) {
            // The bridge drops what a read has collected when the connection ends inside it.
            const int status = in.left() < kMountStatusBody ? 1 : in.take(kMountStatusBody)[0];
            // Status 0 and those above 6 accept; a body cut short counts as 1, a refusal.
            if (status >= 1 && status <= 6)
                break;
            demands.push_back({Demand::SetEndpoints});
        } else if (LittleEndianAt(header, 4, 4) == kWrapper) {
            const std::optional<Demand> command = TakeCommand(in, stream);
            if (!command)
                break;
            demands.push_back(*command);
        }
    }
    return demands;
}

void CheckAnswers(const std::vector<Demand>& demands, const Bytes& sent, const CommandCheck& check)
{
    Cursor answers(sent);
    for (const Demand& demand : demands) {
        if (demand.kind == Demand::Command)
            CheckCommand(demand, answers, check);
        else if (demand.kind == Demand::KeepAlive)
            Promise(answers.take(12) == Hex("00000003 04000000 ffffffff"), "a keep-alive is answered");
        else
            Promise(answers.take(16)[3] == 7, "an accepted mount sets the endpoints");
    }
    Promise(answers.left() == 0, "nothing is sent unasked");
}

Bytes In(const char* command, std::uint32_t length)
{
    return BulkPdu(CommandWrapper(7, Hex(command), length, true));
}

Bytes Out(const char* command, std::uint32_t length, std::size_t given)
{
    return BulkPdu(CommandWrapper(8, Hex(command), length, false)) +
           (given ? BulkPdu(RandomBytes(given, 3)) : Bytes());
}

Bytes MountAccepted()
{
    return Hex("00000002 09000000") + Bytes(kMountStatusBody);
}
