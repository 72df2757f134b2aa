// The calls to a Java TLS socket. Java's counts are checked before any byte is copied on their word.
#include "Support/JavaTlsSocket.h"

namespace {

constexpr int kFailure = -1;

} // namespace

JavaTlsSocket::JavaTlsSocket(JNIEnv* env, jobject socket, jclass type, jobject readBuffer,
                             jobject writeBuffer)
    : mSocket(env, socket), mConnect(FindMethod(env, type, "connect", "()Z")),
      mDisconnect(FindMethod(env, type, "disconnect", "()Z")),
      mSslWrite(FindMethod(env, type, "sslWrite", "(I)I")),
      mSslRead(FindMethod(env, type, "sslRead", "(I)I")), mReadBuffer(env, readBuffer),
      mWriteBuffer(env, writeBuffer), mReadBytes(DirectBytesOf(env, readBuffer)),
      mWriteBytes(DirectBytesOf(env, writeBuffer))
{
}

bool JavaTlsSocket::connect() const
{
    return CallBoolean(AttachedEnv(mSocket.vm()), mSocket.get(), mConnect);
}

void JavaTlsSocket::disconnect() const
{
    CallBoolean(AttachedEnv(mSocket.vm()), mSocket.get(), mDisconnect);
}

int JavaTlsSocket::write(ByteSpan bytes) const
{
    if (mWriteBytes.empty())
        return kFailure;
    const AttachedEnv env(mSocket.vm());
    int sent = 0;
    for (ByteReader rest(bytes); rest.remaining() > 0;) {
        const ByteSpan piece = rest.takeUpTo(mWriteBytes.size());
        const auto asked = static_cast<jint>(piece.size());
        std::copy(piece.begin(), piece.end(), mWriteBytes.begin());
        const jint count = CallInt(env, mSocket.get(), mSslWrite, asked).value_or(kFailure);
        if (count <= 0 || count > asked)
            return count > asked ? kFailure : count;
        sent += count;
        if (count < asked)
            break;
    }
    return sent;
}

int JavaTlsSocket::read(MutableByteSpan buffer, int mostCalls) const
{
    if (mReadBytes.empty())
        return kFailure;
    const AttachedEnv env(mSocket.vm());
    ByteWriter out(buffer);
    for (int call = 0; call < mostCalls && out.size() < buffer.size(); ++call) {
        const auto asked = static_cast<jint>(std::min(buffer.size() - out.size(), mReadBytes.size()));
        const jint count = CallInt(env, mSocket.get(), mSslRead, asked).value_or(kFailure);
        if (count <= 0 || count > asked)
            return kFailure;
        out.bytes(mReadBytes.first(count));
    }
    return static_cast<int>(out.size());
}

bool JavaTlsSocket::isSameSocketAs(const JavaTlsSocket& other) const
{
    const AttachedEnv env(mSocket.vm());
    return env && env->IsSameObject(mSocket.get(), other.mSocket.get());
}
