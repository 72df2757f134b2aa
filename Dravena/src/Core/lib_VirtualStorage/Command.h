// What an executor (a row's CMDExecute) works with.
//
// It runs on the device thread with the device's SourceLock held: the source is open and stays so until it
// returns, and it must not mount, unmount or reset the device. It finds the command in CBWCB (zero beyond
// bCBWCBLength, which is at most 16), dCBWDataTransferLength and b_DataIn, and ends with Answer, Accept or
// Fail. When it calls none, the command passes without data. The last call counts, so one executor may amend
// what another answered.
//
// The state machine keeps these rules for every row:
// - The status goes out after the executor has returned, and is this command's own.
// - A transfer length that does not fit the buffers fails as InvalidField, and the executor is not called.
// - No more IN data goes out than the transfer length, and none when the wrapper is not an IN wrapper.
// - SenseData says Good at the start of every command but REQUEST SENSE and INQUIRY, and of every mount.
// - While WriteProtect_flg is set, every command that is not known to leave the medium as it is
//   (LeavesMediumAsItIs, by the type of device that the server is shown) fails as WriteProtected before any
//   executor sees it, and a disk's MODE SENSE shows the protection, whoever answered it.
// - Once the source is closed, commands fail as NoMedium. An executor that throws fails as InternalFailure.
#pragma once

#include "Core/lib_VirtualStorage/Packets.h"
#include "Core/lib_VirtualStorage/State.h"

#include <algorithm>
#include <span>

constexpr size_t kStatusPDUSize = 21;
constexpr size_t kMaxOutData = kTransferBufferSize - kPacketHeaderSize;
constexpr size_t kMaxInData = kMaxOutData - kStatusPDUSize;

enum : uint8_t { CSW_PASSED = 0, CSW_FAILED = 1 };

// Where fixed-format sense data keeps a Sense.
constexpr size_t kSenseKeyOffset = 2;
constexpr size_t kSenseAscOffset = 12;
constexpr size_t kSenseAscqOffset = 13;
constexpr uint8_t kSenseKeyMask = 0x0F; // Its byte also holds flags.

// Fixed-format sense data that says there is no sense: current error, ten more bytes.
inline constexpr std::array<uint8_t, 18> ab_ReqSense_success{0x70, 0, 0, 0, 0, 0, 0, 0x0A};

// All the room there is for IN data, whatever the transfer length. It holds the bytes of earlier commands.
inline std::span<uint8_t> InBuffer(VM_Info& device)
{
    return {device.Thread.p_TxBuf.get() + kPacketHeaderSize, kMaxInData};
}

// The command's OUT data; empty for an IN wrapper.
inline std::span<uint8_t> OutData(VM_Info& device)
{
    const auto length = static_cast<size_t>(device.b_DataIn ? 0 : device.dCBWDataTransferLength);
    return {device.Thread.p_RxBuf.get() + kPacketHeaderSize, length};
}

// The sense that the next REQUEST SENSE will report.
inline Sense StoredSense(const VM_Info& device)
{
    const auto& data = device.SenseData;
    return {static_cast<uint8_t>(data[kSenseKeyOffset] & kSenseKeyMask), data[kSenseAscOffset],
            data[kSenseAscqOffset]};
}

inline void StoreSense(VM_Info& device, Sense sense)
{
    device.SenseData = {};
    std::ranges::copy(ab_ReqSense_success, device.SenseData.begin());
    device.SenseData[kSenseKeyOffset] = sense.key;
    device.SenseData[kSenseAscOffset] = sense.asc;
    device.SenseData[kSenseAscqOffset] = sense.ascq;
}

// The command passes, and the first bytes of InBuffer are its IN data.
inline void Answer(VM_Info& device, size_t length)
{
    device.DataInLen = static_cast<int32_t>(std::min(length, kMaxInData));
    device.CSWSense = Sense::Good;
    device.bCSWStatus = CSW_PASSED;
}

// The command passes, having taken only this much of its OUT data; the rest is the residue.
inline void Accept(VM_Info& device, size_t length)
{
    Answer(device, 0);
    device.DataOutLen = static_cast<int32_t>(std::min(length, OutData(device).size()));
}

// The command fails, whatever the sense, and moves no data. The sense is kept for REQUEST SENSE; an executor
// that has a drive's own sense data writes it over SenseData afterwards.
inline void Fail(VM_Info& device, Sense sense)
{
    StoreSense(device, sense);
    device.DataInLen = 0;
    device.DataOutLen = 0;
    device.CSWSense = sense;
    device.bCSWStatus = CSW_FAILED;
}

// Whether the status wrapper says that the command passed: it says that it failed when the command failed,
// and also when the ASC or ASCQ of its sense is not 0. A failure may have neither, as an ABORTED COMMAND has.
inline bool Passes(const VM_Info& device)
{
    return device.bCSWStatus == CSW_PASSED && device.CSWSense.asc == 0 && device.CSWSense.ascq == 0;
}

// How much of the IN data answered so far goes out to the server.
inline size_t InDataSent(const VM_Info& device)
{
    return device.b_DataIn
               ? static_cast<size_t>(std::min<int64_t>(device.DataInLen, device.dCBWDataTransferLength))
               : 0;
}

// The two transfer buffers, which InBuffer and OutData point into.
inline void AllocateDevThreadMem(int dev)
{
    VMThrdInfoStructure& thread = DeviceOf(dev).Thread;
    thread.p_TxBuf = std::make_unique<uint8_t[]>(kTransferBufferSize);
    thread.p_RxBuf = std::make_unique<uint8_t[]>(kTransferBufferSize);
}

inline void FreeDevThreadMem(int dev)
{
    VMThrdInfoStructure& thread = DeviceOf(dev).Thread;
    thread.p_TxBuf.reset();
    thread.p_RxBuf.reset();
}
