// Blocking-style TCP over non-blocking POSIX sockets, shared by the catalogue
// connectors: name resolution, a connect bounded in time, waits through poll
// and sends that never raise SIGPIPE.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform::net {

using Clock = std::chrono::steady_clock;

/// \brief A socket or file descriptor, closed on destruction.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { Reset(); }
    Fd(Fd&& other) noexcept : fd_(other.Release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other)
            Reset(other.Release());
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int Release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void Reset(int fd = -1);

private:
    int fd_ = -1;
};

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

}  // namespace platform::net
