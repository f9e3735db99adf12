/*
 * Builds the bytes of one request in a single pass; the method, target, header names and values
 * are sanitized so none can start a line of its own, while the body goes out untouched.
 */
#include "platform/http/request.h"

#include "platform/http/header.h"

namespace platform::http {

std::string Serialize(const Request& request) {
    std::string out;
    out.reserve(256 + request.body.size());
    out += SanitizeHeaderValue(request.method);
    out += ' ';
    out += SanitizeHeaderValue(request.target);
    out += " HTTP/1.1";
    out += request.lineEnd;
    for (const auto& [name, value] : request.headers) {
        out += SanitizeHeaderValue(name);
        out += ": ";
        out += SanitizeHeaderValue(value);
        out += request.lineEnd;
    }
    out += request.lineEnd;
    out += request.body;
    return out;
}

}  // namespace platform::http
