// The Java application as Telmir meets it: a fresh copy of the library in a fake JVM, with the classes,
// objects and buffers that its natives expect. Any thread may call a native.
#pragma once

#include "tests/support/FakeTlsSocket.h"
#include "tests/support/KvmBmc.h"
#include "tests/support/Library.h"

enum class KvmTransport { Tcp, Tls };

class TelmirHost {
public:
    using Lines = std::vector<std::string>;

    // Room for 1024 x 768 pixels, and for the largest cursor.
    static constexpr std::size_t kFrameCapacity = 1024 * 768 * 4;
    static constexpr std::size_t kCursorCapacity = 20 + 4096 * 4;

    // A test that links TelmirLinked, to ask what a thread inside holds, passes Library::ThisProgram().
    explicit TelmirHost(Library library = Library("Telmir"));

    // A native of RemoteVideo, by its Java name: call("setPowerOn", 1), call<jint>("runImage").
    template <typename Result = void, typename... Arguments>
    Result call(const std::string& name, const Arguments&... arguments)
    {
        return jvm.call<Result>(library.symbol("Java_velnor_telmir_ui_RemoteVideo_" + name), viewer,
                                arguments...);
    }

    // The natives of RMConnection and SSLSocketClient, and RemoteVideo's init, on the objects below.
    bool initConnection();
    bool keepActive();
    int checkValidUser();
    void registerTls(const FakeTlsSocket& socket);
    void init() { call("init", viewerClass, frame, cursor); }

    // For a BMC that is bytes in memory, as a fuzzer has it: `socket` stands for every TLS connection, with
    // these as its sslRead and sslWrite, which take the count that the library passes, and the logger hears
    // nothing. Ends with initConnection.
    void serveFromMemory(FakeTlsSocket& socket, std::function<jlong(std::size_t)> read,
                         std::function<jlong(std::size_t)> write);

    // Fills connInfo and userInfo with what this BMC accepts. For TLS it makes `tls` and registers it.
    void aimAt(const KvmBmc& bmc, KvmTransport transport = KvmTransport::Tcp);

    struct Login {
        bool connected = false; // the result of keepActive
        int result = -1;        // the result of checkValidUser, which is called only when connected
        std::unique_ptr<KvmSession> session;
    };

    // Runs keepActive and checkValidUser while another thread plays the BMC.
    Login logIn(KvmBmc& bmc, const Mischief& mischief = {});

    // aimAt, logIn and init; throws on failure. The keyboard settings that init sends are taken off the
    // connection, and the callbacks and the log so far are forgotten.
    std::unique_ptr<KvmSession> open(KvmBmc& bmc, KvmTransport transport = KvmTransport::Tcp);

    // The callbacks since the last take, dbgPrint apart, such as "privilegeCtrl(1, 4, [104 105, 254 zeros])".
    // The zeros at the end of an array are counted.
    Lines takeCallbacks();

    // The lines that reached dbgPrint since the last take, such as "[1] Destruct RMDesktop".
    Lines takeLog();

    FakeJvm jvm;
    Library library;

    // A test may change any of these before the native that takes it.
    JavaRef connInfo;
    JavaRef userInfo;
    JavaRef viewerClass;
    JavaRef viewer;
    JavaRef frame = MakeDirectBuffer(kFrameCapacity);
    JavaRef cursor = MakeDirectBuffer(kCursorCapacity);
    std::optional<FakeTlsSocket> tls;

    // The connections of every TLS object that registerTls registered.
    std::vector<std::shared_ptr<FakeTlsSocket::Connection>> registeredTls;

private:
    void* connectionNative(const std::string& name) const;

    JavaRef mConnection = MakeObject(MakeClass("velnor/telmir/jni/RMConnection"));
    std::mutex mLogMutex; // guards mLog
    Lines mLog;
};
