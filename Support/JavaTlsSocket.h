// A TLS connection that a Java object owns. Bytes cross in two direct buffers of that object; one thread may
// read while another writes. Both libraries' bridges keep one of these for each registration.
#pragma once

#include "Support/Jni.h"

class JavaTlsSocket {
public:
    static constexpr int kMostReadCalls = 50;

    // Looks up connect, disconnect, sslWrite and sslRead on `type`. What is missing fails when it is needed.
    JavaTlsSocket(JNIEnv* env, jobject socket, jclass type, jobject readBuffer, jobject writeBuffer);

    bool connect() const;
    // The same, but what Java throws is the failure's reason, which it gives instead of passing the exception
    // on.
    bool connect(std::string& reason) const;
    void disconnect() const;

    // Sends in pieces that fit Java's buffer. Returns the count sent, which is short when Java's was, or 0 or
    // less on failure.
    int write(ByteSpan bytes) const;

    // Asks Java up to `mostCalls` times to fill the buffer. Returns the count, which may be short, or -1 on
    // failure, even when some bytes had come.
    int read(MutableByteSpan buffer, int mostCalls = kMostReadCalls) const;

    // True when both stand for the same Java object.
    bool isSameSocketAs(const JavaTlsSocket& other) const;

    std::size_t writeCapacity() const { return writeDataBuffer.size(); }

private:
    GlobalRef mSocket;
    jmethodID connectMid;
    jmethodID disconnectMid;
    jmethodID sslWriteMid;
    jmethodID sslReadMid;
    GlobalRef readDataObj;
    GlobalRef writeDataObj;
    MutableByteSpan readDataBuffer;
    MutableByteSpan writeDataBuffer;
};
