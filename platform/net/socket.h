// Blocking-style TCP over non-blocking POSIX sockets, shared by the catalogue
// connectors: name resolution, a connect bounded in time, waits through poll
// and sends that never raise SIGPIPE.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/fd.h"

namespace platform::net {

using Clock = std::chrono::steady_clock;

/// \brief A socket or file descriptor, closed on destruction.
using Fd = platform::Fd;

/// \brief One resolved socket address.
struct Address {
    sockaddr_storage storage{};
    socklen_t length = 0;

    int family() const { return storage.ss_family; }
    /// \brief "1.2.3.4" or "::1", without the port.
    std::string Text() const;
    bool operator==(const Address& other) const;
};

/// \brief Every TCP address of `host` (a name or a numeric address) with
/// `port`, in the resolver's order; `family` AF_INET or AF_INET6 keeps only
/// that kind. An empty list and the reason when it does not resolve.
std::vector<Address> Resolve(const std::string& host, int port, std::error_code& error,
                             int family = AF_UNSPEC);

/// \brief Connects to one address, waiting at most until `deadline`.
/// The socket is non-blocking and close-on-exec, without Nagle's delay.
Fd ConnectTo(const Address& address, Clock::time_point deadline, std::error_code& error);

/// \brief Waits until the socket is readable (POLLIN) or writable (POLLOUT),
/// at most until `deadline`. False on time-out or a socket error.
bool WaitFor(int fd, short events, Clock::time_point deadline);

/// \brief Sends every byte, waiting for room until `deadline`.
bool SendAll(int fd, std::string_view bytes, Clock::time_point deadline);

/// \brief A blocking, close-on-exec TCP socket bound to 127.0.0.1 at `port`
/// (0: a free port the system picks), listening with `backlog`. With a backlog
/// of 0 it is only bound: connections to the port are refused, and no other
/// socket can take the port while this one lives. A fixed port may be taken
/// again at once after an earlier holder closed. `bound` receives the port;
/// an invalid Fd and the reason on failure.
Fd BindLoopback(uint16_t port, int backlog, uint16_t& bound, std::error_code& error);

}  // namespace platform::net
