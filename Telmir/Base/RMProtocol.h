// The console protocol as the desktop objects and the JNI layer see it: the opening, the dispatch of server
// messages, the control messages, and the stream with its traffic counters. Socket failures throw ErrMsg.
#pragma once

#include "Telmir/Common/DataStruct.h"
#include "Telmir/Network/NtwStream.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <span>
#include <utility>

class RMDesktop;

class RMProtocol {
public:
    // What ProtocolHandler returns for a frame update. For any other message it returns the type.
    static constexpr int kFrameDecoded = 0;
    static constexpr int kFrameNotDecoded = -1;

    // The one dump flag: frame updates are copied to the dump file.
    static constexpr int kDumpFrameUpdates = 1;

    virtual ~RMProtocol();

    virtual void SetDesktop(RMDesktop* desktop) = 0;
    virtual bool InitHandShake(const RMConnInfo_t& info) = 0;
    virtual int Authenticate(UserInfo_t info) = 0;
    virtual int ProtocolHandler() = 0;
    virtual bool ProcAlive(bool ack) = 0;
    virtual bool ProcSetScreenUI(int first, int second, int third) = 0;
    virtual int ProcGetScreenUI() = 0;
    virtual bool ProcQos(int first, int second, int third) = 0;
    virtual bool ProcSetScreenEncryption(EncryptionType type, const char* key) = 0;
    virtual void SetFWProtocol(uint8_t flag) = 0;

    // The operations of NtwStream, counting what passes. A message is a start, its writes and a flush.
    virtual uint8_t StreamWrite8(uint8_t value) = 0;
    virtual uint16_t StreamWrite16(uint16_t value) = 0;
    virtual uint32_t StreamWrite32(uint32_t value) = 0;
    virtual size_t StreamWrite(std::span<const uint8_t> bytes) = 0;
    virtual void StreamWriteStart() = 0;
    virtual size_t StreamWriteFlush() = 0;
    virtual size_t StreamWriteSkip(size_t count) = 0;
    virtual uint16_t PseudoStreamSwap16(uint16_t value) = 0;
    virtual uint32_t PseudoStreamSwap32(uint32_t value) = 0;
    virtual uint8_t StreamRead8() = 0;
    virtual uint16_t StreamRead16() = 0;
    virtual uint32_t StreamRead32() = 0;
    virtual size_t StreamRead(std::span<uint8_t> bytes) = 0;
    virtual uint64_t StreamReadSkip(uint64_t count) = 0;
    virtual size_t StreamRecv(std::span<uint8_t> bytes) = 0;

    // Stores the counters where the pointers are not null, and returns their sum. All three wrap at 32 bits.
    virtual int GetNetworkBW(int* sent, int* received) = 0;
    virtual void ResetNetworkBW();

    // Wishes of the video thread, which the dispatcher carries to the socket at the start of the next
    // message. The files stay the caller's.
    void StartDumpData(int flags, std::FILE* file);
    void StopDumpData(int flags);
    // True once after an update that the dump file could not take, and so does not hold.
    bool TakeLeftOutUpdate() { return std::exchange(mDumpLeftOut, false); }
    void ChangeSourceToFile(std::FILE* file);
    void ChangeSourceToSocket();

    bool LoggedIn() const { return mStream->LoggedIn(); }

    // The stream's session, for the writer of a message, who holds the write lock.
    uint32_t Session() const { return mStream->Session(); }

    // True while the message being read comes from a recording, and so is not the BMC's word on anything.
    bool ReadsRecording() const { return mSourceFile != nullptr; }
    // True while that message is read from the start of the file, as after a load or a rewind.
    bool ReadsRecordingFromItsStart() const { return mSourceAtStart; }

protected:
    int mDumpFlags = 0;
    std::FILE* mDumpFile = nullptr;
    bool mDumpLeftOut = false;
    std::FILE* mSourceFile = nullptr; // Null: messages come from the network.
    bool mSourceAtStart = false;
    RMDesktop* mDesktop = nullptr;
    std::unique_ptr<NtwStream> mStream = std::make_unique<NtwStream>();
    std::atomic<uint32_t> mSentBytes = 0;
    std::atomic<uint32_t> mReceivedBytes = 0;
};
