// The byte transport under the protocol stream, with the two hooks of screen recording: a copy of what is
// received, and a file that is read in place of the network. Failures throw ErrMsg.
#pragma once

#include "Support/Bytes.h"
#include "Telmir/Common/DataStruct.h"

#include <array>
#include <cstdio>

enum class ReadWait {
    ForMore,       // The bytes are all on their way, so the socket may wait for them.
    ForFirstBytes, // The peer may send fewer than there is room for.
};

// One thread may read while another writes. The recording hooks belong to the reader.
class StreamSocket {
public:
    // A host that is too long for its field counts as empty.
    StreamSocket(const char* host, int port);
    StreamSocket(const StreamSocket&) = delete;
    virtual ~StreamSocket() = default;

    virtual bool Connect() = 0;

    // These two use the network. They return how many bytes they moved, which is at least 1.
    virtual size_t Read(MutableByteSpan buffer, ReadWait wait) = 0;
    virtual size_t Write(ByteSpan bytes) = 0;

    // Ends the connection from any thread, so that a transfer under way on another fails soon. The socket
    // itself goes later.
    virtual void EndConnection() = 0;

    // The next message comes from this recording, or from the network when it is null.
    void BeginMessage(std::FILE* sourceFile);

    // Read, with the recording hooks.
    size_t Fetch(MutableByteSpan buffer, ReadWait wait);

    // Throws as for a recording that is cut, and for every later message until the file is rewound.
    [[noreturn]] void RefuseSourceFile();

    // Copies one message to an unbuffered file: its type byte, which has been read already, and all that is
    // received while this lives. A message that a failure cuts short, or that cannot all be written, is taken
    // out of the file again, so that what follows it stays in step. Small pieces are gathered, so that a
    // small message costs one write.
    class Dump {
    public:
        // leftOut is set when the file cannot take the whole message, which is then taken out again.
        Dump(StreamSocket& socket, std::FILE* file, uint8_t type, bool& leftOut);
        Dump(const Dump&) = delete;
        ~Dump();

    private:
        friend StreamSocket;

        static constexpr size_t kGatherSize = 4096; // As much as a buffered C stream would gather.

        void Append(ByteSpan bytes);
        void WriteOut(ByteSpan bytes);

        StreamSocket& mSocket;
        std::FILE* mFile;
        bool& mLeftOut;
        std::fpos_t mStart = {};
        bool mCanGoBack;
        bool mCutShort = false;
        bool mUnwritten = false;
        std::array<uint8_t, kGatherSize> mGathered;
        size_t mGatheredSize = 0;
    };

protected:
    char mHost[kHostFieldSize] = {};
    int mPort;

private:
    size_t ReadSourceFile(MutableByteSpan buffer);

    Dump* mDump = nullptr;
    std::FILE* mSourceFile = nullptr;
    bool mInsideMessage = false;
};
