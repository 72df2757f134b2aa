// The native of SSLSocketClient, and the calls by which a secure socket reaches that Java object.
#include "Telmir/Common/TlsBridge.h"

#include "Support/Immortal.h"
#include "Support/JavaTlsSocket.h"

namespace {

constexpr int kFailure = -1;

// The registration that waits for its secure socket.
SharedSlot<JavaTlsSocket> sslSocketClient;

} // namespace

extern "C" JNIEXPORT void JNICALL Java_velnor_ssl_SSLSocketClient_registerFunctionForNativeCode(
    JNIEnv* env, jobject self, jclass type, jobject readDataObj, jobject writeDataObj)
{
    RunNative(env, [&] {
        sslSocketClient.exchange(std::make_shared<JavaTlsSocket>(env, self, type, readDataObj, writeDataObj));
    });
}

TlsRegistration ClaimTlsRegistration()
{
    return sslSocketClient.exchange(nullptr);
}

bool javaSSLSocketClientConnect(const TlsRegistration& registration)
{
    return registration && registration->connect();
}

void javaSSLSocketClientDisconnect(const TlsRegistration& registration)
{
    // A Java object may have registered again for the next connection. That registration holds references of
    // its own, and the object's next connect comes after this disconnect.
    if (registration)
        registration->disconnect();
}

int javaSSLSocketClientWrite(const TlsRegistration& registration, ByteSpan bytes)
{
    return registration ? registration->write(bytes) : kFailure;
}

int javaSSLSocketClientRead(const TlsRegistration& registration, MutableByteSpan buffer)
{
    return registration ? registration->read(buffer) : kFailure;
}

int javaSSLSocketClientReadOnce(const TlsRegistration& registration, MutableByteSpan buffer)
{
    return registration ? registration->read(buffer, 1) : kFailure;
}
