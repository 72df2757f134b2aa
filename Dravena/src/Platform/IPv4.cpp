// IPv4 addresses as text, through calls that both platforms have.
#include "Core/lib_VirtualStorage/TransportRows.h"
#include "SystemSockets.h"

#include <cstddef>

std::optional<SocketAddress> ParseIPv4(const std::string& text, int port)
{
    // The platforms' parsers disagree about an empty text and about what may follow an address.
    const std::string dotted = text.substr(0, text.find_first_of(" \t"));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = dotted.empty() ? INADDR_NONE : inet_addr(dotted.c_str());
    if (address.sin_addr.s_addr == INADDR_NONE)
        return std::nullopt;
    const auto* bytes = reinterpret_cast<const uint8_t*>(&address);
    return SocketAddress{AF_INET, SOCK_STREAM, IPPROTO_TCP, {bytes, bytes + sizeof address}};
}

std::optional<std::string> LookUpIPv4(const std::string& name)
{
    if (!StartSockets())
        return std::nullopt;
    const Resolution found = ResolveAddress(name.c_str(), nullptr, IpFamily::V4);
    StopSockets();
    if (found.addresses.empty())
        return std::nullopt;
    const uint8_t* octets = found.addresses.front().bytes.data() + offsetof(sockaddr_in, sin_addr);
    std::string dotted = std::to_string(octets[0]);
    for (int i = 1; i < 4; ++i)
        dotted.append(".").append(std::to_string(octets[i]));
    return dotted;
}
