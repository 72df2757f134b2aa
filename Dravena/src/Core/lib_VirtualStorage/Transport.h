// The engine's connections to the BMC, one for each slot, made through the selected row of the transport
// table. On plain sockets whatever is said here to fail also fails after ten seconds without progress.
#pragma once

#include "Core/lib_VirtualStorage/State.h"
#include "Support/Export.h"

#include <chrono>
#include <optional>
#include <span>
#include <string>

// Installs an integrator's own transport as row 2 or 3, before any connection uses that row. An IPv4 address
// followed by a blank and "OEM1" or "OEM2" then selects it. Gives 0, or -1 for another row.
INTEGRATOR_API int UI_SetOEMLANInterface(int row, TCP_FP::TxFn Tx, TCP_FP::RxFn Rx, TCP_FP::CloseFn Close,
                                         TCP_FP::ConnectFn Connect);

// Selects the transport row for an address. A host name is replaced by its dotted IPv4 address.
void DetermineTCPType(std::string& address);

// The address as the BMC and the Java TLS socket are told it: on Linux, without an IPv6 zone.
std::string VM_TCP_PeerName(const char* address);

// Closes the slot's old connection and makes a new one. A slot that failed to connect is left closed.
bool VM_TCP_Connect(int slot, const char* address, int port);

// Sends all of the bytes, with no other thread's in between. Fails on a slot without a connection.
bool VM_TCP_Send(int slot, std::span<const uint8_t> bytes);

// The moment by which a reply that has begun must be whole; none until its first byte has come.
using ReplyDeadline = std::optional<std::chrono::steady_clock::time_point>;

// Fills all of the buffer with a reply, or with a part of one: the parts that share a deadline are one reply,
// which must be whole within the limit of its first byte. Not for a connection that has been handed to the
// device thread.
bool VM_TCP_Receive(int slot, std::span<uint8_t> buffer, ReplyDeadline& deadline);
bool VM_TCP_Receive(int slot, std::span<uint8_t> buffer);

// Takes the connection from the device thread, closes it and wakes whoever is blocked on it. Harmless when
// closed.
void VM_TCPSocket_Terminate(int slot);

// Closes every slot whose connect is under way, which fails it; the slots that are connected stay as they
// are. A thread that connects may hold what an ending of the library waits for.
void VM_TCP_BreakOffConnects();

// Hands the device's connection to its thread, or takes it back.
void SetSocketVarEnableorDisable(int dev, bool enable);

// Whether the connection is still the slot's, and in the hands of the device thread.
inline bool VM_TCP_IsServed(int dev, ConnectionId connection)
{
    // In this order: a slot that is enabled again has a new identity by then.
    const VM_Info& device = DeviceOf(dev);
    return device.SocketEnable_flg && device.Connection == connection;
}

// The device thread's own calls. They fail once the slot has gone on to another connection. A receive has no
// time limit, since the server may leave the device alone for hours; a send has the limit of every send.
bool VM_TCP_ServeSend(int dev, ConnectionId connection, std::span<const uint8_t> bytes);
int VM_TCP_ServeReceive(int dev, ConnectionId connection, uint8_t* buffer, int offset, int length);
