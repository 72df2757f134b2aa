// The protocol that the BMC's KVM service speaks: it opens like RFB 3.8 and goes on with messages of its own.
#pragma once

#include "Telmir/Base/RMProtocol.h"

class RFBProtocol final : public RMProtocol {
public:
    ~RFBProtocol() override;

    void SetDesktop(RMDesktop* desktop) override { mDesktop = desktop; }
    bool InitHandShake(const RMConnInfo_t& info) override;
    int Authenticate(UserInfo_t info) override;
    int ProtocolHandler() override;
    bool ProcAlive(bool ack) override;
    bool ProcSetScreenUI(int first, int second, int third) override;
    int ProcGetScreenUI() override;
    bool ProcQos(int first, int second, int third) override;
    bool ProcSetScreenEncryption(EncryptionType type, const char* key) override;
    void SetFWProtocol(uint8_t flag) override { mFWProtocol = flag; }

    uint8_t StreamWrite8(uint8_t value) override { return Sending(1).StreamWrite8(value); }
    uint16_t StreamWrite16(uint16_t value) override { return Sending(2).StreamWrite16(value); }
    uint32_t StreamWrite32(uint32_t value) override { return Sending(4).StreamWrite32(value); }
    size_t StreamWrite(std::span<const uint8_t> bytes) override
    {
        return Sending(bytes.size()).StreamWrite(bytes);
    }
    void StreamWriteStart() override { stream().StreamWriteStart(); }
    size_t StreamWriteFlush() override { return stream().StreamWriteFlush(); }
    size_t StreamWriteSkip(size_t count) override { return Sending(count).StreamWriteSkip(count); }
    uint16_t PseudoStreamSwap16(uint16_t value) override { return NtwStream::PseudoStreamSwap16(value); }
    uint32_t PseudoStreamSwap32(uint32_t value) override { return NtwStream::PseudoStreamSwap32(value); }
    uint8_t StreamRead8() override { return Received(stream().StreamRead8(), 1); }
    uint16_t StreamRead16() override { return Received(stream().StreamRead16(), 2); }
    uint32_t StreamRead32() override { return Received(stream().StreamRead32(), 4); }
    size_t StreamRead(std::span<uint8_t> bytes) override
    {
        return Received(stream().StreamRead(bytes), bytes.size());
    }
    uint64_t StreamReadSkip(uint64_t count) override
    {
        return Received(stream().StreamReadSkip(count), count);
    }
    size_t StreamRecv(std::span<uint8_t> bytes) override
    {
        return Received(stream().StreamRecv(bytes), bytes.size());
    }
    int GetNetworkBW(int* sent, int* received) override;

private:
    int LogIn(UserInfo_t& info);
    bool ProcVersion();
    bool ProcSecurity();
    bool ProcToken(std::span<const char> token);
    bool ProcClientInit();
    bool ProcServerInit();
    void ReadRefusalReason(UserInfo_t& info);

    int HandleFrameUpdate();

    // The stream without the counters, for the protocol's own messages.
    NtwStream& stream();
    NtwStream& Sending(size_t count);

    // Bytes played from a recording are not the network's.
    template <typename Result>
    Result Received(Result result, uint64_t count)
    {
        if (!mSourceFile)
            mReceivedBytes += static_cast<uint32_t>(count);
        return result;
    }

    const int mMajorVersion = 3;
    const int mMinorVersion = 8;

    // Not 0: the BMC's language message has three values, and it expects three back.
    std::atomic<uint8_t> mFWProtocol = 0;
};
