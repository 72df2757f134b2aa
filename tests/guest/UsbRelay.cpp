// Plays the USB device for QEMU, over the usbredir protocol on a Unix socket.
#include "tests/guest/UsbRelay.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <usbredirparser.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace {

// Descriptor types, and the places of their records in the plug-in packet.
enum : std::uint8_t {
    kDevice = 1,
    kConfiguration = 2,
    kString = 3,
    kInterface = 4,
    kEndpoint = 5,
    kQualifier = 6
};
// The values count up from 0: strings 0 to 3 are records 2 to 5, just before kMaxLunRecord, and
// the qualifier is record 7.
enum : std::size_t {
    kDeviceRecord,
    kConfigurationRecord,
    kFirstStringRecord,
    kMaxLunRecord = 6,
    kQualifierRecord
};

// Control requests.
enum : std::uint8_t {
    kGetStatus = 0,
    kClearFeature = 1,
    kGetDescriptor = 6,
    kGetMaxLun = 0xFE,
    kStorageReset = 0xFF
};

// This bit marks the direction both in an endpoint's address and in the flags byte of a command
// wrapper.
constexpr std::uint8_t kToHost = 0x80;
constexpr std::size_t kWrapperLength = 31;

// USB sends the low byte first: 0x00, 0x02 is 512. Bytes past the end make at() throw.
std::uint16_t Word(const Bytes& bytes, std::size_t at)
{
    return static_cast<std::uint16_t>(bytes.at(at) | bytes.at(at + 1) << 8);
}

struct Descriptor {
    const int fd;
    ~Descriptor() { close(fd); }
};

// The bulk-only transport's three phases as the host sees them. A command goes to the client once
// its OUT data is whole, and the answer is kept until the host has fetched it.
class BulkOnly {
public:
    BulkOnly(MediaBmc& bmc, int device) : mBmc(bmc), mDevice(device) {}

    void Reset()
    {
        mWrapper.clear();
        mOutData.clear();
        mResult = {};
    }

    bool Take(const Bytes& bytes)
    {
        // An empty mWrapper means that a new command is expected. It stays filled until Give has
        // handed out the status, and any bytes taken before then count as OUT data.
        if (mWrapper.empty()) {
            if (bytes.size() != kWrapperLength)
                return false;
            mWrapper = bytes;
            // The data length is a 32-bit number at byte 8: the words 0x8000 and 0x0001 make
            // 0x18000, or 98304 bytes.
            mDue = Word(bytes, 8) | std::size_t{Word(bytes, 10)} << 16;
        } else {
            mOutData.insert(mOutData.end(), bytes.begin(), bytes.end());
            mDue -= std::min(mDue, bytes.size());
        }
        // A command that reads, or has no data, runs as soon as its wrapper is here. One that
        // writes 1024 bytes in pieces of 512 runs at the second piece, when mDue reaches 0.
        if (mDue == 0 || (mWrapper[12] & kToHost))
            mResult = mBmc.Transfer(mDevice, mWrapper, mOutData);
        return true;
    }

    std::optional<Bytes> Give(std::size_t wanted)
    {
        // An empty status wrapper stands for "no answer yet", and the caller turns nullopt into a
        // stall.
        if (mResult.statusWrapper.empty())
            return std::nullopt;
        if (mDue == 0) {
            // The status is copied first, because Reset clears mResult and makes room for the next
            // command.
            const Bytes status = mResult.statusWrapper;
            Reset();
            return status;
        }
        // If the host expects 1024 bytes and the answer has 36, the piece of 36 is short, mDue
        // becomes 0 and the next call gives the status.
        const auto end =
            mResult.data.begin() + static_cast<std::ptrdiff_t>(std::min(wanted, mResult.data.size()));
        const Bytes piece(mResult.data.begin(), end);
        mResult.data.erase(mResult.data.begin(), end);
        // A short packet, even an empty one, ends the data phase.
        mDue = piece.size() < wanted ? 0 : mDue - piece.size();
        return piece;
    }

private:
    MediaBmc& mBmc;
    const int mDevice;
    Bytes mWrapper, mOutData;
    // Take counts it down for OUT data and Give for IN data.
    std::size_t mDue = 0; // What is left of the data phase.
    ScsiResult mResult;
};

} // namespace

class UsbRelay::Device {
public:
    Device(MediaBmc& bmc, int device)
        : mDescriptors(bmc.AwaitMounted(device).descriptors), mBulkOnly(bmc, device)
    {
        sockaddr_un address{AF_UNIX, {}};
        // The address starts zeroed and its last byte is left alone, so the path stays terminated.
        socketPath().copy(address.sun_path, sizeof address.sun_path - 1);
        // The socket listens before the constructor returns, so QEMU can connect even if the
        // thread has not yet reached accept4.
        if (bind(mListener.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(mListener.fd, 1) != 0)
            throw std::runtime_error("cannot listen on " + socketPath());
        mThread = std::jthread([this] { Serve(); });
    }

    // This wakes a thread that still waits in accept4, because QEMU never connected; mThread's
    // destructor then joins it. A thread that is already serving ends with its connection.
    ~Device() { shutdown(mListener.fd, SHUT_RDWR); }

    std::string socketPath() const { return mFolder.path() / "usb"; }

private:
    // Turns a member function into one of the parser's callbacks.
    template <auto Member, class Result = void, class... Arguments>
    static Result Call(void* self, Arguments... arguments)
    {
        return (static_cast<Device*>(self)->*Member)(arguments...);
    }

    void Serve()
    {
        // Only one connection is accepted, so a relay serves a single boot of the guest.
        const Descriptor qemu{accept4(mListener.fd, nullptr, nullptr, SOCK_CLOEXEC)};
        if (qemu.fd < 0)
            return;
        mSocket = qemu.fd;
        StartParser();
        pollfd readable{mSocket, POLLIN, 0};
        // Writing comes first, so that the hello and the answers queued by the last read are out
        // before poll waits without limit. The callbacks run inside do_read, on this thread alone,
        // so mBulkOnly needs no lock.
        while (usbredirparser_do_write(parser()) == 0 && poll(&readable, 1, -1) >= 0 &&
               usbredirparser_do_read(parser()) == 0) {
        }
    }

    void StartParser()
    {
        usbredirparser& p = *parser();
        p.priv = this;
        p.log_func = [](void*, int, const char*) {};
        // Result and Arguments are deduced from the type of the callback that is assigned to, so a
        // member's parameters have to fit that callback's.
        p.read_func = Call<&Device::Read>;
        p.write_func = Call<&Device::Write>;
        p.hello_func = Call<&Device::Connect>;
        p.reset_func = Call<&Device::Reset>;
        p.set_configuration_func = Call<&Device::SetConfiguration>;
        p.control_packet_func = Call<&Device::Control>;
        p.bulk_packet_func = Call<&Device::Bulk>;
        p.cancel_data_packet_func = [](void*, std::uint64_t) {}; // Every packet is answered at once.

        // QEMU asks for these before it lets a device onto an xHCI controller.
        std::uint32_t capabilities[USB_REDIR_CAPS_SIZE] = {};
        for (const int capability :
             {usb_redir_cap_connect_device_version, usb_redir_cap_ep_info_max_packet_size,
              usb_redir_cap_64bits_ids, usb_redir_cap_32bits_bulk_length})
            usbredirparser_caps_set_cap(capabilities, capability);
        usbredirparser_init(&p, "stand-in BMC", capabilities, USB_REDIR_CAPS_SIZE,
                            usbredirparser_fl_usb_host);
    }

    // The parser takes 0 for "nothing yet" and -1 for the end.
    int Read(std::uint8_t* data, int count)
    {
        // At the end of the stream recv gives 0, which the parser would take for "nothing yet", so
        // it becomes -1 and ends the loop in Serve.
        const ssize_t got = recv(mSocket, data, static_cast<std::size_t>(count), MSG_DONTWAIT);
        return got > 0 ? static_cast<int>(got) : got < 0 && errno == EAGAIN ? 0 : -1;
    }

    int Write(std::uint8_t* data, int count)
    {
        // If QEMU has gone, MSG_NOSIGNAL makes this fail with -1 instead of killing the test with
        // SIGPIPE.
        return static_cast<int>(send(mSocket, data, static_cast<std::size_t>(count), MSG_NOSIGNAL));
    }

    void Connect(usb_redir_hello_header*)
    {
        // The protocol wants the endpoints and interfaces announced before the device connects.
        DescribeConfiguration();
        const Bytes& d = mDescriptors.at(kDeviceRecord);
        usb_redir_device_connect_header device{usb_redir_speed_high, d[4],        d[5],       d[6],
                                               Word(d, 8),           Word(d, 10), Word(d, 12)};
        usbredirparser_send_device_connect(parser(), &device);
    }

    void DescribeConfiguration()
    {
        usb_redir_interface_info_header interfaces{};
        usb_redir_ep_info_header endpoints{};
        std::ranges::fill(endpoints.type, usb_redir_type_invalid);
        // The tables hold OUT endpoints at 0 to 15 and IN endpoints at 16 to 31; endpoint 0 is the
        // control endpoint in both directions.
        endpoints.type[0] = endpoints.type[16] = usb_redir_type_control;

        const Bytes& block = mDescriptors.at(kConfigurationRecord);
        std::uint8_t interface = 0;
        // Each descriptor starts with its own length, which leads to the next: lengths 9, 9 and 7
        // put them at 0, 9 and 18. A length of 0 would never advance, so it ends the walk.
        for (std::size_t at = 0; at < block.size() && block[at] != 0; at += block[at]) {
            if (block.at(at + 1) == kInterface) {
                const std::uint32_t i = interfaces.interface_count++;
                interfaces.interface[i] = interface = block.at(at + 2);
                interfaces.interface_class[i] = block.at(at + 5);
                interfaces.interface_subclass[i] = block.at(at + 6);
                interfaces.interface_protocol[i] = block.at(at + 7);
            } else if (block[at + 1] == kEndpoint) {
                // Address 0x81 goes to 16 + 1 = 17, and 0x02 to 2. An endpoint belongs to the
                // interface descriptor last seen before it.
                const int i = (block.at(at + 2) & kToHost ? 16 : 0) + (block[at + 2] & 0x0F);
                endpoints.type[i] = block.at(at + 3) & 3;
                endpoints.max_packet_size[i] = Word(block, at + 4);
                endpoints.interval[i] = block.at(at + 6);
                endpoints.interface[i] = interface;
            }
        }
        usbredirparser_send_ep_info(parser(), &endpoints);
        usbredirparser_send_interface_info(parser(), &interfaces);
    }

    void Reset() { mBulkOnly.Reset(); }

    void SetConfiguration(std::uint64_t id, usb_redir_set_configuration_header* request)
    {
        usb_redir_configuration_status_header status{usb_redir_success, request->configuration};
        usbredirparser_send_configuration_status(parser(), id, &status);
    }

    void Control(std::uint64_t id, usb_redir_control_packet_header* request, std::uint8_t* data, int)
    {
        usbredirparser_free_packet_data(parser(), data);
        const std::optional<Bytes> answer =
            AnswerControl(request->request, request->value >> 8, request->value & 0xFF);
        Bytes bytes = answer.value_or(Bytes{});
        request->status = answer ? usb_redir_success : usb_redir_stall;
        // Hosts often ask for a descriptor's first bytes, or for more than there are: 9 wanted of
        // 32 gives 9, and 255 wanted of 18 gives 18.
        request->length = static_cast<std::uint16_t>(std::min<std::size_t>(request->length, bytes.size()));
        usbredirparser_send_control_packet(parser(), id, request, request->length ? bytes.data() : nullptr,
                                           request->length);
    }

    // Empty bytes mean success without data, while nullopt makes Control report a stall.
    std::optional<Bytes> AnswerControl(std::uint8_t request, int type, std::size_t index)
    {
        switch (request) {
        case kGetStatus:
            return Bytes{0, 0};
        case kClearFeature:
            return Bytes{};
        case kGetMaxLun:
            return mDescriptors.at(kMaxLunRecord);
        case kStorageReset:
            Reset();
            return Bytes{};
        case kGetDescriptor:
            return FindDescriptor(type, index);
        default:
            return std::nullopt;
        }
    }

    std::optional<Bytes> FindDescriptor(int type, std::size_t index) const
    {
        if (type == kDevice)
            return mDescriptors.at(kDeviceRecord);
        if (type == kConfiguration)
            return mDescriptors.at(kConfigurationRecord);
        if (type == kQualifier)
            return mDescriptors.at(kQualifierRecord);
        if (type == kString && kFirstStringRecord + index < kMaxLunRecord)
            return mDescriptors.at(kFirstStringRecord + index);
        return std::nullopt;
    }

    void Bulk(std::uint64_t id, usb_redir_bulk_packet_header* packet, std::uint8_t* data, int length)
    {
        // The data is copied before the parser's buffer is freed, since Forward still needs it.
        const Bytes taken(data, data + length);
        usbredirparser_free_packet_data(parser(), data);

        std::optional<Bytes> given;
        if (packet->endpoint & kToHost)
            given = mBulkOnly.Give(packet->length | std::size_t{packet->length_high} << 16);
        else if (Forward(taken))
            given.emplace();

        Bytes bytes = given.value_or(Bytes{});
        // Either the bytes given or the bytes taken are empty, depending on the direction, so
        // their sum is the count that moved. The header carries it in two halves of 16 bits.
        const std::size_t moved = given ? bytes.size() + taken.size() : 0;
        packet->status = given ? usb_redir_success : usb_redir_stall;
        packet->length = static_cast<std::uint16_t>(moved);
        packet->length_high = static_cast<std::uint16_t>(moved >> 16);
        usbredirparser_send_bulk_packet(parser(), id, packet, bytes.empty() ? nullptr : bytes.data(),
                                        static_cast<int>(bytes.size()));
    }

    // A client that breaks the protocol loses its device, so that the guest cannot retry and pass.
    bool Forward(const Bytes& bytes)
    {
        try {
            return mBulkOnly.Take(bytes);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "USB relay: %s\n", error.what());
            // After this Read reports the end and Serve returns. The exception itself stops here,
            // because it must not pass through the parser, which is C code.
            shutdown(mSocket, SHUT_RDWR);
            return false;
        }
    }

    usbredirparser* parser() const { return mParser.get(); }

    const std::vector<Bytes> mDescriptors;
    BulkOnly mBulkOnly;
    TempFolder mFolder;
    // If no socket can be made, this holds -1, and bind in the constructor fails and throws.
    const Descriptor mListener{socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    int mSocket = -1;
    std::unique_ptr<usbredirparser, decltype(&usbredirparser_destroy)> mParser{usbredirparser_create(),
                                                                               usbredirparser_destroy};
    // Declared last, so that it is destroyed first: the thread is joined while the parser, the
    // listener and mBulkOnly still exist.
    std::jthread mThread;
};

UsbRelay::UsbRelay(Guest& guest, MediaBmc& bmc, int device) : mDevice(std::make_unique<Device>(bmc, device))
{
    const std::string name = "media" + std::to_string(device);
    const std::string bootIndex = std::to_string(device + 1); // 0 is that of a kernel given to QEMU
    // The device already listens at this path. Its bus, usb.0, is the xHCI controller that Guest
    // puts into every machine, and device 0 becomes "media0" with boot index 1.
    guest.AddDevices({"-chardev", "socket,id=" + name + ",path=" + mDevice->socketPath(), "-device",
                      "usb-redir,bus=usb.0,chardev=" + name + ",bootindex=" + bootIndex});
    guest.AddModules({"sd_mod", "sr_mod", "usb-storage delay_use=0", "xhci-pci", "isofs", "vfat", "nls_cp437",
                      "nls_ascii", "nls_utf8"});
}

// Defined here, where Device is a complete type, as the unique_ptr needs in order to delete it.
UsbRelay::~UsbRelay() = default;
