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
