// The calls to a Java TLS socket. Java's counts are checked before any byte is copied on their word.
#include "Support/JavaTlsSocket.h"

namespace {

constexpr int kFailure = -1;

} // namespace

JavaTlsSocket::JavaTlsSocket(JNIEnv* env, jobject socket, jclass type, jobject readBuffer,
                             jobject writeBuffer)
    : mSocket(env, socket), connectMid(FindMethod(env, type, "connect", "()Z")),
      disconnectMid(FindMethod(env, type, "disconnect", "()Z")),
      sslWriteMid(FindMethod(env, type, "sslWrite", "(I)I")),
      sslReadMid(FindMethod(env, type, "sslRead", "(I)I")), readDataObj(env, readBuffer),
      writeDataObj(env, writeBuffer), readDataBuffer(DirectBytesOf(env, readBuffer)),
      writeDataBuffer(DirectBytesOf(env, writeBuffer))
{
}

bool JavaTlsSocket::connect() const
{
    return CallBoolean(AttachedEnv(mSocket.vm()), mSocket.get(), connectMid);
}

bool JavaTlsSocket::connect(std::string& reason) const
{
    const AttachedEnv env(mSocket.vm());
    if (!env || !connectMid) {
        reason = "the socket cannot be called";
        return false;
    }
    const jboolean connected = env->CallBooleanMethod(mSocket.get(), connectMid);
    if (std::optional<std::string> thrown = TakeException(env)) {
        reason = std::move(*thrown);
        return false;
    }
    if (!connected)
        reason = "connect() returned false";
    return connected;
}

void JavaTlsSocket::disconnect() const
{
    CallBoolean(AttachedEnv(mSocket.vm()), mSocket.get(), disconnectMid);
}

int JavaTlsSocket::write(ByteSpan bytes) const
{
    if (writeDataBuffer.empty())
        return kFailure;
    const AttachedEnv env(mSocket.vm());
    int sent = 0;
    for (ByteReader rest(bytes); rest.remaining() > 0;) {
        const ByteSpan piece = rest.takeUpTo(writeDataBuffer.size());
        const auto asked = static_cast<jint>(piece.size());
        std::copy(piece.begin(), piece.end(), writeDataBuffer.begin());
        const jint count = CallInt(env, mSocket.get(), sslWriteMid, asked).value_or(kFailure);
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
    if (readDataBuffer.empty())
        return kFailure;
    const AttachedEnv env(mSocket.vm());
    ByteWriter out(buffer);
    for (int call = 0; call < mostCalls && out.size() < buffer.size(); ++call) {
        const auto asked = static_cast<jint>(std::min(buffer.size() - out.size(), readDataBuffer.size()));
        const jint count = CallInt(env, mSocket.get(), sslReadMid, asked).value_or(kFailure);
        if (count <= 0 || count > asked)
            return kFailure;
        out.bytes(readDataBuffer.first(count));
    }
    return static_cast<int>(out.size());
}

bool JavaTlsSocket::isSameSocketAs(const JavaTlsSocket& other) const
{
    const AttachedEnv env(mSocket.vm());
    return env && env->IsSameObject(mSocket.get(), other.mSocket.get());
}
