/*
 * Provides TCP building blocks whose waits are bounded by a deadline. Resolve yields addresses for
 * ConnectTo, which starts a non-blocking connect and lets WaitFor poll for its end; SendAll uses
 * the same WaitFor before each send. Deadlines are points in time rather than durations, so
 * retries and partial sends share one time budget. Failures come back as an empty list, an invalid
 * Fd or false, and descriptors opened here are closed by Fd on every early return.
 */
#include "platform/net/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace platform::net {

std::string Address::Text() const {
    char buf[INET6_ADDRSTRLEN] = {};
    if (storage.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&storage);
        inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf);
    } else if (storage.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&storage);
        inet_ntop(AF_INET6, &in6->sin6_addr, buf, sizeof buf);
    }
    return buf;
}

bool Address::operator==(const Address& other) const {
    return length == other.length && std::memcmp(&storage, &other.storage, length) == 0;
}

std::vector<Address> Resolve(const std::string& host, int port, std::error_code& error,
                             int family) {
    error.clear();
    std::vector<Address> out;
    // getaddrinfo reads the host as a C string, so text after an embedded NUL would be ignored and
    // another host looked up than the one given.
    if (host.empty() || port < 1 || port > 65535 || host.find('\0') != std::string::npos ||
        (family != AF_UNSPEC && family != AF_INET && family != AF_INET6)) {
        error = std::make_error_code(std::errc::invalid_argument);
        return out;
    }
    addrinfo hints{};
    hints.ai_family = family;
    // Without a socket type the resolver may list the same address once for each type, giving
    // duplicates.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    std::string service = std::to_string(port);
    int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (rc != 0) {
        error = std::make_error_code(std::errc::host_unreachable);
        return out;
    }
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> guard(list, &freeaddrinfo);
    for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
        // The copy below goes into a sockaddr_storage, so a longer address would write past its
        // end.
        if (ai->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6)
            continue;
        Address a;
        std::memcpy(&a.storage, ai->ai_addr, ai->ai_addrlen);
        a.length = ai->ai_addrlen;
        out.push_back(a);
    }
    if (out.empty())
        error = std::make_error_code(std::errc::host_unreachable);
    return out;
}

namespace {

// Converts a deadline to poll's int timeout. A passed deadline gives 0, which makes poll check
// once without sleeping; a negative number would make it wait forever. The upper cap of 86400000
// ms keeps the cast within int.
int MillisLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0)
        return 0;
    if (left.count() > 24 * 3600 * 1000)
        return 24 * 3600 * 1000;
    return static_cast<int>(left.count());
}

}  // namespace

bool WaitFor(int fd, short events, Clock::time_point deadline) {
    if (fd < 0)
        return false;  // poll would ignore it and sleep until the deadline
    for (;;) {
        pollfd p{fd, events, 0};
        // The time left is worked out again on each pass, so a signal that interrupts poll does
        // not extend the wait.
        int rc = ::poll(&p, 1, MillisLeft(deadline));
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc <= 0)
            return false;
        if (p.revents & POLLNVAL)
            return false;
        // A hang-up still lets the reader see the end of the stream.
        if ((p.revents & POLLERR) && !(p.revents & POLLIN))
            return false;
        return true;
    }
}

Fd ConnectTo(const Address& address, Clock::time_point deadline, std::error_code& error) {
    error.clear();
    Fd fd(::socket(address.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP));
    if (!fd.valid()) {
        error = std::error_code(errno, std::generic_category());
        return {};
    }
    int rc;
    do {
        rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address.storage),
                       address.length);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0 && errno != EINPROGRESS) {
        error = std::error_code(errno, std::generic_category());
        return {};
    }
    if (rc < 0) {
        // A refusal shows as an error on the socket, not as a time-out.
        const bool ready = WaitFor(fd.get(), POLLOUT, deadline);
        // WaitFor returns false both for a time-out and for a socket error, so SO_ERROR is read
        // first. Only when it holds no error does a false result mean that time ran out.
        int soError = 0;
        socklen_t len = sizeof soError;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &soError, &len) < 0)
            soError = errno;
        if (soError != 0) {
            error = std::error_code(soError, std::generic_category());
            return {};
        }
        if (!ready) {
            error = std::make_error_code(std::errc::timed_out);
            return {};
        }
    }
    // Requests and replies are small; send them without waiting to coalesce.
    int one = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

bool SendAll(int fd, std::string_view bytes, Clock::time_point deadline) {
    while (!bytes.empty()) {
        if (!WaitFor(fd, POLLOUT, deadline))
            return false;
        // send may accept only part of the bytes: if it takes 3 of 10, the other 7 go round the
        // loop again. EAGAIN leads back to the wait, because room reported by poll can be gone by
        // now.
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            return false;
        }
        if (n == 0)
            return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

Fd BindLoopback(uint16_t port, int backlog, uint16_t& bound, std::error_code& error) {
    error.clear();
    bound = 0;
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) {
        error = std::error_code(errno, std::generic_category());
        return {};
    }
    // SO_REUSEADDR lets a fixed port be bound while old connections linger in TIME_WAIT. A
    // bound-only socket goes without it, since on Linux two sockets that both set it can share a
    // port while neither listens.
    if (port != 0 && backlog > 0) {
        int one = 1;
        ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    socklen_t len = sizeof addr;
    // The chain stops at the first failing call, so errno belongs to that call. getsockname comes
    // last to read back the port, which the system has chosen when 0 was asked for.
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        (backlog > 0 && ::listen(fd.get(), backlog) != 0) ||
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        error = std::error_code(errno, std::generic_category());
        return {};
    }
    bound = ntohs(addr.sin_port);
    return fd;
}

}  // namespace platform::net
