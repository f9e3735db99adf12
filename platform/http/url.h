// Splitting and checking of http addresses.
//
// Addresses come from web pages, the command line and settings, so they are
// outside input: an address with a blank or a control character is refused
// rather than cleaned, because a cleaned address would name another resource.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::http {

enum class UrlError {
    kNone,
    kBadCharacter,       ///< a blank, a control character or a byte 0x7F
    kNoScheme,           ///< no "scheme://" prefix
    kUnsupportedScheme,  ///< a scheme other than http (or https, where allowed)
    kNoHost,             ///< nothing between "//" and the path
    kBadPort,            ///< a port that is not a number from 1 to 65535
};

/// \brief The parts of an http address.
struct Url {
    std::string scheme;       ///< lower case, "http" (or "https")
    std::string hostText;     ///< host as written, with ":port" when the address has one
    std::string host;         ///< host without the port
    uint16_t port = 80;       ///< 443 for https without a port
    std::string target;       ///< path and query as sent on the request line; "/" at least
    std::string lastSegment;  ///< the text after the last "/" of the path, query excluded
};

/// \brief True when the text holds no blank, control character or DEL.
bool IsCleanUrlText(std::string_view url);

/// \brief Splits an http address (also an https one when \p allowHttps).
/// The fragment ("#...") is dropped; an address without a path gets "/". On
/// failure \p error (when given) says why.
std::optional<Url> SplitUrl(std::string_view url, UrlError* error = nullptr,
                            bool allowHttps = false);

/// \brief The text with every byte from 0x80 up written as a %-escape, as a
/// browser sends an address whose text is not ASCII (given its UTF-8 bytes).
std::string EscapeNonAscii(std::string_view bytes);

/// \brief A short English text for an error, for logs.
std::string_view UrlErrorText(UrlError error);

/// \brief Resolves a redirect target (absolute, scheme-relative or path) against \p base.
/// Returns the empty text when the target is unusable.
std::string ResolveLocation(const Url& base, std::string_view location);

}  // namespace platform::http
