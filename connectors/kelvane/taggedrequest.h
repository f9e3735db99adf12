// The tagged request of a raw HTTP request: "<host>h</host><action>/a</action>
// <query>x=1</query>" and so on, turned into the request text that is sent.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelvane {

struct TaggedRequest {
    std::u16string host;
    int port = 80;                    ///< 0 when the port text is not a number from 1 to 65535
    bool alive = true;                ///< ask the server to keep the connection
    std::u16string action;            ///< the path without its leading "/" characters
    std::u16string method = u"POST";  ///< upper case
    std::u16string query;
    bool debug = false;  ///< write the reply into the dump file
};

/// \brief The value between the first opening tag and the first closing tag;
/// empty when the closing tag comes first; nullopt when either is missing.
std::optional<std::u16string> TagValue(std::u16string_view text, std::u16string_view name);

/// \brief Reads the fields; nullopt when host, action or query is missing.
std::optional<TaggedRequest> ParseTaggedRequest(std::u16string_view text);

/// \brief The request text: request line, Host line, the fixed headers, and
/// for a POST with a query its Content-Length (UTF-8 bytes) and the query.
std::u16string BuildTaggedRequest(const TaggedRequest& request);

/// \brief Why a parsed request may not be sent: a host, action or method with
/// blanks or control characters, CR or LF in the query of a GET, a bad port.
/// Empty when it may be sent.
std::string_view RequestProblem(const TaggedRequest& request);

/// \brief The fixed header lines every request built here carries after its
/// Host line, without the connection lines.
inline constexpr std::string_view kFixedHeaders =
    "Accept: image/gif,image/x-xbitmap,image/jpeg,image/pjpeg,application/vnd.ms-powerpoint,"
    "application/vnd.ms-excel,application/msword,*/*\r\n"
    "Accept-Language: zh-cn\r\nContent-Type: application/x-www-form-urlencoded\r\n"
    "User-Agent: Mozilla/4.0 (compatible;MSIE 6.0;Windows NT 5.2;.NET CLR 1.1.4322)\r\n";
inline constexpr std::string_view kKeepAliveLines =
    "Connection: Keep-Alive\r\nCache-Control: no-cache\r\n";
inline constexpr std::string_view kNoKeepAliveLines = "Cache-Control: no-cache\r\n";

}  // namespace kelvane
