// The stand-in virtual-media service. Each connection has a thread that reads all that the client sends on
// it; commands are sent by the test's thread, which then waits for that thread to queue the answer.
#include "tests/support/MediaBmc.h"

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <utility>

namespace {

// Every packet starts with its type, big-endian, and a length, little-endian.
constexpr std::size_t kHeaderSize = 8;
// ReceiveHeader reads eight bytes before anyone knows what they start, so the two HTTP requests
// are known by their first four letters, as if these were a type. The command and IN data PDUs
// share a number; the direction tells them apart.
enum PacketType : std::uint32_t {
    kPlugIn = 1,
    kMountStatus = 2,
    kKeepAliveNotification = 3,
    kKeepAliveRequest = 4,
    kUnmount = 5,
    kUnplug = 6,
    kSetEndpoints = 7,
    kStatusQuery = 8,
    kStatusReply = 9,
    kHttpPort = 10,
    kPlugOut = 13,
    kEncipheredPlugIn = 0x00800001,
    kCommandPdu = 0x22000100, // all three for endpoint 1
    kInDataPdu = 0x22000100,
    kStatusPdu = 0x220001FF,
    kHttpPost = 0x504F5354, // "POST"
    kHttpGet = 0x47455420,  // "GET "
};

// The plug-in packet.
constexpr std::size_t kUserAt = 8, kPasswordAt = 42, kCredentialSize = 34, kDeviceAt = 80, kClassAt = 81;
// This and the offsets above count from the start of the packet, header included, so 76 bytes
// remain once the header is in.
constexpr std::size_t kPlugInHeadSize = 84;
constexpr int kDescriptorCount = 8;
constexpr std::uint8_t kFolderOrUploadClass = 5;
constexpr std::uint8_t kRefusedInUse = 1, kLastRefusal = 6, kRefusedImageHeld = 0x99;

constexpr std::size_t kWebIsoPlugOutSize = 1024;
// TakePacket's bodies are held to this before any buffer is made for them, so a garbled length
// cannot demand gigabytes.
constexpr std::size_t kLongestPdu = 1 << 20;
constexpr std::chrono::hours kIdleLimit{24};

Bytes Packet(PacketType type, const Bytes& body = {})
{
    // The length leaves the header out: Packet(kUnplug) is eight bytes long and states a length of
    // 0.
    return Be32(type) + Le32(body.size()) + body;
}

void Require(bool condition, const char* fault)
{
    // On a connection's thread this ends in Serve, which prints the fault and closes the
    // connection; on the test's thread it reaches the test.
    if (!condition)
        throw std::runtime_error(std::string("the client broke the protocol: ") + fault);
}

// The next header; fewer bytes when the connection ends first.
Bytes ReceiveHeader(Peer& peer)
{
    Bytes header(kHeaderSize);
    std::size_t size = 0;
    // TCP may deliver a header in parts, say 3 bytes and then 5. The count starts at 1 to let the
    // loop begin, and a count of 0 means that the stream has ended.
    for (std::size_t count = 1; count > 0 && size < kHeaderSize; size += count)
        count = peer.receiveSome(std::span(header).subspan(size), kIdleLimit);
    header.resize(size);
    return header;
}

Bytes ReceiveBody(Peer& peer, const Bytes& header)
{
    const std::uint32_t length = LittleEndianAt(header, 4, 4);
    Require(length <= kLongestPdu, "a packet of absurd length");
    return header + peer.receive(length);
}

// RC4 over bytes as they arrive; with no key, nothing.
class Decipherer {
public:
    explicit Decipherer(const std::string& key) : mOn(!key.empty())
    {
        // The loop that follows shuffles this table by the key. Its test of mOn comes first, since
        // an empty key would make the remainder a division by zero.
        std::iota(mState.begin(), mState.end(), 0);
        for (std::size_t i = 0, j = 0; mOn && i < mState.size(); ++i) {
            j = (j + mState[i] + static_cast<std::uint8_t>(key[i % key.size()])) % mState.size();
            std::swap(mState[i], mState[j]);
        }
    }

    // The state carries over from call to call, so a packet must be passed through in the order of
    // its bytes, each exactly once. The pieces may have any size.
    Bytes operator()(Bytes bytes)
    {
        for (std::size_t at = 0; mOn && at < bytes.size(); ++at) {
            // Both indices are single bytes and wrap from 255 to 0 by themselves. The sum below is
            // an int, hence its explicit remainder.
            mJ += mState[++mI];
            std::swap(mState[mI], mState[mJ]);
            bytes[at] ^= mState[(mState[mI] + mState[mJ]) % mState.size()];
        }
        return bytes;
    }

private:
    bool mOn;
    std::array<std::uint8_t, 256> mState;
    std::uint8_t mI = 0, mJ = 0;
};

std::string CredentialAt(const Bytes& packet, std::size_t offset)
{
    const Bytes field = Slice(packet, offset, kCredentialSize);
    // The text ends at the first zero byte; a field without one gives all 34 characters.
    return {field.begin(), std::ranges::find(field, 0)};
}

// `wire` starts as the header and ends as the whole packet.
MediaBmc::PlugIn ReceivePlugIn(Peer& peer, Bytes& wire, Decipherer decipher)
{
    // The packet starts with the header as it came, since only what follows it is enciphered.
    MediaBmc::PlugIn plugIn{wire};
    // Reads the next bytes, adds them to `wire` as they came and to the packet in clear, and
    // returns the clear ones.
    const auto take = [&](std::size_t size) {
        const Bytes bytes = peer.receive(size), clear = decipher(bytes);
        wire += bytes;
        plugIn.packet += clear;
        return clear;
    };
    take(kPlugInHeadSize - kHeaderSize);
    // Each record is a length byte and that many bytes. The length is itself enciphered, so it has
    // to be deciphered before the rest can be asked for; the header's length field plays no part.
    for (int record = 0; record < kDescriptorCount; ++record)
        plugIn.descriptors.push_back(take(take(1)[0]));
    plugIn.user = CredentialAt(plugIn.packet, kUserAt);
    plugIn.password = CredentialAt(plugIn.packet, kPasswordAt);
    // The top bit is dropped and the rest counts in twos from 2: 0x82 is device 0 and 0x88 is
    // device 3. A byte of 0 gives -1, which the bounds check in TakePlugIn turns into an
    // exception.
    plugIn.device = (plugIn.packet[kDeviceAt] & 0x7F) / 2 - 1;
    return plugIn;
}

// Gives everything from the first such label to the end of the request. The callers hand that to
// std::stoi, which stops at the first character that is no digit.
std::string TextAfter(const Bytes& request, const std::string& label)
{
    const std::string text(request.begin(), request.end());
    const std::size_t at = text.find(label);
    Require(at != std::string::npos, "an incomplete Web ISO request");
    return text.substr(at + label.size());
}

} // namespace

Bytes BlockCommand(std::uint8_t opcode, std::uint32_t first, std::uint32_t count)
{
    // BlockCommand(0x28, 16, 8) gives 28 00 00 00 00 10 00 00 08 00: the first block in bytes 2 to
    // 5, the count in bytes 7 and 8.
    return Bytes{opcode, 0} + Be32(first) + Bytes{0} + Be16(count) + Bytes{0};
}

Bytes CommandWrapper(std::uint32_t tag, const Bytes& command, std::uint32_t transferLength, bool dataIn)
{
    // The fields before the command take 15 bytes, which leaves 16 for it; the resize below pads a
    // shorter command with zeros. Transfer reads the length back from offset 8 and the direction
    // from offset 12.
    Bytes wrapper = Ascii("USBC") + Le32(tag) + Le32(transferLength) + Hex(dataIn ? "80 00" : "00 00") +
                    Bytes{static_cast<std::uint8_t>(command.size())} + command;
    wrapper.resize(31);
    return wrapper;
}

Bytes BulkPdu(const Bytes& body)
{
    return Packet(kCommandPdu, body);
}

// One connection, and the device that it has plugged in, if any.
struct MediaBmc::Link {
    // The connection's thread owns the peer. Were it held here, a link that stays in mDevices
    // would keep the peer from expiring, and Accept would never drop the worker.
    std::weak_ptr<Peer> peer;
    PlugIn plugIn;
    // True from an accepted plug-in until Release, which clears it so that the device is given up
    // once.
    bool holdsDevice = false;
    bool endpointsSet = false;
    bool ended = false;
    bool silent = false;
    // The connection's thread fills both queues and NextOf empties them on the test's thread.
    std::deque<Bytes> pdus;
    std::deque<Bytes> notifications;

    // A folder and an upload are plugged in alike; only what follows the answer tells them apart.
    bool mayUpload = false;
};

MediaBmc::MediaBmc(int deviceCount, const std::string& address) : mDeviceCount(deviceCount), mAddress(address)
{
    // The listener is bound before the thread starts, so the port is known when the constructor
    // returns.
    auto listener = std::make_unique<Listener>(address);
    mPort = listener->port();
    mAcceptor = std::jthread([this, listener = std::move(listener)](std::stop_token stop) mutable {
        Accept(stop, *listener);
        // This closes the socket before the thread ends, so StopListening, which joins the thread,
        // returns with the port closed.
        listener.reset();
    });
}

MediaBmc::~MediaBmc()
{
    // The acceptor goes first, because it changes mWorkers without a lock. Closing the peers then
    // ends the waits of their threads, which are joined when mWorkers is destroyed, ahead of the
    // mutex and the devices that they use.
    StopListening();
    for (const Worker& worker : mWorkers)
        if (const auto peer = worker.peer.lock())
            peer->close();
}

void MediaBmc::SetStatus(int device, std::uint8_t status)
{
    Update([&] { mDevices.at(device).status = status; });
}

void MediaBmc::SetMountStatus(std::uint8_t status)
{
    Update([&] { mMountStatus = status; });
}

void MediaBmc::SetKey(const std::string& key)
{
    Update([&] { mKey = key; });
}

void MediaBmc::StopListening()
{
    // Assigning an empty jthread asks the old one to stop and joins it, which takes about one 20
    // ms wait of its loop.
    mAcceptor = {};
}

void MediaBmc::DropConnects()
{
    // The listener belongs to the acceptor's thread, so this only asks. Once mDropped is set, no
    // further connection is accepted.
    mDropping = true;
    if (!WaitUntil([&] { return mDropped.load(); }))
        throw std::runtime_error("the BMC's listener went on accepting");
}

void MediaBmc::Tamper(Answer kind, Sender send)
{
    Update([&] { mSenders[kind] = std::move(send); });
}

void MediaBmc::Tamper(Answer kind, const Mischief& mischief)
{
    Tamper(kind, [mischief](Peer& peer, const Bytes& packet) {
        // Setting mischief also restarts the peer's byte count, so its offsets count from the
        // start of this packet. It is taken back afterwards to leave other kinds of answer alone.
        peer.setMischief(mischief);
        peer.send(packet);
        peer.setMischief({});
    });
}

void MediaBmc::Behave()
{
    // The statuses, the mount status and the key stay as the test has set them.
    Update([&] { mSenders.clear(); });
}

std::uint8_t MediaBmc::Status(int device) const
{
    const std::lock_guard lock(mMutex);
    return mDevices.at(device).status;
}

std::vector<Bytes> MediaBmc::Received(Request kind) const
{
    const std::lock_guard lock(mMutex);
    return mReceived.contains(kind) ? mReceived.at(kind) : std::vector<Bytes>();
}

Bytes MediaBmc::Await(Request kind, std::size_t count)
{
    // The lock is kept while the packet is copied. Nothing is taken out of the record: a second
    // call with the same count gives the same packet, and the next one needs a higher count.
    const auto lock = WaitFor("a request", [&] { return mReceived[kind].size() >= count; });
    return mReceived[kind][count - 1];
}

bool MediaBmc::IsMounted(int device) const
{
    const std::lock_guard lock(mMutex);
    const auto& link = mDevices.at(device).link;
    return link && link->holdsDevice && link->endpointsSet;
}

MediaBmc::PlugIn MediaBmc::AwaitMounted(int device)
{
    // This refers to the device's slot rather than to the link in it, so a link that arrives
    // during the wait is seen. It is read under the lock only.
    const auto& link = mDevices.at(device).link;
    const auto lock = WaitFor("a mount", [&] { return link && link->holdsDevice && link->endpointsSet; });
    return link->plugIn;
}

void MediaBmc::AwaitClosed(int device)
{
    const auto& link = mDevices.at(device).link;
    WaitFor("the end of a device's connection", [&] { return link && link->ended; });
}

ScsiResult MediaBmc::In(int device, const Bytes& command, std::uint32_t transferLength)
{
    // Each command gets a new tag, by which Transfer tells its status from one that belongs to an
    // earlier command.
    return WithSense(device, Transfer(device, CommandWrapper(++mLastTag, command, transferLength, true)));
}

ScsiResult MediaBmc::Out(int device, const Bytes& command, const Bytes& data)
{
    return WithSense(device, Transfer(device, CommandWrapper(++mLastTag, command, data.size(), false), data));
}

ScsiResult MediaBmc::Read(int device, std::uint32_t first, std::uint32_t count, std::uint32_t blockLength)
{
    // Eight blocks of 512 bytes make a transfer length of 4096.
    return In(device, BlockCommand(0x28, first, count), count * blockLength);
}

ScsiResult MediaBmc::Write(int device, std::uint32_t first, const Bytes& data, std::uint32_t blockLength)
{
    return Out(device, BlockCommand(0x2A, first, data.size() / blockLength), data);
}

SenseCode MediaBmc::RequestSense(int device)
{
    // This calls Transfer rather than In, which would answer a failed REQUEST SENSE with another
    // one, without end. The 0x12 in the command is the same 18 bytes as the transfer length.
    const ScsiResult result = Transfer(device, CommandWrapper(++mLastTag, Hex("03 000000 12 00"), 18, true));
    Require(result.passed() && result.data.size() >= 14, "REQUEST SENSE failed");
    // Key 5 in the low half of byte 2, with 24 and 00 in bytes 12 and 13, gives 0x052400.
    return (result.data[2] & 0x0F) << 16 | BigEndianAt(result.data, 12, 2);
}

ScsiResult MediaBmc::Transfer(int device, const Bytes& wrapper, const Bytes& outData)
{
    // Length and direction come from the wrapper itself, since a test may pass one that it has
    // built by hand.
    const std::uint32_t transferLength = LittleEndianAt(wrapper, 8, 4);
    const bool dataIn = wrapper.at(12) & 0x80;
    Emit(*PeerOf(device), Answer::Command, BulkPdu(wrapper));
    if (!outData.empty())
        Emit(*PeerOf(device), Answer::OutData, BulkPdu(outData));

    ScsiResult result;
    Bytes pdu = NextPdu(device);
    // An IN command must be answered with a data PDU even when it fails; its body may then be
    // empty.
    if (dataIn) {
        Require(BigEndianAt(pdu, 0, 4) == kInDataPdu, "no data PDU");
        result.data.assign(pdu.begin() + kHeaderSize, pdu.end());
        pdu = NextPdu(device);
    }
    // The 13 bytes are the signature, the tag, the residue and the status, at offsets 0, 4, 8 and
    // 12.
    Require(Slice(pdu, 0, kHeaderSize) == Be32(kStatusPdu) + Le32(13), "no status PDU");
    result.statusWrapper = Slice(pdu, kHeaderSize, 13);
    result.residue = LittleEndianAt(result.statusWrapper, 8, 4);
    result.status = result.statusWrapper[12];

    Require(Slice(result.statusWrapper, 0, 8) == Ascii("USBS") + Slice(wrapper, 4, 4), "a wrong tag");
    // This has to precede the next check, whose unsigned subtraction would wrap. If 255 bytes are
    // asked for and 36 come, the residue must be 219.
    Require(result.residue <= transferLength, "a residue beyond the transfer length");
    Require(!dataIn || result.data.size() == transferLength - result.residue, "a wrong residue");
    return result;
}

void MediaBmc::Send(int device, const Bytes& bytes)
{
    // Goes past Emit, so no tampering applies to these bytes.
    PeerOf(device)->send(bytes);
}

Bytes MediaBmc::NextPdu(int device)
{
    return NextOf(device, &Link::pdus);
}

Bytes MediaBmc::KeepAlive(int device)
{
    Emit(*PeerOf(device), Answer::KeepAlive, Packet(kKeepAliveRequest));
    // The oldest notification is taken, so one that came unasked beforehand is returned in place
    // of the answer.
    return NextOf(device, &Link::notifications);
}

void MediaBmc::Unplug(int device)
{
    // The device is freed before the client hears of it; otherwise a client that plugs in again at
    // once could be refused as in use.
    Release(*LinkOf(device));
    Emit(*PeerOf(device), Answer::Unplug, Packet(kUnplug));
}

void MediaBmc::Cut(int device)
{
    Release(*LinkOf(device));
    PeerOf(device)->close();
}

void MediaBmc::Silence(int device)
{
    // LinkOf takes the mutex itself, so it cannot be called inside Update.
    const std::shared_ptr<Link> link = LinkOf(device);
    Update([&] { link->silent = true; });
}

void MediaBmc::Accept(std::stop_token stop, Listener& listener)
{
    while (!stop.stop_requested()) {
        if (mDropping && !mDropped) {
            listener.dropNewcomers();
            mDropped = true;
        }
        // The listener has to stay open here: with its socket closed, connects would be refused
        // instead of left without an answer.
        if (mDropped)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        else if (std::shared_ptr<Peer> peer = listener.accept(std::chrono::milliseconds(20)))
            mWorkers.push_back({peer, std::jthread([this, peer] { Serve(peer); })});
        // A peer expires when its thread lets go of it, so joining that thread, which erasing the
        // worker does, takes no noticeable time.
        mWorkers.remove_if([](const Worker& worker) { return worker.peer.expired(); });
    }
}

void MediaBmc::Serve(const std::shared_ptr<Peer>& peer)
{
    const auto link = std::make_shared<Link>(Link{peer});
    const auto silent = [&] {
        const std::lock_guard lock(mMutex);
        return link->silent;
    };
    try {
        for (;;) {
            const Bytes header = ReceiveHeader(*peer);
            // Asked after the header is in, because Silence may be called while the thread waits
            // for one. The packet that ends the wait is then ignored too.
            if (silent()) {
                // It takes what comes, as a BMC that has hung still does into its buffers, and answers none.
                for (Bytes scratch(4096); peer->receiveSome(scratch, kIdleLimit) > 0;) {
                }
                break;
            }
            // An unmount that follows the answer at once may overtake the endpoints.
            const bool fromFolder = header == Be32(kSetEndpoints) + Le32(8) || header == Packet(kUnmount);
            // Only the first bytes after an accepted plug-in can decide this, so the flag is
            // cleared as it is read. A header cut short by the end of the connection counts as an
            // upload as well, which covers an image of under eight bytes and an empty one.
            if (std::exchange(link->mayUpload, false) && !fromFolder)
                TakeUpload(*link, header + peer->receiveUntilClosed());
            else if (header.size() == kHeaderSize)
                TakePacket(*peer, link, header);
            else
                break;
        }
    } catch (const PeerClosed&) {
        // Either side may end a connection at any time.
    } catch (const std::exception& error) {
        // An exception that left the thread would end the whole test program.
        std::fprintf(stderr, "stand-in BMC: %s\n", error.what());
    }
    // The device is freed before `ended` is set, so a test that returns from AwaitClosed finds the
    // final status. After an upload there is no hold left, and the image's status stays.
    Release(*link);
    peer->close();
    Update([&] { link->ended = true; });
}

void MediaBmc::TakePacket(Peer& peer, const std::shared_ptr<Link>& link, const Bytes& header)
{
    switch (BigEndianAt(header, 0, 4)) {
    case kInDataPdu:
    case kStatusPdu: {
        Bytes pdu = ReceiveBody(peer, header);
        return Update([&] { link->pdus.push_back(std::move(pdu)); });
    }
    case kKeepAliveNotification: {
        const Bytes packet = ReceiveBody(peer, header);
        // Recorded before it is queued, so a test that has its answer from KeepAlive also finds it
        // in Received.
        Record(Request::KeepAlive, packet);
        return Update([&] { link->notifications.push_back(packet); });
    }
    case kPlugIn:
    case kEncipheredPlugIn:
        return TakePlugIn(peer, link, header);
    case kSetEndpoints:
        Record(Request::SetEndpoints, ReceiveBody(peer, header));
        return Update([&] { link->endpointsSet = true; });
    case kUnmount:
        // The device is free before the request is recorded and answered, so neither a test in
        // Await nor the client can still find it taken.
        Release(*link);
        Record(Request::Unmount, header);
        return Emit(peer, Answer::Unplug, Packet(kUnplug));
    case kStatusQuery:
        Record(Request::StatusQuery, header);
        return Emit(peer, Answer::Status, StatusReply());
    case kHttpPort:
        Record(Request::HttpPortQuery, header);
        return Emit(peer, Answer::HttpPort, Packet(kHttpPort, Le16(80)));
    case kPlugOut:
        // The device's number is in the last byte of the header, where other packets have the top
        // byte of their length.
        Drop(header[7], {kUploadedImage, kWebIso});
        return Record(Request::PlugOut, header);
    case kHttpPost:
        return TakeWebIso(peer, header);
    case kHttpGet:
        // The request names no device.
        for (int device = 0; device < mDeviceCount; ++device)
            Drop(device, {kWebIso});
        // The request has a fixed size of 1024 bytes, of which the header has already taken 8.
        return Record(Request::WebIsoPlugOut, header + peer.receive(kWebIsoPlugOutSize - kHeaderSize));
    default:
        Require(false, "a packet of unknown type");
    }
}

void MediaBmc::TakePlugIn(Peer& peer, const std::shared_ptr<Link>& link, const Bytes& header)
{
    // A plain plug-in leaves the key empty, and the Decipherer then changes nothing.
    std::string key;
    if (BigEndianAt(header, 0, 4) == kEncipheredPlugIn)
        Update([&] { key = mKey; });
    Bytes wire = header;
    const PlugIn plugIn = ReceivePlugIn(peer, wire, Decipherer(key));

    Bytes answer(9);
    // Looking at the status and taking the device happen under one lock, so of two clients that
    // ask for the same device at once only one gets it.
    Update([&] {
        Device& device = mDevices.at(plugIn.device);
        const std::uint8_t taken = device.status == kUploadedImage ? kRefusedImageHeld : kRefusedInUse;
        // The status that a test has set applies to a free device only; a taken one is refused
        // whatever was set.
        const std::uint8_t status = answer[0] = device.status == kFree ? mMountStatus : taken;
        link->plugIn = plugIn;
        // So 0 and 7 accept, while 6 and 0x99 refuse.
        link->holdsDevice = status == 0 || (status > kLastRefusal && status != kRefusedImageHeld);
        link->mayUpload = link->holdsDevice && plugIn.packet[kClassAt] == kFolderOrUploadClass;
        if (link->holdsDevice)
            device.status = kServedByClient;
        // A refused connection does not displace the one that holds the device, so the test's
        // commands still reach the holder. With no holder it does take the slot, which lets
        // AwaitClosed watch it.
        if (link->holdsDevice || !device.link || !device.link->holdsDevice)
            device.link = link;
    });
    Record(Request::PlugIn, wire);
    // The answer goes last: by the time the client reads it, the status and the record are in
    // place.
    Emit(peer, Answer::MountStatus, Packet(kMountStatus, answer));
}

// A client that thinks better of an upload sends nothing, which leaves the device free.
void MediaBmc::TakeUpload(Link& link, const Bytes& image)
{
    Release(link, image.empty() ? kFree : kUploadedImage);
    Record(Request::Upload, image);
}

void MediaBmc::TakeWebIso(Peer& peer, Bytes request)
{
    // Read byte by byte, because the length of the body is known only after the blank line, and
    // reading further could wait for bytes that never come.
    while (Slice(request, request.size() - 4, 4) != Ascii("\r\n\r\n"))
        request += peer.receive(1);
    request += peer.receive(std::stoi(TextAfter(request, "Content-Length: ")));
    // The request counts devices from 1, so tagid=2 is device 1.
    SetStatus(std::stoi(TextAfter(request, "tagid=")) - 1, kWebIso);
    Record(Request::WebIsoPlugIn, request);
}

Bytes MediaBmc::StatusReply() const
{
    // Four free devices give the body 04 FF FF FF FF. Status locks for each device, so this must
    // run without the mutex.
    Bytes body{static_cast<std::uint8_t>(mDeviceCount)};
    for (int device = 0; device < mDeviceCount; ++device)
        body.push_back(Status(device));
    return Packet(kStatusReply, body);
}

// Frees a device on which the BMC itself holds one of these media.
void MediaBmc::Drop(int device, const Bytes& media)
{
    Update([&] {
        if (std::ranges::count(media, mDevices.at(device).status) > 0)
            mDevices[device].status = kFree;
    });
}

// Ends a connection's hold on its device, if it still has one.
void MediaBmc::Release(Link& link, std::uint8_t status)
{
    Update([&] {
        // A test may free a held device with SetStatus, and another connection may then take it.
        // The slot names that other link by then, and the late end of the first must not change
        // its status.
        if (std::exchange(link.holdsDevice, false) && mDevices[link.plugIn.device].link.get() == &link)
            mDevices[link.plugIn.device].status = status;
    });
}

void MediaBmc::Record(Request kind, const Bytes& bytes)
{
    Update([&] { mReceived[kind].push_back(bytes); });
}

void MediaBmc::Emit(Peer& peer, Answer kind, Bytes packet)
{
    // The sender is copied under the lock and run without it, since it may hold the answer up or
    // call this object, and the mutex is not recursive. A kind without a sender gives an empty
    // function.
    std::unique_lock lock(mMutex);
    const Sender send = mSenders[kind];
    lock.unlock();
    if (send)
        send(peer, std::move(packet));
    else
        peer.send(packet);
}

std::shared_ptr<MediaBmc::Link> MediaBmc::LinkOf(int device) const
{
    const std::lock_guard lock(mMutex);
    if (!mDevices.at(device).link)
        throw PeerClosed("the device has never been plugged in");
    return mDevices[device].link;
}

std::shared_ptr<Peer> MediaBmc::PeerOf(int device) const
{
    const std::shared_ptr<Peer> peer = LinkOf(device)->peer.lock();
    if (!peer)
        throw PeerClosed("the device's connection has ended");
    return peer;
}

Bytes MediaBmc::NextOf(int device, std::deque<Bytes> Link::*queue)
{
    const std::shared_ptr<Link> link = LinkOf(device);
    std::deque<Bytes>& packets = *link.*queue;
    // The end of the connection also ends the wait, but packets that arrived before it are still
    // handed out first.
    const auto lock = WaitFor("the client's answer", [&] { return !packets.empty() || link->ended; });
    if (packets.empty())
        throw PeerClosed("the device's connection ended before the answer");
    Bytes packet = std::move(packets.front());
    packets.pop_front();
    return packet;
}

ScsiResult MediaBmc::WithSense(int device, ScsiResult result)
{
    if (!result.passed())
        result.sense = RequestSense(device);
    return result;
}

void MediaBmc::Update(const std::function<void()>& change)
{
    // `change` must not call anything that locks, such as Status or Release, or the thread would
    // wait for itself.
    const std::lock_guard lock(mMutex);
    change();
    mChanged.notify_all();
}

std::unique_lock<std::mutex> MediaBmc::WaitFor(const char* what, const std::function<bool()>& condition)
{
    std::unique_lock lock(mMutex);
    if (!mChanged.wait_for(lock, kPatience, condition))
        throw std::runtime_error(std::string("the BMC waited in vain for ") + what);
    // The caller gets the lock with the condition still true, and can use what it found before
    // another thread changes it.
    return lock;
}
