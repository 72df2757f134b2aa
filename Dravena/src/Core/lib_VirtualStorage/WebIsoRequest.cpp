// The texts of the Web ISO requests.
#include "Core/lib_VirtualStorage/WebIsoRequest.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace {

constexpr size_t kPlugOutBlockSize = 1024;

// What a template holds in the place of the boundary.
constexpr std::string_view kBoundaryBlanks = "            ";

// The first blank after the tag's name receives the device's number.
constexpr std::string_view kTagName = "tagid=";

constexpr std::string_view UploadISO_HttpHeader1 =
    "POST /cgi-bin/uisopin.cgi?tagid=  HTTP/1.1\r\n"
    "Content-Type: multipart/form-data; boundary=---------------------------            \r\n"
    "User-Agent: \r\n"
    "Host: ";
constexpr std::string_view UploadISO_HttpHeader2 = "\r\nContent-Length: ";
constexpr std::string_view UploadISO_HttpHeader3 = "\r\nCookie: SID=";
constexpr std::string_view UploadISO_HttpHeader4 = "\r\n\r\n";

constexpr std::string_view UploadeISO_BounadryHead = "-----------------------------            \r\n"
                                                     "Content-Disposition: form-data\r\n"
                                                     "Content-Type: application/octet-stream\r\n"
                                                     "\r\n";
constexpr std::string_view UploadeISO_BounadryTail = "\r\n-----------------------------            --\r\n";

constexpr std::string_view PlugOutISO_HttpHeader1 = "GET /cgi-bin/uisopout.cgi?tagid= HTTP/1.1\r\n"
                                                    "User-Agent: \r\n"
                                                    "Host: ";

std::string WithBoundary(std::string_view pattern, const std::string& boundary)
{
    return std::string(pattern).replace(pattern.find(kBoundaryBlanks), kBoundaryBlanks.size(), boundary);
}

std::string CookieAndEndOfHeaders(const WebIsoSession& session)
{
    return std::string(UploadISO_HttpHeader3).append(session.sid).append(UploadISO_HttpHeader4);
}

} // namespace

bool WebIsoSession::isSafe() const
{
    return std::ranges::none_of(sid, IsControlCharacter);
}

std::string DrawBoundary()
{
    constexpr std::string_view kDigits = "0123456789abcdef";

    std::string boundary(kBoundaryBlanks);
    for (char& character : boundary)
        character = kDigits[static_cast<size_t>(std::rand()) % kDigits.size()];
    return boundary;
}

WebIsoPlugInRequest MakePlugInRequest(const WebIsoSession& session, int dev, const std::string& boundary)
{
    WebIsoPlugInRequest request{WithBoundary(UploadISO_HttpHeader1, boundary),
                                WithBoundary(UploadeISO_BounadryHead, boundary),
                                WithBoundary(UploadeISO_BounadryTail, boundary)};
    request.headers[UploadISO_HttpHeader1.find(kTagName) + kTagName.size()] = static_cast<char>('1' + dev);
    request.headers.append(session.host)
        .append(UploadISO_HttpHeader2)
        .append(std::to_string(request.bodyHead.size() + request.bodyTail.size()))
        .append(CookieAndEndOfHeaders(session));
    return request;
}

std::string MakePlugOutRequest(const WebIsoSession& session)
{
    std::string block =
        std::string(PlugOutISO_HttpHeader1).append(session.host).append(CookieAndEndOfHeaders(session));
    block.resize(kPlugOutBlockSize);
    return block;
}
