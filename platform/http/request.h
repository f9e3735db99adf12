// Building request bytes.
//
// Callers list the header lines in the order they must appear on the wire;
// peers of this system compare requests byte for byte, so nothing is added or
// reordered here. Every value passes through SanitizeHeaderValue.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::http {

/// \brief The Accept and User-Agent values of the workstation's own requests
/// (downloads and order uploads): the browser the order sites know it as.
inline constexpr std::string_view kBrowserAccept =
    "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/vnd.ms-powerpoint, "
    "application/vnd.ms-excel, application/msword, application/x-shockwave-flash, */*";
inline constexpr std::string_view kBrowserUserAgent =
    "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0; POTU(RR:27011715:0); .NET CLR "
    "1.1.4322; .NET CLR 2.0.50727)";

struct Request {
    std::string method = "GET";
    std::string target = "/";  ///< path and query
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    /// Line end of the request line and header lines. Some peers expect LF alone.
    std::string lineEnd = "\r\n";
};

/// \brief "METHOD target HTTP/1.1", the header lines, an empty line, then the body.
std::string Serialize(const Request& request);

}  // namespace platform::http
