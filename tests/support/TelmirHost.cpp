// The Java classes that Telmir binds to, and the order in which an application opens a session.
#include "tests/support/TelmirHost.h"

#include <algorithm>
#include <future>
#include <utility>

namespace {

constexpr char kString[] = "Ljava/lang/String;";

JavaRef MakeConnInfo()
{
    const JavaRef type = MakeClass("ConnInfo");
    type->field("ip", kString)
        .field("port", "I")
        .field("kvm_sec", "I")
        .field("hid_sec", "I")
        .field("token", kString);
    return MakeObject(type);
}

JavaRef MakeUserInfo()
{
    const JavaRef type = MakeClass("UserInfo");
    type->field("userName", kString).field("passwd", kString);
    return MakeObject(type);
}

JavaRef MakeViewerClass(JavaMethod dbgPrint)
{
    const JavaRef type = MakeClass("velnor/telmir/ui/RemoteVideo");
    type->method("dbgPrint", "([Ljava/lang/Object;)V", std::move(dbgPrint));
    type->method("changeResolution", "(II)V");
    type->method("errorHandler", "(I)V");
    type->method("genKeyEvent", "(II)V");
    type->method("privilegeCtrl", "(II[B)V");
    type->method("setViewerConfig", "(I[B)V");
    type->method("addClipBounds", "(IIII)V");
    type->method("getScreenUILangConf", "(III)V");
    type->method("getQuickCursorUpdate", "()V");
    type->method("setNormalStart", "(I)V");
    return type;
}

std::string Describe(const JavaValue& value)
{
    if (!value.object)
        return std::to_string(value.number);
    const Bytes& bytes = value.object->bytes;
    const auto zeros =
        std::find_if(bytes.rbegin(), bytes.rend(), [](std::uint8_t byte) { return byte != 0; });
    std::string text;
    for (auto byte = bytes.begin(); byte != zeros.base(); ++byte)
        text.append(text.empty() ? "" : " ").append(std::to_string(*byte));
    if (const auto count = std::distance(bytes.rbegin(), zeros))
        text.append(text.empty() ? "" : ", ").append(std::to_string(count) + " zeros");
    return '[' + text + ']';
}

std::string Describe(const JavaCall& call)
{
    std::string arguments;
    for (const JavaValue& argument : call.arguments)
        arguments.append(arguments.empty() ? "" : ", ").append(Describe(argument));
    return call.method + '(' + arguments + ')';
}

std::unique_ptr<KvmSession> ServeOpening(KvmBmc& bmc, const Mischief& mischief)
{
    std::unique_ptr<KvmSession> session = bmc.accept();
    if (!session)
        throw std::runtime_error("the library did not connect");
    try {
        session->peer().setMischief(mischief);
        session->handshake();
        session->login();
    } catch (const PeerClosed&) {
        // What the library makes of it shows in its results.
    }
    return session;
}

} // namespace

TelmirHost::TelmirHost(Library loaded) : library(loaded), connInfo(MakeConnInfo()), userInfo(MakeUserInfo())
{
    viewerClass = MakeViewerClass([this](const JavaCall& call) {
        const auto& line = call.arguments[0].object->elements;
        const std::lock_guard lock(mLogMutex);
        mLog.push_back(line.at(0)->text() + ' ' + line.at(1)->text());
        return JavaValue();
    });
    viewer = MakeObject(viewerClass);
}

bool TelmirHost::initConnection()
{
    return jvm.call<jboolean>(connectionNative("init"), mConnection, connInfo->type, userInfo->type);
}

void TelmirHost::serveFromMemory(FakeTlsSocket& socket, std::function<jlong(std::size_t)> read,
                                 std::function<jlong(std::size_t)> write)
{
    socket.type->method("connect", "()Z", [](const JavaCall&) { return true; });
    socket.type->method("sslWrite", "(I)I", [write](const JavaCall& call) {
        return write(static_cast<std::size_t>(call.arguments[0].number));
    });
    socket.type->method("sslRead", "(I)I", [read](const JavaCall& call) {
        return read(static_cast<std::size_t>(call.arguments[0].number));
    });
    viewerClass->method("dbgPrint", "([Ljava/lang/Object;)V", [](const JavaCall&) { return 0; });
    connInfo->fields = {{"ip", MakeString("::1")}, {"kvm_sec", 1}};
    initConnection();
}

bool TelmirHost::keepActive()
{
    return jvm.call<jboolean>(connectionNative("keepActive"), mConnection, connInfo);
}

int TelmirHost::checkValidUser()
{
    return jvm.call<jint>(connectionNative("checkValidUser"), mConnection, userInfo);
}

void TelmirHost::registerTls(const FakeTlsSocket& socket)
{
    registeredTls.push_back(socket.connection);
    jvm.call(library.symbol("Java_velnor_ssl_SSLSocketClient_registerFunctionForNativeCode"), socket.object,
             socket.type, socket.readBuffer, socket.writeBuffer);
}

void TelmirHost::aimAt(const KvmBmc& bmc, KvmTransport transport)
{
    if (!initConnection())
        throw std::runtime_error("RMConnection's init failed");
    connInfo->fields = {{"ip", MakeString(bmc.address())},
                        {"port", bmc.port()},
                        {"kvm_sec", transport == KvmTransport::Tls},
                        {"token", MakeString(bmc.settings.token)}};
    userInfo->fields = {{"userName", MakeString(bmc.settings.user)},
                        {"passwd", MakeString(bmc.settings.password)}};
    if (transport == KvmTransport::Tls)
        registerTls(tls.emplace(bmc.address(), bmc.port()));
}

TelmirHost::Login TelmirHost::logIn(KvmBmc& bmc, const Mischief& mischief)
{
    auto served = std::async(std::launch::async, ServeOpening, std::ref(bmc), mischief);
    Login login;
    login.connected = keepActive();
    if (login.connected)
        login.result = checkValidUser();
    login.session = served.get();
    return login;
}

std::unique_ptr<KvmSession> TelmirHost::open(KvmBmc& bmc, KvmTransport transport)
{
    aimAt(bmc, transport);
    Login login = logIn(bmc);
    if (login.result != 0)
        throw std::runtime_error("the login failed");
    init();
    login.session->nextMessage();
    takeCallbacks();
    takeLog();
    return std::move(login.session);
}

TelmirHost::Lines TelmirHost::takeCallbacks()
{
    Lines lines;
    for (const JavaCall& call : jvm.calls())
        lines.push_back(Describe(call));
    jvm.forgetCalls();
    return lines;
}

TelmirHost::Lines TelmirHost::takeLog()
{
    const std::lock_guard lock(mLogMutex);
    return std::exchange(mLog, {});
}

void* TelmirHost::connectionNative(const std::string& name) const
{
    return library.symbol("Java_velnor_telmir_jni_RMConnection_" + name);
}
