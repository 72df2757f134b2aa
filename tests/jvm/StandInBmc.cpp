// Both stand-in services as one program, for the hosts that run in a real JVM (see
// examples/demo/StandIn.java). Its usage, below, is what --help prints.
#include "tests/jvm/RoughRelay.h"
#include "tests/support/AstEncoder.h"
#include "tests/support/KvmBmc.h"
#include "tests/support/MediaBmc.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using std::chrono::milliseconds;

constexpr char kUsage[] = R"(Usage: StandInBmc WIDTH HEIGHT SEED LONGEST_STALL_MS

A stand-in BMC on 127.0.0.1, for trying a host. It prints three ports, chosen by the system, on one line:
the console (KVM) service, the virtual-media service and the control port. It runs until it is stopped
(Ctrl-C, kill), or until its standard input ends when that is a pipe, as when the program that started it
ends.

  WIDTH HEIGHT       the managed server's screen, which the console sends as AST video, with a cursor
  SEED               0 for a network that behaves; any other number splits, stalls and cuts every
                     connection at random, from that seed
  LONGEST_STALL_MS   the longest stall of such a network

The console accepts the user "operator" with the password "open sesame" and the one-time token
"one-time-token", and refuses any other login with code 1, keeping the connection open for another. It
takes the level (0 to 11) and the mode (444 or 422) of the screen settings, and answers the request for
the mouse information with the mouse mode last set (1 at first) and the power status: 1, or 0 after a
power off. The virtual media serves four devices and takes
any credentials. Both speak plain TCP: to try TLS, put a TLS front before each port, such as
tests/jvm/TlsFront.java.

Through the control port a host plays the managed server: it waits for a mount, sends SCSI commands to a
device, and reads the screen and the last key and pointer messages (examples/demo/StandIn.java speaks it).
)";

constexpr std::chrono::hours kForever{24};
constexpr std::uint8_t kAesKeyboard = 2;

// An arrow of 12 x 19 pixels in the 16-bit mask form, at the middle of the screen.
Bytes CursorShapeAt(int width, int height)
{
    constexpr std::uint32_t kMaskForm = 0, kSide = 12, kLength = 19;
    constexpr std::uint16_t kClear = 0x8000, kWhite = 0x0FFF;
    Bytes shape;
    for (std::uint32_t y = 0; y < kLength; ++y)
        for (std::uint32_t x = 0; x < kSide; ++x)
            shape += Le16(x <= y ? kWhite : kClear);
    return KvmCursorShape(
        {static_cast<std::uint32_t>(width / 2), static_cast<std::uint32_t>(height / 2), kSide, kLength},
        kMaskForm, shape);
}

// The client messages that the console answers or takes, besides requests and keys.
constexpr std::uint8_t kKvmPower = 26;
constexpr std::uint8_t kKvmScreenSettings = 50;
constexpr std::uint8_t kKvmMouseMode = 54;

// The power status and the mouse mode that the console reports, in its own values.
constexpr std::uint8_t kPowerOff = 0, kPowerOn = 1;
constexpr std::uint8_t kFirstMouseMode = 1;
constexpr std::uint8_t kPlainPointer = 0;

// What the settings message may choose: the luminance tables 0 to 11, and the video modes of AST.
constexpr int kMostLevel = 11;

// The console: it shows a cursor, answers every request with the whole screen in the level and mode last
// asked for, reports the mouse mode and the power status when asked, and keeps the latest key message. A
// refused login leaves the connection open for another.
class ConsoleService {
public:
    ConsoleService(int width, int height)
        : mPicture(DesktopPicture(width, height)), mCursor(CursorShapeAt(width, height))
    {
        encode();
    }

    void serve(std::unique_ptr<Peer> peer)
    {
        KvmSession session(std::move(peer), {});
        session.handshake();
        while (!session.login()) {
        }
        session.send(KvmKeyboardInfo(kAesKeyboard, 0, mKeyboardKey));
        session.send(mCursor);
        for (;;)
            if (const Bytes answer = take(session.nextMessage(kForever)); !answer.empty())
                session.send(answer);
    }

    Bytes screen() const
    {
        Bytes bytes;
        for (const Colour& pixel : mPicture.pixels)
            bytes.insert(bytes.end(), {pixel.red, pixel.green, pixel.blue});
        return bytes;
    }

    Bytes nextKey() { return mKeyboardKey + nextOf(mKeyMessage); }

    // Pointer messages come plain, since the mouse information announces no cipher for them.
    Bytes nextPointer() { return nextOf(mPointerMessage); }

private:
    // The message kept in `latest` that nobody took yet, or the next one; empty when none comes in time.
    Bytes nextOf(Bytes& latest)
    {
        Bytes message;
        WaitUntil([&] {
            const std::lock_guard lock(mMutex);
            message.swap(latest);
            return !message.empty();
        });
        return message;
    }

    // Takes one client message, and gives what it is answered with.
    Bytes take(const Bytes& message)
    {
        const std::lock_guard lock(mMutex);
        switch (message[0]) {
        case kKvmUpdateRequest:
            return mUpdate;
        case kKvmMouseInfoRequest:
            return KvmMouseInfo(kPlainPointer, mMouseMode, mPowerStatus);
        case kKvmKey:
            mKeyMessage = message;
            break;
        case kKvmPointer:
            mPointerMessage = message;
            break;
        case kKvmScreenSettings:
            changeVideo(BigEndianAt(message, 1, 2), BigEndianAt(message, 3, 2));
            break;
        case kKvmMouseMode:
            mMouseMode = message[2];
            break;
        case kKvmPower:
            mPowerStatus = message[1] == 0 || message[1] == 3 ? kPowerOff : kPowerOn;
            break;
        }
        return {};
    }

    // A level or a mode that AST video does not have leaves that setting as it was.
    void changeVideo(std::uint32_t level, std::uint32_t mode)
    {
        if (level <= kMostLevel)
            mVideo.lumaSelector = static_cast<std::uint8_t>(level);
        if (mode == kAst444 || mode == kAst420)
            mVideo.mode = static_cast<std::uint16_t>(mode);
        encode();
    }

    void encode()
    {
        mUpdate =
            KvmFrameUpdate({mPicture.width, mPicture.height, kAstDecoderId}, EncodeAst(mPicture, mVideo));
    }

    const Picture mPicture;
    const Bytes mCursor;
    const Bytes mKeyboardKey = RandomBytes(16, 1);
    std::mutex mMutex; // guards all below
    AstHeader mVideo;
    Bytes mUpdate;
    Bytes mKeyMessage;
    Bytes mPointerMessage;
    std::uint8_t mMouseMode = kFirstMouseMode;
    std::uint8_t mPowerStatus = kPowerOn;
};

// A control request is five big-endian words (kind, device, a number, and the two lengths), a command block
// and OUT data. Its answer is an outcome byte, a length and that many bytes.
struct Request {
    enum Kind { AwaitMount, Command, ReadAndDrop, Screen, NextKey, NextPointer };

    std::uint32_t kind;
    int device;
    std::uint32_t number;
    Bytes command;
    Bytes data;
};

enum class Outcome : std::uint8_t { Done, Refused, Broken };

Request ReceiveRequest(Peer& peer)
{
    const Bytes head = peer.receive(5 * 4, kForever);
    const auto word = [&](int index) { return BigEndianAt(head, index * 4, 4); };
    return {word(0), static_cast<int>(word(1)), word(2), peer.receive(word(3)), peer.receive(word(4))};
}

Bytes DataOf(ScsiResult result)
{
    if (!result.passed())
        throw PeerClosed("the command failed with sense " + std::to_string(result.sense));
    return std::move(result.data);
}

// Reads the first `bytes` of the device's medium, in its own blocks (2048 bytes on a disc, 512 on a disk), in
// commands of 64 KiB at most, and keeps nothing.
void ReadAndDrop(MediaBmc& media, int device, std::uint32_t bytes)
{
    constexpr std::uint8_t kReadCapacity10 = 0x25;
    constexpr std::uint32_t kCapacityLength = 8, kMostPerCommand = 64 * 1024;
    const Bytes capacity = DataOf(media.In(device, BlockCommand(kReadCapacity10, 0, 0), kCapacityLength));
    const std::uint32_t blockLength = BigEndianAt(capacity, 4, 4);
    if (blockLength == 0 || blockLength > kMostPerCommand)
        throw std::runtime_error("the device has blocks of " + std::to_string(blockLength) + " bytes");
    const std::uint32_t blocks = bytes / blockLength + (bytes % blockLength != 0);
    const std::uint32_t perCommand = kMostPerCommand / blockLength;
    for (std::uint32_t block = 0; block < blocks; block += perCommand)
        DataOf(media.Read(device, block, std::min(perCommand, blocks - block), blockLength));
}

Bytes Perform(const Request& request, ConsoleService& console, MediaBmc& media)
{
    const int device = request.device;
    switch (request.kind) {
    case Request::AwaitMount:
        if (!WaitUntil([&] { return media.IsMounted(device); }, milliseconds(request.number)))
            throw PeerClosed("nothing is mounted");
        return {};
    case Request::Command:
        return DataOf(request.data.empty() ? media.In(device, request.command, request.number)
                                           : media.Out(device, request.command, request.data));
    case Request::ReadAndDrop:
        ReadAndDrop(media, device, request.number);
        return {};
    case Request::Screen:
        return console.screen();
    case Request::NextKey:
        return console.nextKey();
    case Request::NextPointer:
        return console.nextPointer();
    default:
        throw std::invalid_argument("an unknown control request");
    }
}

void ServeControl(Peer& peer, ConsoleService& console, MediaBmc& media)
{
    const auto packet = [](Outcome outcome, const Bytes& body) {
        return Bytes{static_cast<std::uint8_t>(outcome)} + Be32(body.size()) + body;
    };
    for (;;) {
        const Request request = ReceiveRequest(peer);
        try {
            peer.send(packet(Outcome::Done, Perform(request, console, media)));
        } catch (const PeerClosed& reason) {
            peer.send(packet(Outcome::Refused, Ascii(reason.what())));
        } catch (const std::exception& reason) {
            peer.send(packet(Outcome::Broken, Ascii(reason.what())));
        }
    }
}

// Serves each connection to a new port on a thread of its own, for the life of the process. A client that
// breaks the protocol ends the process.
int StartService(const std::function<void(std::unique_ptr<Peer>)>& serve)
{
    const auto serveToItsEnd = [serve](std::unique_ptr<Peer> peer) {
        try {
            serve(std::move(peer));
        } catch (const PeerClosed&) {
            // Either side may end a connection at any time.
        }
    };
    const auto listener = std::make_shared<Listener>();
    std::thread([=] {
        for (;;)
            if (std::unique_ptr<Peer> peer = listener->accept())
                std::thread(serveToItsEnd, std::move(peer)).detach();
    }).detach();
    return listener->port();
}

int StartRoughRelay(int port, std::uint32_t seed, milliseconds longestStall)
{
    const auto nextSeed = std::make_shared<std::atomic<std::uint32_t>>(seed);
    return StartService([=](std::unique_ptr<Peer> client) {
        if (const auto service = Peer::Connect("127.0.0.1", port))
            RelayRoughly(*client, *service, (*nextSeed)++, longestStall);
    });
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kUsage, stdout);
        return EXIT_SUCCESS;
    }
    if (argc != 5) {
        std::fputs(kUsage, stderr);
        return EXIT_FAILURE;
    }
    ConsoleService console(std::stoi(argv[1]), std::stoi(argv[2]));
    MediaBmc media;

    int consolePort = StartService([&](std::unique_ptr<Peer> peer) { console.serve(std::move(peer)); });
    int mediaPort = media.port();
    const int controlPort =
        StartService([&](std::unique_ptr<Peer> peer) { ServeControl(*peer, console, media); });
    if (const std::uint32_t seed = std::stoi(argv[3])) {
        const milliseconds longestStall(std::stoi(argv[4]));
        consolePort = StartRoughRelay(consolePort, seed << 16, longestStall);
        mediaPort = StartRoughRelay(mediaPort, ~seed << 16, longestStall);
    }
    std::printf("%d %d %d\n", consolePort, mediaPort, controlPort);
    std::fflush(stdout);

    // A pipe ends when the program at its other end does, and with it the stand-in. Any other input, such
    // as a terminal or /dev/null, does not stop it.
    struct stat input {};
    if (fstat(STDIN_FILENO, &input) == 0 && S_ISFIFO(input.st_mode)) {
        while (std::getchar() != EOF) {
        }
        std::_Exit(EXIT_SUCCESS);
    }
    for (;;)
        pause();
}
