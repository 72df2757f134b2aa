// The calls up to Java's SSLSocketClient, which the JNI layer defines. Each registration by Java serves one
// secure socket, so an old socket cannot touch a newer one. With a null registration every call fails.
#pragma once

#include "Support/Bytes.h"

#include <memory>

class JavaTlsSocket;
using TlsRegistration = std::shared_ptr<JavaTlsSocket>;

// Hands over the registration that Java made last, unless a socket has claimed it already.
TlsRegistration ClaimTlsRegistration();

bool javaSSLSocketClientConnect(const TlsRegistration& registration);

// The registration's Java references go with its last copy.
void javaSSLSocketClientDisconnect(const TlsRegistration& registration);

// These return the count moved, or 0 or less on failure. The first read asks Java again until the buffer is
// full, up to 50 times; the second asks once.
int javaSSLSocketClientWrite(const TlsRegistration& registration, ByteSpan bytes);
int javaSSLSocketClientRead(const TlsRegistration& registration, MutableByteSpan buffer);
int javaSSLSocketClientReadOnce(const TlsRegistration& registration, MutableByteSpan buffer);
