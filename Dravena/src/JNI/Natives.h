// What the natives of velnor.vstorage.VirtualStorage share.
#pragma once

#include "Core/lib_VirtualStorage/State.h"
#include "Support/Jni.h"
#include "Support/Lock.h"

#define VIRTUAL_STORAGE_NATIVE(Result, name)                                                                 \
    extern "C" JNIEXPORT Result JNICALL Java_velnor_vstorage_VirtualStorage_##name

// What Java has told the library.
struct JavaVSUI {
    // Guards the three texts. The credentials are kept as Java gave them, whatever their length: only the
    // engine decides whether the BMC can be sent them.
    Immortal<Mutex> LoginLock;
    Immortal<std::string> UserName;
    Immortal<std::string> Password;
    char ServerIP[kAddressSize + 1]{};

    // Held through a list refresh, which is also as long as these two are valid.
    Immortal<Mutex> ListLock;
    JNIEnv* CBListEnv = nullptr;
    jobjectArray CBListArray = nullptr;

    // From the first JASWInit to JThterminate, the number of that run; else 0. The threads of one run thus
    // serve every start within it, and never outlive it into the next.
    std::atomic<int> Running_flg = 0;
};

extern JavaVSUI java_vsui;

// An address that is too long for its field is stored empty.
void StoreJavaLogin(const LoginRequest& login);
LoginRequest JavaLogin();

// Keeps the address that the engine has found for a host name, so that all connections go to the same
// machine.
void StoreResolvedAddress(const std::string& name, const std::string& address);
