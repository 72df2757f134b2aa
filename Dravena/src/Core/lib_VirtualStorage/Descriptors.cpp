// The descriptor tables, and the configuration that is put together from the enabled interfaces.
#include "Core/lib_VirtualStorage/Descriptors.h"

#include "Core/lib_VirtualStorage/Log.h"
#include "Core/lib_VirtualStorage/State.h"
#include "Support/Lock.h"

namespace {

enum : uint8_t {
    USB_DT_DEVICE = 0x01,
    USB_DT_CONFIGURATION = 0x02,
    USB_DT_STRING = 0x03,
    USB_DT_INTERFACE = 0x04,
    USB_DT_ENDPOINT = 0x05,
    USB_DT_DEVICE_QUALIFIER = 0x06,
    USB_DT_INTERFACE_ASSOCIATION = 0x0B,
    USB_DT_HID = 0x21,
    USB_DT_HID_REPORT = 0x22,
};

enum : uint8_t { USB_BULK = 2, USB_INTERRUPT = 3 };

constexpr uint16_t kUsbVersion = 0x0200;
constexpr uint8_t kControlPacketSize = 64;

struct InterfaceClass {
    uint8_t code;
    uint8_t subClass;
    uint8_t protocol;
};

constexpr InterfaceClass kBulkOnlyStorage{0x08, USB_SUBCLASS_SFF8070I, 0x50};
constexpr InterfaceClass kBootKeyboard{0x03, 0x01, 0x01};
constexpr InterfaceClass kBootMouse{0x03, 0x01, 0x02};

// Where an interface descriptor and a configuration descriptor keep the fields that are filled in later.
constexpr size_t kInterfaceNumberOffset = 2;
constexpr size_t kInterfaceClassOffset = 5;
constexpr size_t kInterfaceSubClassOffset = 6;
constexpr size_t kTotalLengthOffset = 2;
constexpr size_t kInterfaceCountOffset = 4;

// One descriptor, or several that travel together.
struct Block {
    uint8_t length = 0;
    std::array<uint8_t, 100> data{};

    constexpr ByteSpan bytes() const { return ByteSpan(data).first(length); }
};

template <typename Write>
constexpr Block MakeBlock(Write write)
{
    Block block;
    ByteWriter out(block.data);
    write(out);
    block.length = static_cast<uint8_t>(out.size());
    return block;
}

constexpr Block kDevice = MakeBlock([](ByteWriter& out) {
    out.u8(18).u8(USB_DT_DEVICE).u16le(kUsbVersion);
    out.zeros(3).u8(kControlPacketSize); // The class is the interfaces' own.
    out.u16le(DRAVENA_USB_VENDOR_ID).u16le(DRAVENA_USB_PRODUCT_ID).u16le(0x0200);
    out.zeros(3).u8(1); // No strings; one configuration.
});

constexpr Block kConfiguration = MakeBlock([](ByteWriter& out) {
    out.u8(9).u8(USB_DT_CONFIGURATION);
    out.u16le(0).u8(0);   // The total length and the interface count.
    out.u8(1).u8(0);      // Configuration 1, without a string.
    out.u8(0x80).u8(100); // Bus-powered, 200 mA.
});

constexpr Block kLanguages = MakeBlock([](ByteWriter& out) { out.u8(4).u8(USB_DT_STRING).u16le(0x0409); });

constexpr Block kMaxLun = MakeBlock([](ByteWriter& out) { out.u8(0); });

constexpr Block kQualifier = MakeBlock([](ByteWriter& out) {
    out.u8(10).u8(USB_DT_DEVICE_QUALIFIER).u16le(kUsbVersion);
    out.zeros(3).u8(kControlPacketSize).u8(1).u8(0);
});

constexpr Block String(std::string_view text)
{
    return MakeBlock([&](ByteWriter& out) {
        out.u8(static_cast<uint8_t>(2 + 2 * text.size())).u8(USB_DT_STRING);
        for (const char character : text)
            out.u16le(static_cast<uint16_t>(character));
    });
}

constexpr void WriteInterface(ByteWriter& out, uint8_t number, uint8_t endpoints, InterfaceClass kind)
{
    out.u8(9).u8(USB_DT_INTERFACE).u8(number).u8(0).u8(endpoints);
    out.u8(kind.code).u8(kind.subClass).u8(kind.protocol).u8(0);
}

constexpr void WriteEndpoint(ByteWriter& out, uint8_t address, uint8_t type, uint16_t packetSize,
                             uint8_t interval)
{
    out.u8(7).u8(USB_DT_ENDPOINT).u8(address).u8(type).u16le(packetSize).u8(interval);
}

constexpr Block StorageInterface(uint8_t number)
{
    return MakeBlock([&](ByteWriter& out) {
        WriteInterface(out, number, 3, kBulkOnlyStorage);
        WriteEndpoint(out, 0x01, USB_BULK, 512, 0xFF);
        WriteEndpoint(out, 0x82, USB_BULK, 512, 0xFF);
        WriteEndpoint(out, 0x83, USB_INTERRUPT, 2, 1);
    });
}

constexpr Block InputInterface(uint8_t number, InterfaceClass kind, uint16_t reportLength, uint8_t endpoint,
                               uint16_t packetSize)
{
    return MakeBlock([&](ByteWriter& out) {
        WriteInterface(out, number, 1, kind);
        out.u8(9).u8(USB_DT_HID).u16le(0x0100).u8(0).u8(1).u8(USB_DT_HID_REPORT).u16le(reportLength);
        WriteEndpoint(out, endpoint, USB_INTERRUPT, packetSize, 10);
    });
}

// What the BMC answers to the server's control requests, in the order in which it expects them.
constexpr std::array vuDevRespData{kDevice,
                                   kConfiguration,
                                   kLanguages,
                                   String("Flash Disk      "),
                                   String("4E8F092C3FD7F8F7"),
                                   String("SN000PQI009 "),
                                   kMaxLun,
                                   kQualifier};
constexpr size_t kConfigurationRecord = 1;

struct Interface {
    bool enabled;
    Block block;
};

// An association descriptor repeats the class of its interface.
struct Association {
    bool enabled;
    uint8_t firstInterface;
};

constexpr size_t kEntries = 6;
constexpr size_t kKeyboardEntry = 4; // The last that a configuration may hold.

// Guards both tables.
Immortal<Mutex> descriptorsLock;

constinit std::array<Interface, kEntries> st_VSDevConfigDescriptor{{
    {false, StorageInterface(0)},
    {false, StorageInterface(1)},
    {false, StorageInterface(0)},
    {false, StorageInterface(0)},
    {false, InputInterface(2, kBootKeyboard, 64, 0x87, 8)},
    {false, InputInterface(3, kBootMouse, 0x34, 0x86, 4)},
}};

constinit std::array<Association, kEntries> st_VSIADDescriptor{
    {{true, 0}, {true, 1}, {false, 2}, {false, 3}, {true, 2}, {true, 3}}};

Interface& InterfaceAt(int entry)
{
    return st_VSDevConfigDescriptor.at(static_cast<size_t>(entry));
}

Association& AssociationAt(int entry)
{
    return st_VSIADDescriptor.at(static_cast<size_t>(entry));
}

// Writes the configuration with its interfaces, and gives the number of those that have no association.
int WriteConfiguration(ByteWriter& out, int dev)
{
    const std::lock_guard lock(*descriptorsLock);
    InterfaceAt(dev).enabled = true;
    out.bytes(kConfiguration.bytes());
    uint8_t interfaces = 0;
    int unassociated = 0;
    for (size_t entry = 0; entry <= kKeyboardEntry; ++entry) {
        if (!st_VSDevConfigDescriptor[entry].enabled)
            continue;
        Block block = st_VSDevConfigDescriptor[entry].block;
        if (const Association& association = st_VSIADDescriptor[entry]; association.enabled) {
            out.u8(8).u8(USB_DT_INTERFACE_ASSOCIATION).u8(association.firstInterface).u8(1);
            out.bytes(block.bytes().subspan(kInterfaceClassOffset, sizeof(InterfaceClass))).u8(0);
        } else {
            ++unassociated;
        }
        if (entry != kKeyboardEntry)
            block.data[kInterfaceNumberOffset] = interfaces;
        out.bytes(block.bytes());
        ++interfaces;
    }
    out.written()[kTotalLengthOffset] = static_cast<uint8_t>(out.size());
    out.written()[kInterfaceCountOffset] = interfaces;
    InterfaceAt(dev).enabled = false;
    return unassociated;
}

} // namespace

void SetDevInfandEPdescriptorStatus(int entry, bool enabled)
{
    const std::lock_guard lock(*descriptorsLock);
    InterfaceAt(entry).enabled = enabled;
}

bool GetDevInfandEPdescriptorStatus(int entry)
{
    const std::lock_guard lock(*descriptorsLock);
    return InterfaceAt(entry).enabled;
}

void SetDevIADdescriptorStatus(int entry, bool enabled)
{
    const std::lock_guard lock(*descriptorsLock);
    AssociationAt(entry).enabled = enabled;
}

bool GetDevIADdescriptorStatus(int entry)
{
    const std::lock_guard lock(*descriptorsLock);
    return AssociationAt(entry).enabled;
}

void SetDevInterfaceSubClass(int dev, uint8_t subClass)
{
    const std::lock_guard lock(*descriptorsLock);
    InterfaceAt(dev).block.data[kInterfaceSubClassOffset] = subClass;
}

uint8_t GetDevInterfaceSubClass(int dev)
{
    const std::lock_guard lock(*descriptorsLock);
    return InterfaceAt(dev).block.data[kInterfaceSubClassOffset];
}

void DisableSharedDescriptors()
{
    const std::lock_guard lock(*descriptorsLock);
    st_VSDevConfigDescriptor[kMaxDevices - 1].enabled = false;
    st_VSDevConfigDescriptor[kKeyboardEntry].enabled = false;
    for (size_t entry = 0; entry <= kKeyboardEntry; ++entry)
        st_VSIADDescriptor[entry].enabled = false;
}

void FillUSBDescriptors(int dev, ByteWriter& out)
{
    std::array<uint8_t, UINT8_MAX> room{};
    ByteWriter configuration(room);
    for (int unassociated = WriteConfiguration(configuration, dev); unassociated > 0; --unassociated)
        _DbgVMPrint(VMLOG_TRACE, "device descirptor is enable");

    for (size_t record = 0; record < vuDevRespData.size(); ++record) {
        const ByteSpan bytes = record == kConfigurationRecord ? ByteSpan(configuration.written())
                                                              : vuDevRespData[record].bytes();
        out.u8(static_cast<uint8_t>(bytes.size())).bytes(bytes);
    }
}
