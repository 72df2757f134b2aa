// The natives of velnor.ssl.SSLSocketVirtualStorageClient, and the calls up to the socket of each slot.
#include "Core/lib_VirtualStorage/TlsBridge.h"

#include "Core/lib_VirtualStorage/Log.h"
#include "Support/Immortal.h"
#include "Support/JavaTlsSocket.h"

#include <cstdio>

namespace {

constexpr int kBridgeSlots = 20;

struct SocketFactory {
    GlobalRef sslSocketVirtualStorageClientClass;
    jmethodID createSocketMid;
};

SharedSlot<SocketFactory> factory;
SharedSlot<JavaTlsSocket> SocketArray[kBridgeSlots];

} // namespace

extern "C" JNIEXPORT void JNICALL Java_velnor_ssl_SSLSocketVirtualStorageClient_initForNativeCode(JNIEnv* env,
                                                                                                  jclass type)
{
    RunNative(env, [&] {
        const jmethodID method = FindStaticMethod(env, type, "createSocket", "(ILjava/lang/String;II)I");
        factory.exchange(std::make_shared<SocketFactory>(SocketFactory{GlobalRef(env, type), method}));
    });
}

extern "C" JNIEXPORT void JNICALL Java_velnor_ssl_SSLSocketVirtualStorageClient_registerFunctionForNativeCode(
    JNIEnv* env, jobject self, jclass type, jobject readBuffer, jobject writeBuffer, jint slot)
{
    RunNative(env, [&] {
        if (slot < 0 || slot >= kBridgeSlots)
            return;
        const auto socket = std::make_shared<JavaTlsSocket>(env, self, type, readBuffer, writeBuffer);
        // A thread may be blocked in a read of the object that is replaced, and with it whoever waits for
        // the slot. Ending its connection fails that read, and the slot's owner then ends the link as it
        // ends any other. The same object registered again goes on with its connection.
        const auto replaced = SocketArray[slot].exchange(socket);
        if (replaced && !replaced->isSameSocketAs(*socket))
            replaced->disconnect();
    });
}

int javaSSLSocketVirtualStorageClientCreateSocket(int slot, const char* host, int port, int secType)
{
    const auto java = factory.load();
    if (!java) {
        _DbgVMPrint(VMLOG_ERROR,
                    "The security type %d asks for TLS, but "
                    "SSLSocketVirtualStorageClient.initForNativeCode has not been called",
                    secType);
        return -1;
    }
    const GlobalRef& type = java->sslSocketVirtualStorageClientClass;
    const AttachedEnv env(type.vm());
    if (!env)
        return -1;
    const LocalRef name = NewJavaString(env, host);
    return CallStaticInt(env, type.get(), java->createSocketMid, jint{slot}, name.get(), jint{port},
                         jint{secType})
        .value_or(-1);
}

int javaSSLSocketVirtualStorageClientConnect(int slot, std::string& reason)
{
    const auto socket = SocketArray[slot].load();
    if (!socket)
        reason = "no socket is registered for the slot";
    return socket && socket->connect(reason);
}

void javaSSLSocketVirtualStorageClientDisconnect(int slot)
{
    if (const auto socket = SocketArray[slot].exchange(nullptr))
        socket->disconnect();
}

int javaSSLSocketVirtualStorageClientWrite(ByteSpan data, int slot)
{
    const auto socket = SocketArray[slot].load();
    if (!socket)
        return 0;
    const auto length = static_cast<int>(data.size());
    if (data.size() > socket->writeCapacity())
        std::printf("%s len(%d) is larger than buffer(%lld).\n", __func__, length,
                    static_cast<long long>(socket->writeCapacity()));
    const int sent = socket->write(data);
    if (sent != length)
        std::printf("%s write_len is not equal.\n", __func__);
    return sent;
}

int javaSSLSocketVirtualStorageClientRead(MutableByteSpan buffer, int slot, bool patient)
{
    const auto socket = SocketArray[slot].load();
    return socket ? socket->read(buffer, patient ? JavaTlsSocket::kMostReadCalls : 1) : 0;
}
