// The Java classes that Dravena binds to, and the steps that an application takes with them.
#include "tests/support/DravenaHost.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <utility>

namespace {

// Plays the Java side of the native library: it answers the library's callbacks and calls its
// native methods. Callbacks sort messages and GUI states into an inbox per device under mMutex,
// and Await takes them out in order. Start must come first, since it initialises the library and
// learns the number of devices; Mount and Unmount then act and wait for the messages that settle
// the matter. Stop ends the run and passes on an exception from a thread.
const std::string kTlsNatives = "Java_velnor_ssl_SSLSocketVirtualStorageClient_";
// A callback's number holds the device from bit 29 up and the message or state below: 0x2000002C
// is message 44 for device 1.
constexpr int kDeviceShift = 29;
constexpr std::size_t kLongestList = 512;

// The messages by which the steps below follow the library.
constexpr int kInitialised = 39, kInitialisedDevice = 1, kMountBegun = 44, kRecentWrite = 28;
const std::set kMountGoesOn{23, 31, 45, 46, 47}; // 23 and 31 may come from the status thread
const std::set kMounted{13, 20, 29};
// kRecentWrite ends the wait too, but Unmount takes it as a reason to try again.
const std::set kUnmountEnded{4, 12, 16, 21, 30, 31, 49, kRecentWrite};

std::string Listed(const std::vector<int>& values)
{
    std::string text;
    for (const int value : values)
        text += " " + std::to_string(value);
    return text;
}

} // namespace

DravenaHost::DravenaHost(Library loaded) : library(loaded)
{
    type->method("NFGetVMCount", "(I)V")
        .method("NFFillVMVersion", "(Ljava/lang/String;)V")
        .method("NFGetMsgID", "(I)V", DeliverTo(mMessages))
        .method("NFChangeGUIObject", "(I)V", DeliverTo(mGuiStates))
        .method("dbgVMPrint", "([Ljava/lang/Object;)V", [this](const JavaCall& call) {
            const auto& line = call.arguments[0].object->elements;
            const std::lock_guard lock(mMutex);
            mLog.push_back({line.at(0)->text(), line.at(1)->text()});
            return 0;
        });
    mTlsType->staticMethod("createSocket", "(ILjava/lang/String;II)I",
                           [this](const JavaCall& call) { return CreateSocket(call); });
}

// An exception must not leave a destructor, so it is printed before the abort. A test that wants
// to catch it calls Stop itself.
DravenaHost::~DravenaHost()
{
    try {
        Stop();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "a Java thread ended with %s\n", error.what());
        std::abort();
    }
}

void DravenaHost::Start(const MediaBmc& bmc, const Setup& setup)
{
    Forget();
    // Without a variant the device count serves as funId, except that 3 becomes 0. The call also
    // sets mDeviceCount, on which the loops below depend.
    JASWInit('Z', setup.variant.value_or(bmc.deviceCount() == 3 ? 0 : bmc.deviceCount()), 0);
    if (setup.tls)
        initForNativeCode();
    JASetUNamePwdIPPort(kUser, kPassword, bmc.address(), bmc.port(), setup.tls);

    StartThread("StartShowMsgThread");
    StartThread("StartChangeGUIObjectThread");
    for (int device = 0; device < mDeviceCount; ++device)
        StartThread("StartDev" + std::to_string(device + 1) + "Thread");
    if (setup.supervision)
        StartThread("StartCheckDevExistThread");

    // The first status query has given every device one GUI state.
    AwaitMessage(kInitialisedDevice, kInitialised);
    for (int device = 0; device < mDeviceCount; ++device)
        Await(mGuiStates[device], [](int) { return true; });
    // Drops the messages of the start itself. The status thread begins only afterwards, so none of
    // its messages are lost here.
    Forget();
    if (setup.polling)
        StartThread("StartDevStatusThread");
}

void DravenaHost::StartThread(const std::string& native)
{
    mThreads.emplace_back([this, native] {
        // An exception that escaped a thread would end the process; it is kept for Stop to throw.
        // If several threads fail, the last one counts.
        try {
            Call(native);
        } catch (const std::exception&) {
            const std::lock_guard lock(mMutex);
            mThrown = std::current_exception();
        }
    });
}

void DravenaHost::Stop()
{
    // JASWInit sets mRunning and JThterminate clears it, so the destructor does not terminate
    // again after an explicit Stop.
    if (mRunning)
        JThterminate();
    mThreads.clear();
    if (mThrown)
        std::rethrow_exception(std::exchange(mThrown, nullptr));
}

std::vector<std::string> DravenaHost::List(int device, int mode)
{
    const JavaRef list = MakeObjectArray(kLongestList);
    RefreshDevCBContents(device, mode, list);
    std::vector<std::string> entries;
    // Slots left null are passed over, so a short list comes back without padding.
    for (const JavaRef& entry : list->elements)
        if (entry)
            entries.push_back(entry->text());
    return entries;
}

void DravenaHost::Offer(std::uint8_t mediaType)
{
    Export<int(int, std::uint8_t, std::uint8_t)>("UI_SetMediaTypeStateForDev")(mDeviceCount, mediaType, 1);
}

void DravenaHost::PlugIn(int device, const std::string& entry, const std::filesystem::path& path)
{
    const std::vector<std::string> list = List(device);
    // The first entry that begins with the text wins; the library gets its index and its full
    // text.
    const auto found = std::ranges::find_if(list, [&](const auto& text) { return text.starts_with(entry); });
    if (found == list.end())
        throw std::runtime_error("the device's list has no \"" + entry + "\"");
    VUSPlugIn(device, path, static_cast<int>(found - list.begin()), *found);
}

void DravenaHost::Mount(int device, const std::string& entry, const std::filesystem::path& path)
{
    // Must precede PlugIn, or a message left from an earlier step could be taken for the answer.
    PassOverMessages(device);
    PlugIn(device, entry, path);
    AwaitMessage(device, kMountBegun);
    // Messages of kMountGoesOn are read past, and the first other one decides: 45, 46, 20 is a
    // mount, while 45, 12 throws.
    const auto messages = Await(mMessages.at(device), [](int id) { return !kMountGoesOn.contains(id); });
    if (!kMounted.contains(messages.back()))
        throw std::runtime_error("the mount failed with the messages" + Listed(messages));
}

int DravenaHost::Unmount(int device)
{
    PassOverMessages(device);
    int result = 0;
    // Each attempt asks for the unmount anew and reads up to a message that settles it. Message 28
    // makes the attempt fail, and the result returned is that of the last attempt.
    const auto attempt = [&] {
        result = VUSPlugOut(device);
        const auto messages = Await(mMessages.at(device), [](int id) { return kUnmountEnded.contains(id); });
        return messages.back() != kRecentWrite;
    };
    if (!WaitUntil(attempt))
        throw std::runtime_error("the unmount stays refused");
    return result;
}

// Includes messages that were already awaited, as Await only moves a counter and removes nothing.
std::vector<int> DravenaHost::Messages(int device) const
{
    const std::lock_guard lock(mMutex);
    return mMessages.at(device).values;
}

std::vector<int> DravenaHost::GuiStates(int device) const
{
    const std::lock_guard lock(mMutex);
    return mGuiStates.at(device).values;
}

std::vector<DravenaHost::LogLine> DravenaHost::Log() const
{
    const std::lock_guard lock(mMutex);
    return mLog;
}

bool DravenaHost::Logged(const std::string& part) const
{
    return std::ranges::any_of(Log(), [&](const LogLine& line) { return line.text.find(part) != part.npos; });
}

void DravenaHost::Forget()
{
    const std::lock_guard lock(mMutex);
    // Replaces the values together with their awaited counts, so that no count points past an
    // emptied list.
    mMessages = mGuiStates = {};
    mLog.clear();
}

std::vector<int> DravenaHost::AwaitMessage(int device, int id)
{
    return Await(mMessages.at(device), [id](int value) { return value == id; });
}

// The whole state must equal the mask; a state with further bits set does not end the wait.
std::vector<int> DravenaHost::AwaitGuiState(int device, int mask)
{
    return Await(mGuiStates.at(device), [mask](int value) { return value == mask; });
}

void DravenaHost::JASWInit(int productChar, int funId, int subId)
{
    // Set before the call, so that Stop still terminates the library if the call throws.
    mRunning = true;
    Call("JASWInit", productChar, funId, subId);
    // The last count reported is the one that holds; without a report mDeviceCount keeps its
    // value.
    if (const auto counts = jvm.calls("NFGetVMCount"); !counts.empty())
        mDeviceCount = counts.back().ints()[0];
}

void DravenaHost::JASetUNamePwdIPPort(const std::string& user, const std::string& password,
                                      const std::string& address, int port, int secType)
{
    Call("JASetUNamePwdIPPort", MakeString(user), MakeString(password), MakeString(address), port, secType);
}

int DravenaHost::GetDevStatusFromFW(const std::string& address, int port, int slot, int device)
{
    return Call<jint>("GetDevStatusFromFW", MakeString(address), port, slot, device);
}

void DravenaHost::VUSPlugIn(int device, const std::filesystem::path& path, int listIndex,
                            const std::string& entry)
{
    Call("VUSPlugIn", device, MakeString(Utf8Of(path)), listIndex, MakeString(entry));
}

int DravenaHost::VUSPlugOut(int device)
{
    return Call<jint>("VUSPlugOut", device);
}

void DravenaHost::ChangeCBSelect(int device, int listIndex)
{
    Call("ChangeCBSelect", device, listIndex);
}

void DravenaHost::RefreshDevCBContents(int device, int mode, const JavaRef& list)
{
    Call("RefreshDevCBContents", device, mode, list);
}

void DravenaHost::SetEachVMLanPort(int device, int port)
{
    Call("SetEachVMLanPort", device, port);
}

void DravenaHost::JThterminate()
{
    // Cleared before the call, so that a throw here does not make the destructor call it again.
    mRunning = false;
    Call("JThterminate");
}

void DravenaHost::ResetLANDisconnect()
{
    Call("ResetLANDisconnect");
}

void DravenaHost::initForNativeCode()
{
    jvm.call(library.symbol(kTlsNatives + "initForNativeCode"), mTlsType);
}

void DravenaHost::registerFunctionForNativeCode(const FakeTlsSocket& socket, int slot)
{
    jvm.call(library.symbol(kTlsNatives + "registerFunctionForNativeCode"), socket.object, socket.type,
             socket.readBuffer, socket.writeBuffer, slot);
}

JavaMethod DravenaHost::DeliverTo(Inboxes& inboxes)
{
    // The handler keeps a reference to the inboxes; Forget assigns to them in place, so it stays
    // valid.
    return [this, &inboxes](const JavaCall& call) {
        // Unsigned, so that a number with its top bit set does not shift down to a negative index.
        const auto value = static_cast<std::uint32_t>(call.arguments[0].number);
        const std::lock_guard lock(mMutex);
        inboxes[value >> kDeviceShift].values.push_back(value & ((1 << kDeviceShift) - 1));
        mDelivered.notify_all();
        return 0;
    };
}

jlong DravenaHost::CreateSocket(const JavaCall& call)
{
    jvm.record(call);
    const int slot = call.ints()[0];
    FakeTlsSocket socket(call.arguments[1].object->text(), call.ints()[2], tlsBufferSize);
    const int result = onTlsSocket ? onTlsSocket(slot, socket) : 0;
    // A nonzero result from onTlsSocket refuses the connection: no socket is registered, and the
    // library gets that number.
    if (result == 0)
        registerFunctionForNativeCode(socket, slot);
    return result;
}

// Takes values in order until one is wanted and returns all it took, the wanted one last. Each
// value is taken once, so the next call begins after it.
std::vector<int> DravenaHost::Await(Inbox& inbox, const std::function<bool(int)>& wanted)
{
    std::vector<int> came;
    std::unique_lock lock(mMutex);
    // One deadline for the whole call: unwanted values do not extend it.
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (came.empty() || !wanted(came.back())) {
        // Waiting releases the mutex, which lets the callbacks deliver.
        if (!mDelivered.wait_until(lock, deadline, [&] { return inbox.awaited < inbox.values.size(); }))
            throw std::runtime_error("Java waited in vain, and was told only:" + Listed(came));
        came.push_back(inbox.values[inbox.awaited++]);
    }
    return came;
}

void DravenaHost::PassOverMessages(int device)
{
    const std::lock_guard lock(mMutex);
    // Counts everything so far as awaited, but leaves it for Messages to return.
    mMessages.at(device).awaited = mMessages[device].values.size();
}
