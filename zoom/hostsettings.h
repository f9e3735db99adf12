// Per-host connection settings from marvo.ini (system folder).
//
// One section per host, named by the host part of the target exactly as the
// caller wrote it, with keys port, proxy, Syntax, Charset, IP and Timeout; the shared
// section Proxy names the SOCKS5 proxy (hostname, port, user, pass).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace zoom {

struct ProxySettings {
    std::string host;      // proxy address (system code page)
    uint16_t port = 1080;  // 0 when the port text was no number
    std::string user;      // empty = no user name and password
    std::string password;  // used only with a user name
};

struct HostSettings {
    std::u16string section;  // the host part of the target, before any IP replacement
    std::u16string host;     // what to connect to (IP replaces the section's host)
    int port = 210;
    std::optional<ProxySettings> proxy;  // none = direct connection
    std::string preferredSyntax;         // system code page; empty = none
    bool utf8Queries = false;            // Charset UTF8 (any case)
    /// Seconds to wait for each answer of the host (Timeout); none when the
    /// key is missing or no positive number: YAZ's own wait then applies.
    std::optional<int> timeoutSeconds;
};

/// \brief The marvo.ini of this user (the system folder).
std::filesystem::path MarvoIniPath();

/// \brief Reads the settings for `target` ("host" or "host:port") from `ini`.
HostSettings ReadHostSettings(const std::filesystem::path& ini, std::u16string_view target);

}  // namespace zoom
