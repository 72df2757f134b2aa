// The protocol after the login: the dispatch of server messages, and the client messages that belong to no
// desktop object. The opening is in RFBHandshake.cpp.
#include "Telmir/RFB/RFBProtocol.h"

#include "Support/SafeC.h"
#include "Telmir/Base/RMDesktop.h"
#include "Telmir/Common/DbgPrint.h"
#include "Telmir/RFB/Messages.h"

#include <optional>

RFBProtocol::~RFBProtocol()
{
    _DbgPrint(1, "Destruct RFBProtocol");
    mStream.reset();
}

int RFBProtocol::ProtocolHandler()
{
    stream().socket().BeginMessage(mSourceFile);
    const uint8_t type = stream().StreamRead8();
    // A recording holds frame updates only. Anything else in a file is not the BMC's word, and must not
    // change the session.
    if (mSourceFile && type != MTFramebufferUpdate)
        stream().socket().RefuseSourceFile();
    if (type == MTKeepAlive)
        stream().StreamRead8(); // Answering is left to Java.
    if (!mDesktop)
        return type;

    switch (type) {
    case MTFramebufferUpdate:
        return HandleFrameUpdate();
    case MTCursor:
        mDesktop->GetScreenPtr()->ScreenCursorPosProc();
        break;
    case MTKeyboardInfo:
        mDesktop->GetKeybdPtr()->ProcKeyboardInfo();
        break;
    case MTMouseInfo:
        mDesktop->GetMousePtr()->ProcMouseInfo();
        break;
    case MTPrivilegeInfo:
        mDesktop->GetPrivilegePtr()->ProcPrivilegeInfo();
        break;
    case MTScreenUILang:
        mDesktop->GetScreenPtr()->GetScreenUILang();
        break;
    default:
        break; // Messages carry no length, so the body of an unknown one cannot be skipped.
    }
    return type;
}

int RFBProtocol::HandleFrameUpdate()
{
    // An update that is being played back is not news from the BMC, so it is not recorded.
    std::optional<StreamSocket::Dump> dump;
    if ((mDumpFlags & kDumpFrameUpdates) && !mSourceFile)
        dump.emplace(stream().socket(), mDumpFile, MTFramebufferUpdate, mDumpLeftOut);

    bool decoded = false;
    try {
        decoded = mDesktop->GetScreenPtr()->ScreenDecode();
    } catch (const ErrMsg&) {
        // Whatever a played update makes fail, a decoder's refusal included, says that the file is damaged,
        // never that the BMC has spoken.
        if (mSourceFile)
            stream().socket().RefuseSourceFile();
        throw;
    }
    if (decoded)
        return kFrameDecoded;
    _DbgPrint(7, "MTFramebufferUpdate, call ScreenDecode() failed, result=%d", decoded);
    return kFrameNotDecoded;
}

bool RFBProtocol::ProcAlive(bool ack)
{
    MessageWriter(stream(), ClientMessage::KeepAliveAnswer).u8(ack).Send();
    return true;
}

bool RFBProtocol::ProcSetScreenUI(int first, int second, int third)
{
    MessageWriter message(stream(), ClientMessage::ScreenUILangSetting);
    message.u32(first);
    if (mFWProtocol)
        message.u32(second);
    message.u32(third).Send();
    return true;
}

int RFBProtocol::ProcGetScreenUI()
{
    return static_cast<int>(MessageWriter(stream(), ClientMessage::ScreenUILangRequest).Send());
}

bool RFBProtocol::ProcQos(int first, int second, int third)
{
    MessageWriter(stream(), ClientMessage::Qos).u32(first).u32(second).u32(third).Send();
    return true;
}

bool RFBProtocol::ProcSetScreenEncryption(EncryptionType type, const char* key)
{
    char keyField[sizeof(CipherKey)] = {};
    if (type != EncryptionType::None)
        CopyField(keyField, key);
    MessageWriter(stream(), ClientMessage::ScreenEncryption).u32(type).text(keyField).Send();
    _DbgPrint(7, "Sent message %d, screen encryption type %d",
              static_cast<int>(ClientMessage::ScreenEncryption), static_cast<int>(type));
    return true;
}

int RFBProtocol::GetNetworkBW(int* sent, int* received)
{
    const uint32_t sentBytes = mSentBytes;
    const uint32_t receivedBytes = mReceivedBytes;
    if (sent)
        *sent = static_cast<int>(sentBytes);
    if (received)
        *received = static_cast<int>(receivedBytes);
    return static_cast<int>(sentBytes + receivedBytes);
}

NtwStream& RFBProtocol::stream()
{
    return *mStream;
}

NtwStream& RFBProtocol::Sending(size_t count)
{
    mSentBytes += static_cast<uint32_t>(count);
    return stream();
}
