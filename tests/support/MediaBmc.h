// A stand-in for the BMC's virtual-media service on a loopback port. Left alone it behaves: it answers
// queries, accepts plug-ins, takes uploads and Web ISO requests, and keeps each device's status. A test plays
// the managed server through it, and can make any answer go wrong.
#pragma once

#include "tests/support/Peer.h"

#include <array>
#include <condition_variable>
#include <deque>
#include <list>
#include <map>
#include <thread>

// A sense key, its ASC and its ASCQ as one number: 0x052400 is 05/24/00.
using SenseCode = std::uint32_t;

// How a SCSI command ended.
struct ScsiResult {
    Bytes data;
    int status = 0;
    std::uint32_t residue = 0;
    SenseCode sense = 0; // from the REQUEST SENSE that follows a failure
    Bytes statusWrapper;

    bool passed() const { return status == 0; }
};

// The 10-byte command block of a read or a write.
Bytes BlockCommand(std::uint8_t opcode, std::uint32_t first, std::uint32_t count);

// The 31-byte command block wrapper.
Bytes CommandWrapper(std::uint32_t tag, const Bytes& command, std::uint32_t transferLength, bool dataIn);

// A bulk PDU from the BMC, with a wrapper or OUT data as its body.
Bytes BulkPdu(const Bytes& body);

// Whatever waits throws std::runtime_error when its event does not come in time, and so does a command whose
// answer breaks the protocol; one whose connection ends throws PeerClosed. Any thread may call anything, but
// a device runs one command at a time.
class MediaBmc {
public:
    // What the client sends, bulk traffic aside. An upload is the image's bytes.
    enum class Request {
        PlugIn,
        KeepAlive,
        Unmount,
        SetEndpoints,
        StatusQuery,
        HttpPortQuery,
        PlugOut,
        Upload,
        WebIsoPlugIn,
        WebIsoPlugOut,
    };

    // What the BMC sends.
    enum class Answer { Status, HttpPort, MountStatus, KeepAlive, Unplug, Command, OutData };

    // A device's byte in the status reply.
    static constexpr std::uint8_t kUploadedImage = 0;
    static constexpr std::uint8_t kServedByClient = 1;
    static constexpr std::uint8_t kWebIso = 4;
    static constexpr std::uint8_t kFree = 0xFF;

    struct PlugIn {
        Bytes packet; // deciphered
        std::string user;
        std::string password;
        int device = 0;
        std::vector<Bytes> descriptors;
    };

    explicit MediaBmc(int deviceCount = 4, const std::string& address = "127.0.0.1");
    ~MediaBmc();

    int deviceCount() const { return mDeviceCount; }
    const std::string& address() const { return mAddress; }
    int port() const { return mPort; }

    // How it answers.
    void SetStatus(int device, std::uint8_t status);
    void SetMountStatus(std::uint8_t status); // 1 to 6 and 0x99 refuse the plug-ins that follow
    void SetKey(const std::string& key);      // for enciphered plug-in packets
    void StopListening();                     // new connections are refused; open ones go on
    void DropConnects();                      // new connects get no answer at all; open connections go on

    // Every later packet of that kind is handed to `send` in place of being sent, to be changed, withheld or
    // held up; or it goes out with that mischief. The BMC reads nothing from a connection while `send` holds
    // an answer on it.
    using Sender = std::function<void(Peer&, Bytes packet)>;
    void Tamper(Answer kind, Sender send);
    void Tamper(Answer kind, const Mischief& mischief);
    void Behave(); // ends all tampering

    // What it has seen.
    std::uint8_t Status(int device) const;
    std::vector<Bytes> Received(Request kind) const;  // each as it was on the wire
    Bytes Await(Request kind, std::size_t count = 1); // the count-th of its kind
    bool IsMounted(int device) const;
    PlugIn AwaitMounted(int device); // accepted, and the endpoints are set
    void AwaitClosed(int device);    // the connection of the device's last plug-in has ended

    // The managed server's commands. A failure is followed by REQUEST SENSE, as a host would do.
    ScsiResult In(int device, const Bytes& command, std::uint32_t transferLength);
    ScsiResult Out(int device, const Bytes& command, const Bytes& data = {}); // no data, no data phase
    ScsiResult Read(int device, std::uint32_t first, std::uint32_t count, std::uint32_t blockLength = 512);
    ScsiResult Write(int device, std::uint32_t first, const Bytes& data, std::uint32_t blockLength = 512);
    SenseCode RequestSense(int device);

    // One wrapper as it stands, and nothing after it.
    ScsiResult Transfer(int device, const Bytes& wrapper, const Bytes& outData = {});

    // The device's connection itself.
    void Send(int device, const Bytes& bytes);
    Bytes NextPdu(int device);   // the next IN data or status PDU, header included
    Bytes KeepAlive(int device); // asks, and gives the client's notification
    void Unplug(int device);
    void Cut(int device);
    void Silence(int device); // keeps the connection open, and neither answers nor acts on what comes

private:
    struct Link;
    struct Device {
        std::uint8_t status = kFree;
        std::shared_ptr<Link> link;
    };
    struct Worker {
        std::weak_ptr<Peer> peer;
        std::jthread thread;
    };

    void Accept(std::stop_token stop, Listener& listener);
    void Serve(const std::shared_ptr<Peer>& peer);
    void TakePacket(Peer& peer, const std::shared_ptr<Link>& link, const Bytes& header);
    void TakePlugIn(Peer& peer, const std::shared_ptr<Link>& link, const Bytes& header);
    void TakeUpload(Link& link, const Bytes& image);
    void TakeWebIso(Peer& peer, Bytes request);
    Bytes StatusReply() const;
    void Drop(int device, const Bytes& media);
    void Release(Link& link, std::uint8_t status = kFree);
    void Record(Request kind, const Bytes& bytes);
    void Emit(Peer& peer, Answer kind, Bytes packet);
    std::shared_ptr<Link> LinkOf(int device) const;
    std::shared_ptr<Peer> PeerOf(int device) const;
    Bytes NextOf(int device, std::deque<Bytes> Link::*queue);
    ScsiResult WithSense(int device, ScsiResult result);

    // Runs `change` under the mutex and wakes whoever waits.
    void Update(const std::function<void()>& change);
    std::unique_lock<std::mutex> WaitFor(const char* what, const std::function<bool()>& condition);

    const int mDeviceCount;
    const std::string mAddress;
    int mPort;
    std::atomic<std::uint32_t> mLastTag = 0;

    mutable std::mutex mMutex; // guards the members from here to mReceived, and every link
    std::condition_variable mChanged;
    std::array<Device, 4> mDevices;
    std::uint8_t mMountStatus = 0;
    std::string mKey;
    std::map<Answer, Sender> mSenders;
    std::map<Request, std::vector<Bytes>> mReceived;

    std::list<Worker> mWorkers; // the acceptor's, while it runs
    std::atomic<bool> mDropping = false;
    std::atomic<bool> mDropped = false;
    std::jthread mAcceptor;
};
