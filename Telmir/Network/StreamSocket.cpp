// Recording and playback, the same over both kinds of socket.
#include "Telmir/Network/StreamSocket.h"

#include "Support/File.h"
#include "Support/SafeC.h"
#include "Telmir/Common/DbgPrint.h"

#include <algorithm>
#include <utility>

StreamSocket::StreamSocket(const char* host, int port) : mPort(port)
{
    CopyField(mHost, host ? host : "");
}

void StreamSocket::BeginMessage(std::FILE* sourceFile)
{
    mSourceFile = sourceFile;
    mInsideMessage = false;
}

size_t StreamSocket::Fetch(MutableByteSpan buffer, ReadWait wait)
{
    if (mSourceFile)
        return ReadSourceFile(buffer);
    if (!mDump)
        return Read(buffer, wait);

    mDump->mCutShort = true; // It stays so if the read throws.
    const size_t count = Read(buffer, wait);
    mDump->mCutShort = false;
    mDump->Append(buffer.first(count));
    return count;
}

void StreamSocket::RefuseSourceFile()
{
    // The file's end indicator is what marks it as used up, and only a rewind clears it.
    std::fseek(mSourceFile, 0, SEEK_END);
    std::fgetc(mSourceFile);
    throw ErrMsg(ErrMsg::kRecordingCut, "Read: File maybe corrupted\n");
}

// A recording ends cleanly only between two messages, and only once. One that cannot be read is damaged.
size_t StreamSocket::ReadSourceFile(MutableByteSpan buffer)
{
    const bool unreadable = std::feof(mSourceFile) || std::ferror(mSourceFile);
    const bool wasInsideMessage = std::exchange(mInsideMessage, true);
    if (const size_t count = unreadable ? 0 : std::fread(buffer.data(), 1, buffer.size(), mSourceFile))
        return count;
    if (unreadable || wasInsideMessage || std::ferror(mSourceFile))
        throw ErrMsg(ErrMsg::kRecordingCut, "Read: File maybe corrupted\n");
    throw ErrMsg(ErrMsg::kRecordingEnded, "Read: File closed\n");
}

StreamSocket::Dump::Dump(StreamSocket& socket, std::FILE* file, uint8_t type, bool& leftOut)
    : mSocket(socket), mFile(file), mLeftOut(leftOut), mCanGoBack(std::fgetpos(file, &mStart) == 0)
{
    Append({&type, 1});
    mSocket.mDump = this;
}

StreamSocket::Dump::~Dump()
{
    mSocket.mDump = nullptr;
    if (!mCutShort)
        WriteOut(std::span(mGathered).first(mGatheredSize));
    if (!mCutShort && !mUnwritten)
        return;
    mLeftOut = mUnwritten; // One that a read cut short reached no decoder, so nothing is missing after it.
    if (!(mCanGoBack && CutStdioFileAt(mFile, mStart)))
        _DbgPrint(3, "An unfinished update could not be taken out of the recording");
}

void StreamSocket::Dump::Append(ByteSpan bytes)
{
    if (bytes.size() > mGathered.size() - mGatheredSize) {
        WriteOut(std::span(mGathered).first(std::exchange(mGatheredSize, 0)));
        if (bytes.size() > mGathered.size())
            return WriteOut(bytes);
    }
    std::ranges::copy(bytes, mGathered.begin() + static_cast<std::ptrdiff_t>(mGatheredSize));
    mGatheredSize += bytes.size();
}

void StreamSocket::Dump::WriteOut(ByteSpan bytes)
{
    if (mUnwritten || bytes.empty())
        return;
    if (std::fwrite(bytes.data(), 1, bytes.size(), mFile) == bytes.size())
        return;
    mUnwritten = true;
    _DbgPrint(3, "fwrite Error");
}
