// A SOCKS5 (RFC 1928) tunnel under one Z39.50 connection.
//
// YAZ has no proxy support, so the gateway makes the proxied connection
// itself: it connects to the proxy, offers "no authentication" and "user name
// and password" (RFC 1929), asks for a CONNECT to the target by host name,
// and then relays between that socket and a private UNIX socket that YAZ
// connects to. Each connection has its own tunnel; nothing is process-wide.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "zoom/hostsettings.h"

namespace zoom {

/// \brief How a SOCKS5 exchange ended.
enum class Socks5Status {
    Ok,
    ProxyUnreachable,    // the proxy could not be connected to
    ProtocolError,       // short or malformed reply, closed connection, send failure
    Timeout,             // the proxy stayed silent
    NoAcceptableMethod,  // the proxy accepted neither 00 nor 02
    AuthRejected,        // user name and password refused
    ConnectRefused,      // the proxy refused the CONNECT request
    BadTarget,           // host name empty or longer than 255 bytes
};

const char* Socks5StatusText(Socks5Status s);

/// \brief Runs the SOCKS5 exchange on a socket already connected to the proxy.
/// `fd` may be blocking or not; every read and write waits at most `timeout`.
Socks5Status Socks5Handshake(int fd, const ProxySettings& proxy, std::string_view host,
                             uint16_t port, std::chrono::milliseconds timeout);

/// \brief Connects to the proxy (host name or address) and runs the exchange.
/// Returns the connected socket (close-on-exec), or -1 with `status` set.
int Socks5Connect(const ProxySettings& proxy, std::string_view host, uint16_t port,
                  std::chrono::milliseconds timeout, Socks5Status* status);

/// \brief A proxied connection offered to YAZ as a private UNIX socket.
class Socks5Tunnel {
public:
    /// \brief Opens the proxied connection; null with `status` set on failure.
    static std::unique_ptr<Socks5Tunnel> Open(const ProxySettings& proxy, std::string_view host,
                                              uint16_t port, std::chrono::milliseconds timeout,
                                              Socks5Status* status);
    ~Socks5Tunnel();
    Socks5Tunnel(const Socks5Tunnel&) = delete;
    Socks5Tunnel& operator=(const Socks5Tunnel&) = delete;

    /// \brief The address for YAZ: "unix:<path>".
    std::string Address() const;

private:
    struct Impl;
    explicit Socks5Tunnel(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace zoom
