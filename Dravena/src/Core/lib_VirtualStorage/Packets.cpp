// The builders and senders of the control packets.
#include "Core/lib_VirtualStorage/Packets.h"

#include "Core/lib_VirtualStorage/Descriptors.h"
#include "Core/lib_VirtualStorage/Log.h"
#include "Core/lib_VirtualStorage/Transport.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

constexpr size_t kPlugInRoom = 1512;
// What the BMC expects in the header, whatever the packet's real length.
constexpr uint32_t kPlugInLengthField = 0x2C;
constexpr size_t kPlugInFlagsOffset = 1;
constexpr uint8_t kEncrypted = 0x80;
constexpr uint8_t kSIDAuthentication = 0x80;

// Mount statuses 1 to 6 refuse a plug-in. Any other status accepts it.
constexpr std::array kRefusals{MSGID_MOUNT_STATUS_1, MSGID_MOUNT_STATUS_2, MSGID_MOUNT_STATUS_3,
                               MSGID_MOUNT_STATUS_4, MSGID_MOUNT_STATUS_5, MSGID_MOUNT_STATUS_6};

enum : uint8_t {
    DEVCLASS_FLOPPY = 1,
    DEVCLASS_DISK = 2,
    DEVCLASS_CDROM = 3,
    DEVCLASS_OTHER = 5,
    DEVCLASS_WEB_ISO = 0x14,
};

uint8_t DeviceClassOf(uint8_t code)
{
    if (IsDiskImage(code) || IsFloppyDrive(code))
        return DEVCLASS_FLOPPY;
    if (code == REC_PHY_STOR_DEV_NUM_USB_FLASH || IsHardDisk(code))
        return DEVCLASS_DISK;
    if (code == REC_FILE_STOR_DEV_NUM_ISO || IsCdromDrive(code))
        return DEVCLASS_CDROM;
    return code == REC_FILE_STOR_DEV_NUM_WEB_ISO ? DEVCLASS_WEB_ISO : DEVCLASS_OTHER;
}

uint8_t DeviceByteOf(int dev)
{
    const int number = (st_VMMainInfo.PlugInDev_flg | (2 * dev + 2)) & ~kSIDAuthentication;
    return static_cast<uint8_t>(st_VMMainInfo.USBPlugInPktSIDAuth_flg & 1 ? number | kSIDAuthentication
                                                                          : number);
}

void WriteCredential(ByteWriter& out, const char* text, size_t length)
{
    out.text({text, length}).zeros(kCredentialSize - length);
}

void FillUSBPlugInPkt(int dev, ByteWriter& out)
{
    const VMLogin login = CurrentLogin();
    out.bytes(MakePacketHeader(PKT_PLUG_IN, kPlugInLengthField));
    WriteCredential(out, login.UserName, login.UserNameLen);
    WriteCredential(out, login.Password, login.PasswordLen);
    out.bytes(login.RandomTimeStamp);
    out.u8(DeviceByteOf(dev)).u8(DeviceClassOf(CurrentMediaType(DeviceOf(dev)))).zeros(2);
    FillUSBDescriptors(dev, out);
}

// The BMC starts its keystream afresh for every packet.
bool Encrypt_RC4(int dev, MutableByteSpan bytes)
{
    const ByteSpan key = BytesOf(PlugInKey());
    if (key.empty()) {
        _DbgVMPrint(VMLOG_ERROR,
                    "The plug-in packet is to be encrypted, but the library was built without a key");
        return false;
    }
    rc4_state& state = DeviceOf(dev).RC4State;
    RC4_init(state, key.data(), key.size());
    RC4_encrypt(state, bytes.data(), bytes.data(), bytes.size());
    return true;
}

} // namespace

std::optional<MsgID> MountStatusRefusal(uint8_t status)
{
    if (status < 1 || status > kRefusals.size())
        return std::nullopt;
    return kRefusals[status - 1];
}

void GetRandomTimeStamp()
{
    const std::lock_guard lock(*st_VMMainInfo.SettingsLock);
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    StoreBE32(st_VMMainInfo.Login.RandomTimeStamp.data(), static_cast<uint32_t>(std::rand()));
}

bool Core_VM_SendPlugInPkt(int dev)
{
    std::array<uint8_t, kPlugInRoom> room;
    ByteWriter out(room);
    FillUSBPlugInPkt(dev, out);
    const MutableByteSpan packet = out.written();
    if (st_VMMainInfo.USBPlugInPktEncrypt_flg == 1) {
        packet[kPlugInFlagsOffset] = kEncrypted;
        if (!Encrypt_RC4(dev, packet.subspan(kPacketHeaderSize)))
            return false;
    }
    return VM_TCP_Send(dev, packet);
}

void Core_VM_SendUnMountPkt(int dev)
{
    if (DeviceOf(dev).SocketEnable_flg && !VM_TCP_Send(dev, MakePacketHeader(PKT_UNMOUNT)))
        VM_TCPSocket_Terminate(dev);
}

bool Core_VM_SendUnMountIMAPkt(int dev)
{
    if (!VM_TCP_Connect(dev, CurrentLogin().ServerIP, DeviceOf(dev).LanPort))
        return false;
    PacketHeader packet = MakePacketHeader(PKT_PLUG_OUT);
    packet.back() = static_cast<uint8_t>(dev);
    const bool sent = VM_TCP_Send(dev, packet);
    std::puts("Core_VM_SendUnMountIMAPkt Tx end");
    VM_TCPSocket_Terminate(dev);
    return sent;
}

int GetHttpPortFromFW(int dev, const char* address, int port)
{
    if (!VM_TCP_Connect(dev, address, port))
        return 0;
    std::array<uint8_t, kPacketHeaderSize + 2> reply{};
    const bool answered =
        VM_TCP_Send(dev, MakePacketHeader(PKT_HTTP_PORT_QUERY)) && VM_TCP_Receive(dev, reply);
    VM_TCPSocket_Terminate(dev);
    return answered ? LoadLE16(&reply[kPacketHeaderSize]) : 0;
}

size_t FillSetEPCMDPkt(int dev, MutableByteSpan buffer)
{
    // The count, then the number and kind of each: bulk OUT, bulk IN, interrupt IN.
    constexpr std::array<uint8_t, 7> kEndpoints{3, 1, 0x10, 2, 0x20, 3, 0x30};

    const uint8_t subClass = GetDevInterfaceSubClass(dev);
    ByteWriter out(buffer);
    out.bytes(MakePacketHeader(PKT_SET_ENDPOINTS, 1 + kEndpoints.size()));
    out.u8(subClass == USB_SUBCLASS_ATAPI ? uint8_t{USB_SUBCLASS_SCSI} : subClass).bytes(kEndpoints);
    return out.size();
}

size_t FillKeepAlivePkt(MutableByteSpan buffer)
{
    constexpr uint32_t kBodySize = 4;
    return ByteWriter(buffer)
        .bytes(MakePacketHeader(PKT_KEEP_ALIVE_NOTIFICATION, kBodySize))
        .fill(kBodySize, 0xFF)
        .size();
}
