/*
 * Splits addresses into parts, resolves redirect locations against a base, and percent-escapes
 * bytes outside ASCII. SplitUrl narrows views of its input step by step and copies the accepted
 * parts into a Url; the first check that fails decides the error. IsCleanUrlText guards both
 * SplitUrl and ResolveLocation against blanks and control characters. ResolveLocation only joins
 * text, so its result can still be refused by SplitUrl.
 */
#include "platform/http/url.h"

#include <charconv>

namespace platform::http {
namespace {

// Changes ASCII letters only and does not depend on the locale.
char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string LowerText(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = Lower(c);
    return out;
}

// Stores the reason if the caller asked for one; error may be null.
bool Fail(UrlError* error, UrlError value) {
    if (error)
        *error = value;
    return false;
}

}  // namespace

// The bytes are read as unsigned so that those from 0x80 up pass; as negative chars they would
// fall under the 0x20 test. Empty text passes as well.
bool IsCleanUrlText(std::string_view url) {
    for (unsigned char c : url) {
        if (c <= 0x20 || c == 0x7F)
            return false;
    }
    return true;
}

std::optional<Url> SplitUrl(std::string_view url, UrlError* error, bool allowHttps) {
    if (error)
        *error = UrlError::kNone;
    if (!IsCleanUrlText(url)) {
        Fail(error, UrlError::kBadCharacter);
        return std::nullopt;
    }
    const size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string_view::npos || schemeEnd == 0) {
        Fail(error, UrlError::kNoScheme);
        return std::nullopt;
    }
    Url out;
    out.scheme = LowerText(url.substr(0, schemeEnd));
    if (out.scheme != "http" && !(allowHttps && out.scheme == "https")) {
        Fail(error, UrlError::kUnsupportedScheme);
        return std::nullopt;
    }
    if (out.scheme == "https")
        out.port = 443;
    std::string_view rest = url.substr(schemeEnd + 3);
    // The fragment goes before the path is looked for; otherwise a "/" or "?" inside it could be
    // taken for the start of the target.
    if (const size_t hash = rest.find('#'); hash != std::string_view::npos) {
        rest = rest.substr(0, hash);
    }
    const size_t pathStart = rest.find_first_of("/?");
    std::string_view authority = rest.substr(0, pathStart);
    std::string_view target =
        pathStart == std::string_view::npos ? std::string_view{} : rest.substr(pathStart);
    // User information is never sent anywhere: it would end up in logs.
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
        authority = authority.substr(at + 1);
    }
    if (authority.empty()) {
        Fail(error, UrlError::kNoHost);
        return std::nullopt;
    }
    out.hostText = std::string(authority);
    std::string_view host = authority;
    // Must follow the removal of user information: in "user:pw@h:81" the first colon belongs to
    // the password.
    const size_t colon = authority.find(':');
    if (colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        std::string_view portText = authority.substr(colon + 1);
        // from_chars takes no sign or leading blank for an unsigned value and reports overflow
        // through ec. Comparing ptr with the end refuses leftovers such as the "x" in "8x".
        unsigned value = 0;
        auto [ptr, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), value);
        if (portText.empty() || ec != std::errc{} || ptr != portText.data() + portText.size() ||
            value == 0 || value > 65535) {
            Fail(error, UrlError::kBadPort);
            return std::nullopt;
        }
        out.port = static_cast<uint16_t>(value);
    }
    // Catches ":80", where the authority is not empty but the host is.
    if (host.empty()) {
        Fail(error, UrlError::kNoHost);
        return std::nullopt;
    }
    out.host = std::string(host);
    // Whatever the branch, the target now starts with "/", so the rfind below finds a slash.
    if (target.empty()) {
        out.target = "/";
    } else if (target.front() == '?') {
        out.target = "/" + std::string(target);
    } else {
        out.target = std::string(target);
    }
    std::string_view path = out.target;
    // Dropping the query first keeps a "/" inside it from counting. A path ending in "/" gives an
    // empty last segment.
    if (const size_t q = path.find('?'); q != std::string_view::npos)
        path = path.substr(0, q);
    out.lastSegment = std::string(path.substr(path.rfind('/') + 1));
    return out;
}

std::string_view UrlErrorText(UrlError error) {
    switch (error) {
        case UrlError::kNone:
            return "no error";
        case UrlError::kBadCharacter:
            return "address holds a blank or control character";
        case UrlError::kNoScheme:
            return "address has no scheme";
        case UrlError::kUnsupportedScheme:
            return "scheme not supported";
        case UrlError::kNoHost:
            return "address has no host";
        case UrlError::kBadPort:
            return "bad port";
    }
    return "unknown";
}

std::string EscapeNonAscii(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (const char ch : bytes) {
        // Without the cast a high byte could be negative and index kHex out of range. For 0xE4 the
        // two halves are 14 and 4, giving "%E4".
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x80) {
            out += ch;
        } else {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 0x0F];
        }
    }
    return out;
}

// Returns an empty string when the location is empty or unclean, so callers can test for that
// alone.
std::string ResolveLocation(const Url& base, std::string_view location) {
    if (location.empty() || !IsCleanUrlText(location))
        return {};
    if (location.find("://") != std::string_view::npos) {
        // Only a scheme before the first "/" counts as absolute.
        const size_t slash = location.find('/');
        if (slash != std::string_view::npos && location.find("://") < slash) {
            return std::string(location);
        }
    }
    // hostText rather than host, so that an explicit port such as "h:81" is kept.
    const std::string origin = base.scheme + "://" + base.hostText;
    // Has to be tested before the single "/", which would match too and append the other host to
    // this origin as a path.
    if (location.starts_with("//"))
        return base.scheme + ":" + std::string(location);
    if (location.front() == '/')
        return origin + std::string(location);
    // Relative to the folder of the current path.
    std::string path = base.target;
    if (const size_t q = path.find('?'); q != std::string::npos)
        path.resize(q);
    if (location.front() == '?')
        return origin + path + std::string(location);
    // Keeps everything through the last "/": "/dir/file.iso" becomes "/dir/", and "next.iso" then
    // gives "/dir/next.iso".
    path.resize(path.rfind('/') + 1);
    return origin + path + std::string(location);
}

}  // namespace platform::http
