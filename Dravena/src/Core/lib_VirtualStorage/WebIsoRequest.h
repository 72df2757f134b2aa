// The two requests, formatted as HTTP, that plug a Web ISO in and out. They carry a session cookie and are
// never logged.
#pragma once

#include <string>

constexpr bool IsControlCharacter(unsigned char character)
{
    return character < ' ' || character == 0x7F;
}

struct WebIsoSession {
    std::string host; // As the Host header has it: an IPv6 address stands in brackets.
    std::string sid;

    // A control character in the cookie could end its header and begin another.
    bool isSafe() const;
};

// A form with one empty part, in the three pieces that the BMC is sent.
struct WebIsoPlugInRequest {
    std::string headers;
    std::string bodyHead;
    std::string bodyTail;
};

// The twelve random characters that end a form's boundary.
std::string DrawBoundary();

WebIsoPlugInRequest MakePlugInRequest(const WebIsoSession& session, int dev, const std::string& boundary);

// A block of 1024 bytes, filled up with zeros.
std::string MakePlugOutRequest(const WebIsoSession& session);
