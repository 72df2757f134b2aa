// The control packets of the BMC's virtual-media service. Every packet starts with a big-endian type and a
// little-endian length.
#pragma once

#include "Core/lib_VirtualStorage/Queues.h"
#include "Support/Bytes.h"

#include <string_view>

enum : uint8_t {
    PKT_PLUG_IN = 1,
    PKT_MOUNT_STATUS = 2,
    PKT_KEEP_ALIVE_NOTIFICATION = 3,
    PKT_KEEP_ALIVE_REQUEST = 4,
    PKT_UNMOUNT = 5,
    PKT_UNPLUG = 6,
    PKT_SET_ENDPOINTS = 7,
    PKT_STATUS_QUERY = 8,
    PKT_STATUS_REPLY = 9,
    PKT_HTTP_PORT_QUERY = 10,
    PKT_PLUG_OUT = 13,
};

constexpr size_t kPacketHeaderSize = 8;
constexpr size_t kPacketTypeOffset = 3; // The type's low byte, which is all there is to a control packet's.
constexpr size_t kPacketLengthOffset = 4;
constexpr size_t kMountStatusSize = 17; // The status is the first byte after the header.

using PacketHeader = std::array<uint8_t, kPacketHeaderSize>;

constexpr PacketHeader MakePacketHeader(uint8_t type, uint32_t length = 0)
{
    PacketHeader header{};
    ByteWriter(header).u32be(type).u32le(length);
    return header;
}

// The first byte is the most significant.
constexpr uint32_t ByteToDWord(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    return LoadBE32(std::array{a, b, c, d}.data());
}

constexpr uint32_t PacketTypeOf(const uint8_t* header)
{
    return ByteToDWord(header[0], header[1], header[2], header[3]);
}

constexpr uint32_t PacketLengthOf(const uint8_t* header)
{
    return LoadLE32(header + kPacketLengthOffset);
}

// What the operator is told when the BMC refuses a plug-in with this mount status; nothing for a status that
// accepts it.
std::optional<MsgID> MountStatusRefusal(uint8_t status);

// The key that the BMC shares, as the build was given it; empty when it was given none.
std::string_view PlugInKey();

// Draws the stamp that the plug-in packets carry from now on.
void GetRandomTimeStamp();

// Builds the device's plug-in packet, encrypted when that is asked for, and sends it on the device's
// connection. Fails, sending nothing, when it is to be encrypted and there is no key.
bool Core_VM_SendPlugInPkt(int dev);

// Asks the BMC to unplug a device whose connection is being served. A connection that will not take it is
// closed.
void Core_VM_SendUnMountPkt(int dev);

// Asks the BMC, on a connection of its own in the device's slot, to drop a medium that it holds by itself.
bool Core_VM_SendUnMountIMAPkt(int dev);

// Asks on a connection of its own in the device's slot; 0 when there is no answer.
int GetHttpPortFromFW(int dev, const char* address, int port);

// These write a packet for the device thread to send, and give its length.
size_t FillSetEPCMDPkt(int dev, MutableByteSpan buffer);
size_t FillKeepAlivePkt(MutableByteSpan buffer);
