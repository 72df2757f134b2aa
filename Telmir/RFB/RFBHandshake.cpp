// The opening of a connection: version, security type and one-time token, then the login and the two
// initialisations. None of it is counted as traffic.
#include "Telmir/Common/DbgPrint.h"
#include "Telmir/RFB/Messages.h"
#include "Telmir/RFB/RFBPrivilege.h"
#include "Telmir/RFB/RFBProtocol.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr char gVersionStr[] = "RFB 003.008";
constexpr size_t kVersionSize = 12;
constexpr size_t kTokenSize = 32;
constexpr size_t kLoginPromptSize = 24;

// Every frame update tells the size anew, and each decoder knows its own pixel format.
constexpr size_t kSizeAndPixelFormatSize = 20;
constexpr size_t kReservedSize = 4;

std::span<uint8_t> AsBytes(char* text, size_t size)
{
    return {reinterpret_cast<uint8_t*>(text), size};
}

// Runs a part of the opening. Once one has failed, nothing more is written on the connection.
template <typename Part>
auto Opening(NtwStream& stream, Part part)
{
    try {
        return part();
    } catch (const ErrMsg&) {
        stream.EndOpening(false);
        throw;
    }
}

} // namespace

bool RFBProtocol::InitHandShake(const RMConnInfo_t& info)
{
    // The old connection ends before the new one begins.
    stream().Reconnect(info.address, info.port, info.secure);
    const bool opened = Opening(stream(), [&] {
        return stream().Connect() && ProcVersion() && ProcSecurity() && ProcToken(info.token);
    });
    if (!opened)
        stream().EndOpening(false);
    return opened;
}

int RFBProtocol::Authenticate(UserInfo_t info)
{
    // A peer that failed the opening, or never answered, is not given the credentials.
    if (!stream().OpeningUnderWay())
        throw ErrMsg(ErrMsg::kSocketFailed, "No opening to log in on\n");
    return Opening(stream(), [&] { return LogIn(info); });
}

// A refusal leaves the stream in step, so the login may be tried again.
int RFBProtocol::LogIn(UserInfo_t& info)
{
    stream().socket().BeginMessage(nullptr); // The last message may have come from a recording, closed since.
    stream().StreamReadSkip(kLoginPromptSize);
    MessageWriter(stream(), OpeningStep()).text(info.userName).text(info.password).Send();

    const int result = static_cast<int>(stream().StreamRead32());
    if (result == 0) {
        ProcClientInit();
        ProcServerInit();
        stream().EndOpening(true);
    } else {
        ReadRefusalReason(info);
        std::printf("Authenticate fail, result = %d, reason = %s\n", result, info.reason);
        std::fflush(stdout);
    }
    return result;
}

bool RFBProtocol::ProcVersion()
{
    char version[kVersionSize + 1] = {};
    stream().StreamRead(AsBytes(version, kVersionSize));
    if (!std::strstr(version, gVersionStr)) {
        _DbgPrint(7, "Receive Wrong RFB Version: Major:%d, Minor:%d", 0, 0);
        return false;
    }
    _DbgPrint(7, "Receive RFB Version: Major:%d, Minor:%d", mMajorVersion, mMinorVersion);
    MessageWriter(stream(), OpeningStep()).text({version, kVersionSize}).Send();
    return true;
}

bool RFBProtocol::ProcSecurity()
{
    const int count = stream().StreamRead8();
    _DbgPrint(7, "Receive security bytes: %d", count);
    uint8_t type = 0;
    for (int i = 0; i < count; ++i)
        type = stream().StreamRead8();
    _DbgPrint(7, "Receive Security Type: 0x%02x", type);
    MessageWriter(stream(), OpeningStep()).u8(type).Send();
    return true;
}

bool RFBProtocol::ProcToken(std::span<const char> token)
{
    _DbgPrint(7, "Send the one-time token");
    MessageWriter(stream(), OpeningStep()).text(token.first(kTokenSize)).Send();
    return true;
}

bool RFBProtocol::ProcClientInit()
{
    MessageWriter(stream(), OpeningStep()).u8(0).Send();
    return true;
}

bool RFBProtocol::ProcServerInit()
{
    stream().StreamReadSkip(kSizeAndPixelFormatSize);
    const uint32_t nameLength = stream().StreamRead32();
    stream().StreamReadSkip(nameLength);
    stream().StreamReadSkip(kReservedSize);

    const auto session = static_cast<int32_t>(stream().StreamRead32());
    ViewerConfigBytes config;
    stream().StreamRead(config);
    return RFBPrivilege(this).ViewerConfig(session, config); // The desktop does not exist yet.
}

void RFBProtocol::ReadRefusalReason(UserInfo_t& info)
{
    const uint32_t length = stream().StreamRead32();
    const size_t kept = std::min<size_t>(length, sizeof info.reason - 1);
    stream().StreamRead(AsBytes(info.reason, kept));
    info.reason[kept] = '\0';
    stream().StreamReadSkip(length - kept);
}
