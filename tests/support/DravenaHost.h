// The Java side of Dravena, over the fake JVM: its natives under their Java names, the threads that stay
// inside them, and a record of all that the library tells Java.
//
//   MediaBmc bmc;
//   DravenaHost host;
//   host.Start(bmc);
//   host.Mount(0, "ISO File", path);
//   bmc.Read(0, 16, 1, 2048);
#pragma once

#include "tests/support/FakeTlsSocket.h"
#include "tests/support/Library.h"
#include "tests/support/MediaBmc.h"

// Whatever waits throws std::runtime_error, with what came instead, when its event does not come in time.
class DravenaHost {
public:
    static constexpr const char* kUser = "admin";
    static constexpr const char* kPassword = "open sesame";

    struct Setup {
        std::optional<int> variant; // else 2, 0 or 4, whichever has as many devices as the BMC
        bool tls = false;
        bool polling = false; // the status thread, whose messages and GUI states come at any moment
        bool supervision = true;
    };

    struct LogLine {
        std::string level;
        std::string text;

        bool operator==(const LogLine&) const = default;
    };

    // A test that links DravenaLinked, to reach or replace what is inside, passes Library::ThisProgram().
    explicit DravenaHost(Library library = Library("Dravena"));
    ~DravenaHost();

    // Initialises, gives the credentials and starts the threads. What that told Java is forgotten.
    void Start(const MediaBmc& bmc, const Setup& setup);
    void Start(const MediaBmc& bmc) { Start(bmc, {}); }

    // Runs a native such as "StartDev1Thread" on a thread of its own, until Stop.
    void StartThread(const std::string& native);

    // Terminates the library and waits for the threads. An exception that left one of them comes out here.
    void Stop();

    // The device's media list; mode 0 scans the drives first.
    std::vector<std::string> List(int device, int mode = 1);

    // Adds a media type that the variant hides to every device's list.
    void Offer(std::uint8_t mediaType);

    // Asks for the mount of the first list entry that starts with `entry`. Mount also waits for the message
    // of success, and throws at any other outcome.
    void PlugIn(int device, const std::string& entry, const std::filesystem::path& path = {});
    void Mount(int device, const std::string& entry, const std::filesystem::path& path = {});

    // Asks until recent writes no longer stand in the way, waits for the message that ends the unmount, and
    // gives VUSPlugOut's result.
    int Unmount(int device);

    // What Java has been told, without the device's bits.
    std::vector<int> Messages(int device) const;
    std::vector<int> GuiStates(int device) const;
    std::vector<LogLine> Log() const;
    bool Logged(const std::string& part) const;
    void Forget();

    // Each gives what has come since the last wait on that device, up to and including the value.
    std::vector<int> AwaitMessage(int device, int id);
    std::vector<int> AwaitGuiState(int device, int mask);

    // The natives, but for those of the threads.
    void JASWInit(int productChar, int funId, int subId);
    void JASetUNamePwdIPPort(const std::string& user, const std::string& password, const std::string& address,
                             int port, int secType = 0);
    int GetDevStatusFromFW(const std::string& address, int port, int slot, int device);
    void VUSPlugIn(int device, const std::filesystem::path& path, int listIndex, const std::string& entry);
    int VUSPlugOut(int device);
    void ChangeCBSelect(int device, int listIndex);
    void RefreshDevCBContents(int device, int mode, const JavaRef& list);
    void SetEachVMLanPort(int device, int port);
    void JThterminate();
    void ResetLANDisconnect();
    void initForNativeCode();
    void registerFunctionForNativeCode(const FakeTlsSocket& socket, int slot);

    // Any native of VirtualStorage, with arguments as FakeJvm::call takes them.
    template <typename Result = void, typename... Arguments>
    Result Call(const std::string& native, const Arguments&... arguments)
    {
        return jvm.call<Result>(library.symbol("Java_velnor_vstorage_VirtualStorage_" + native), object,
                                arguments...);
    }

    // One of the C functions: Export<int(int, int)>("UI_SetEachVMLanPort")(0, 623).
    template <typename Function>
    Function* Export(const std::string& name) const
    {
        return reinterpret_cast<Function*>(library.symbol(name));
    }

    Library library;
    FakeJvm jvm; // its calls() hold NFGetVMCount, NFFillVMVersion and createSocket

    // A test may replace or erase a callback before the library looks it up.
    JavaRef type = MakeClass("velnor/vstorage/VirtualStorage");
    JavaRef object = MakeObject(type);

    // Sees each TLS socket before it is registered. createSocket fails with a result other than 0.
    std::function<int(int slot, FakeTlsSocket&)> onTlsSocket;
    std::size_t tlsBufferSize = 16384;

private:
    // The values that one queue has delivered for one device.
    struct Inbox {
        std::vector<int> values;
        std::size_t awaited = 0;
    };
    using Inboxes = std::array<Inbox, 8>;

    JavaMethod DeliverTo(Inboxes& inboxes);
    jlong CreateSocket(const JavaCall& call);
    std::vector<int> Await(Inbox& inbox, const std::function<bool(int)>& wanted);
    void PassOverMessages(int device);

    JavaRef mTlsType = MakeClass("velnor/ssl/SSLSocketVirtualStorageClient");
    int mDeviceCount = 0;
    bool mRunning = false;

    mutable std::mutex mMutex; // guards the members from here to mThrown
    std::condition_variable mDelivered;
    Inboxes mMessages;
    Inboxes mGuiStates;
    std::vector<LogLine> mLog;
    std::exception_ptr mThrown;

    std::vector<std::jthread> mThreads;
};
