// The calls up to the Java TLS socket of a slot, which the JNI layer defines. On a slot for which no socket
// is registered they do nothing and give 0.
#pragma once

#include "Support/Bytes.h"

#include <string>

// Has Java make and register the slot's socket: 0 when it has.
int javaSSLSocketVirtualStorageClientCreateSocket(int slot, const char* host, int port, int secType);

// 1 when connected; else 0, with Java's reason for the failure.
int javaSSLSocketVirtualStorageClientConnect(int slot, std::string& reason);

// Also ends the registration. A read or write under way keeps the socket and its buffers until it returns.
void javaSSLSocketVirtualStorageClientDisconnect(int slot);

// These give the bytes moved, which may be fewer than were asked for, or less than 1 on failure. A patient
// read, that of a device's link while it is served, asks Java until the buffer is full; any other asks once,
// so that its caller keeps its own limits between the calls.
int javaSSLSocketVirtualStorageClientWrite(ByteSpan data, int slot);
int javaSSLSocketVirtualStorageClientRead(MutableByteSpan buffer, int slot, bool patient);
