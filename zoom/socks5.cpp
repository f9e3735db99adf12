/*
 * Reaches a target through a SOCKS5 proxy and lends the connection to YAZ as a local socket.
 * Socks5Tunnel::Open calls Socks5Connect, which tries the proxy's addresses and runs
 * Socks5Handshake on the first that connects; SendAll and ReadExact carry the messages under a
 * deadline. Open then listens on a UNIX socket and starts a thread in Impl::Run, which accepts one
 * client and copies bytes both ways. Owner and thread share the Impl: once the thread runs, the
 * owner only writes to the wake pipe and joins before anything is closed.
 */
#include "zoom/socks5.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <utility>
#include <vector>

#include "platform/fd.h"
#include "platform/paths.h"

namespace zoom {
namespace {

using Clock = std::chrono::steady_clock;

using platform::Fd;

// Never negative, because poll takes a negative timeout as "wait for ever". Past the deadline poll
// gets 0 and still reports a socket that is ready.
int RemainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// Waits for `events` on fd until the deadline: 1 ready, 0 timed out, -1 error.
int WaitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        // The remaining time is computed anew each round, so signals cannot stretch the wait.
        // Errors and hang-ups also count as ready; the send, recv or SO_ERROR query that follows
        // brings them to light.
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, RemainingMs(deadline));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -1;
        return r == 0 ? 0 : 1;
    }
}

Socks5Status SendAll(int fd, const std::vector<uint8_t>& bytes, Clock::time_point deadline) {
    size_t done = 0;
    while (done < bytes.size()) {
        const int w = WaitFor(fd, POLLOUT, deadline);
        if (w == 0)
            return Socks5Status::Timeout;
        if (w < 0)
            return Socks5Status::ProtocolError;
        // MSG_DONTWAIT keeps a blocking socket from holding the call past the deadline, and
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of SIGPIPE. send
        // may take only part of the bytes, so `done` advances by what was accepted.
        const ssize_t n =
            ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (n <= 0)
            return Socks5Status::ProtocolError;
        done += static_cast<size_t>(n);
    }
    return Socks5Status::Ok;
}

// Reads exactly `count` bytes; a reply may arrive in any number of pieces.
Socks5Status ReadExact(int fd, uint8_t* out, size_t count, Clock::time_point deadline) {
    size_t done = 0;
    while (done < count) {
        const int w = WaitFor(fd, POLLIN, deadline);
        if (w == 0)
            return Socks5Status::Timeout;
        if (w < 0)
            return Socks5Status::ProtocolError;
        const ssize_t n = ::recv(fd, out + done, count - done, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (n <= 0)
            return Socks5Status::ProtocolError;  // closed or failed
        done += static_cast<size_t>(n);
    }
    return Socks5Status::Ok;
}

}  // namespace

const char* Socks5StatusText(Socks5Status s) {
    switch (s) {
        case Socks5Status::Ok:
            return "connected";
        case Socks5Status::ProxyUnreachable:
            return "proxy unreachable";
        case Socks5Status::ProtocolError:
            return "proxy closed the connection or answered malformed data";
        case Socks5Status::Timeout:
            return "proxy did not answer in time";
        case Socks5Status::NoAcceptableMethod:
            return "proxy accepts no offered authentication method";
        case Socks5Status::AuthRejected:
            return "proxy rejected the user name and password";
        case Socks5Status::ConnectRefused:
            return "proxy refused the connection to the target";
        case Socks5Status::BadTarget:
            return "target host name is empty or too long";
    }
    return "unknown";
}

Socks5Status Socks5Handshake(int fd, const ProxySettings& proxy, std::string_view host,
                             uint16_t port, std::chrono::milliseconds timeout) {
    if (host.empty() || host.size() > 255)
        return Socks5Status::BadTarget;
    // One deadline covers all messages: of 10 seconds, a greeting that takes 4 leaves 6 for the
    // login and the CONNECT together.
    const auto deadline = Clock::now() + timeout;
    Socks5Status s;

    // Greeting: version 5, two methods, 00 (none) and 02 (user name and password).
    if ((s = SendAll(fd, {0x05, 0x02, 0x00, 0x02}, deadline)) != Socks5Status::Ok)
        return s;
    uint8_t choice[2];
    if ((s = ReadExact(fd, choice, 2, deadline)) != Socks5Status::Ok)
        return s;
    if (choice[0] != 0x05)
        return Socks5Status::ProtocolError;
    if (choice[1] == 0x02 && !proxy.user.empty()) {
        // Each length travels in a single byte, so a longer user name or password cannot be
        // expressed and is reported as rejected without being sent.
        if (proxy.user.size() > 255 || proxy.password.size() > 255)
            return Socks5Status::AuthRejected;
        std::vector<uint8_t> auth{0x01, static_cast<uint8_t>(proxy.user.size())};
        auth.insert(auth.end(), proxy.user.begin(), proxy.user.end());
        auth.push_back(static_cast<uint8_t>(proxy.password.size()));
        auth.insert(auth.end(), proxy.password.begin(), proxy.password.end());
        if ((s = SendAll(fd, auth, deadline)) != Socks5Status::Ok)
            return s;
        uint8_t verdict[2];
        if ((s = ReadExact(fd, verdict, 2, deadline)) != Socks5Status::Ok)
            return s;
        if (verdict[1] != 0x00)
            return Socks5Status::AuthRejected;
    } else if (choice[1] != 0x00 && choice[1] != 0x02) {
        return Socks5Status::NoAcceptableMethod;
    }
    // Method 02 without a configured user goes straight on: the proxy decides.

    // CONNECT by host name (address type 03), so the proxy resolves it.
    std::vector<uint8_t> request{0x05, 0x01, 0x00, 0x03, static_cast<uint8_t>(host.size())};
    request.insert(request.end(), host.begin(), host.end());
    // High byte first: port 210 goes out as 00 D2. With an 11-byte host the request is 5 + 11 + 2
    // = 18 bytes.
    request.push_back(static_cast<uint8_t>(port >> 8));
    request.push_back(static_cast<uint8_t>(port & 0xFF));
    if ((s = SendAll(fd, request, deadline)) != Socks5Status::Ok)
        return s;

    uint8_t head[4];
    if ((s = ReadExact(fd, head, 4, deadline)) != Socks5Status::Ok)
        return s;
    if (head[0] != 0x05)
        return Socks5Status::ProtocolError;
    if (head[1] != 0x00)
        return Socks5Status::ConnectRefused;
    // The bound address that follows has a length given by its type.
    size_t rest = 0;
    switch (head[3]) {
        case 0x01:
            rest = 4 + 2;
            break;
        case 0x04:
            rest = 16 + 2;
            break;
        case 0x03: {
            uint8_t len = 0;
            if ((s = ReadExact(fd, &len, 1, deadline)) != Socks5Status::Ok)
                return s;
            rest = size_t{len} + 2;
            break;
        }
        default:
            return Socks5Status::ProtocolError;
    }
    // The bound address is not used but must be read to its end: bytes left in the socket would
    // reach the caller as the first data from the target. The longest case is a 255-byte name plus
    // 2 port bytes, 257 in all, which fits the buffer.
    uint8_t bound[257 + 2];
    return ReadExact(fd, bound, rest, deadline);
}

int Socks5Connect(const ProxySettings& proxy, std::string_view host, uint16_t port,
                  std::chrono::milliseconds timeout, Socks5Status* status) {
    Socks5Status dummy;
    Socks5Status& st = status ? *status : dummy;
    // Stands for every early return and for a loop in which no address connects, a connect that
    // runs out of time included. Only the handshake replaces it.
    st = Socks5Status::ProxyUnreachable;
    if (proxy.port == 0 || proxy.host.empty())
        return -1;
    const auto deadline = Clock::now() + timeout;

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(proxy.port);
    if (::getaddrinfo(proxy.host.c_str(), service.c_str(), &hints, &list) != 0)
        return -1;
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(list, &::freeaddrinfo);

    for (addrinfo* a = list; a; a = a->ai_next) {
        // Non-blocking from the start, so connect returns at once with EINPROGRESS and the wait
        // for it obeys the deadline. The caller receives the socket still non-blocking.
        Fd fd(
            ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol));
        if (fd.get() < 0)
            continue;
        if (::connect(fd.get(), a->ai_addr, a->ai_addrlen) != 0) {
            if (errno != EINPROGRESS)
                continue;
            if (WaitFor(fd.get(), POLLOUT, deadline) != 1)
                continue;
            // Writable only means that the attempt is over; SO_ERROR tells whether it succeeded.
            int err = 0;
            socklen_t len = sizeof err;
            if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0)
                continue;
        }
        st = Socks5Handshake(fd.get(), proxy, host, port,
                             std::chrono::milliseconds(RemainingMs(deadline)));
        // Once an address has accepted the connection its answer is final: a failed handshake does
        // not move on to the next address.
        if (st != Socks5Status::Ok)
            return -1;
        return fd.Release();
    }
    return -1;
}

struct Socks5Tunnel::Impl {
    Fd proxy;     // connected to the target through the proxy
    Fd listener;  // the private UNIX socket YAZ connects to
    Fd wakeRead, wakeWrite;
    std::filesystem::path dir;
    std::string path;
    std::thread relay;

    ~Impl() {
        // The order matters: wake the relay, join it, and only then remove the folder and let the
        // members close, since Run uses them until it returns. Each step is guarded because Open
        // may give up before the pipe, the folder or the thread exists.
        if (wakeWrite.get() >= 0) {
            const char b = 1;
            [[maybe_unused]] ssize_t n = ::write(wakeWrite.get(), &b, 1);
        }
        if (relay.joinable())
            relay.join();
        std::error_code ec;
        if (!dir.empty())
            std::filesystem::remove_all(dir, ec);
    }

    void Run() {
        Fd peer;
        // Wait for YAZ to connect (once), then relay until either side ends.
        {
            // The wake pipe is watched too because YAZ may never connect, and the join in the
            // destructor would then wait for ever.
            pollfd p[2] = {{listener.get(), POLLIN, 0}, {wakeRead.get(), POLLIN, 0}};
            for (;;) {
                const int r = ::poll(p, 2, -1);
                if (r < 0 && errno == EINTR)
                    continue;
                if (r < 0 || p[1].revents)
                    return;
                if (p[0].revents)
                    break;
            }
            peer = Fd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            // One client per tunnel: with the listener closed and its name removed, nobody else
            // can connect to it later.
            listener.Reset();
            std::error_code ec;
            std::filesystem::remove(path, ec);
            if (peer.get() < 0)
                return;
        }
        std::vector<char> buf(16384);
        pollfd p[3] = {
            {peer.get(), POLLIN, 0}, {proxy.get(), POLLIN, 0}, {wakeRead.get(), POLLIN, 0}};
        for (;;) {
            const int r = ::poll(p, 3, -1);
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0 || p[2].revents)
                break;
            bool done = false;
            for (int i = 0; i < 2 && !done; ++i) {
                if (!p[i].revents)
                    continue;
                // p[0] is YAZ and p[1] the proxy, so 1 - i is the opposite side: i = 0 copies from
                // YAZ to the proxy, i = 1 the other way.
                const int from = p[i].fd;
                const int to = p[1 - i].fd;
                const ssize_t n = ::recv(from, buf.data(), buf.size(), MSG_DONTWAIT);
                if (n < 0 && (errno == EINTR || errno == EAGAIN))
                    continue;
                if (n <= 0 || !WriteAll(to, buf.data(), static_cast<size_t>(n)))
                    done = true;
            }
            if (done)
                break;
        }
        // Closing both ends tells YAZ and the target that the session is over.
        ::shutdown(peer.get(), SHUT_RDWR);
        ::shutdown(proxy.get(), SHUT_RDWR);
    }

    // Has no time limit, so a slow reader holds the relay here. Watching the wake pipe lets the
    // destructor break off a write to a side that has stopped reading. Run ends the session on
    // false, whether it came from a failure or a wake-up.
    bool WriteAll(int fd, const char* data, size_t size) {
        size_t done = 0;
        while (done < size) {
            pollfd p[2] = {{fd, POLLOUT, 0}, {wakeRead.get(), POLLIN, 0}};
            const int r = ::poll(p, 2, -1);
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0 || p[1].revents)
                return false;
            const ssize_t n = ::send(fd, data + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
};

Socks5Tunnel::Socks5Tunnel(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because the unique_ptr needs the complete Impl to delete it; ~Impl then stops the
// relay.
Socks5Tunnel::~Socks5Tunnel() = default;

std::string Socks5Tunnel::Address() const {
    return "unix:" + impl_->path;
}

std::unique_ptr<Socks5Tunnel> Socks5Tunnel::Open(const ProxySettings& proxy, std::string_view host,
                                                 uint16_t port, std::chrono::milliseconds timeout,
                                                 Socks5Status* status) {
    Socks5Status dummy;
    Socks5Status& st = status ? *status : dummy;
    auto impl = std::make_unique<Impl>();
    impl->proxy = Fd(Socks5Connect(proxy, host, port, timeout, &st));
    if (impl->proxy.get() < 0)
        return nullptr;

    // A private folder (mode 0700) keeps other users off the socket.
    std::string tmpl = (platform::paths::RuntimeDir() / "zoomtunnel-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) {
        tmpl = (std::filesystem::temp_directory_path() / "zoomtunnel-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) {
            st = Socks5Status::ProtocolError;
            return nullptr;
        }
    }
    impl->dir = tmpl;
    impl->path = (impl->dir / "s").string();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path must hold the path and its closing zero: with 108 bytes, as on Linux, 107
    // characters fit and 108 are refused. Socks5Connect has left `st` at Ok, so each failure after
    // it has to set the status again.
    if (impl->path.size() >= sizeof addr.sun_path) {
        st = Socks5Status::ProtocolError;
        return nullptr;
    }
    std::memcpy(addr.sun_path, impl->path.c_str(), impl->path.size() + 1);
    impl->listener = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    int pipeFds[2];
    // pipe2 comes last so that an earlier failure leaves no raw pipe descriptors to close. The
    // socket listens before a caller can ask for Address, so YAZ may connect even before the relay
    // thread is waiting.
    if (impl->listener.get() < 0 ||
        ::bind(impl->listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(impl->listener.get(), 1) != 0 || ::pipe2(pipeFds, O_CLOEXEC) != 0) {
        st = Socks5Status::ProtocolError;
        return nullptr;
    }
    impl->wakeRead = Fd(pipeFds[0]);
    impl->wakeWrite = Fd(pipeFds[1]);
    // The thread keeps a plain pointer, which stays valid because moving the unique_ptr does not
    // move the Impl, and ~Impl joins before the object goes. Run polls the wake pipe, so the pipe
    // must be in place before the thread starts. An exception leaving the thread function would
    // end the process, hence the catch.
    Impl* raw = impl.get();
    impl->relay = std::thread([raw] {
        try {
            raw->Run();
        } catch (...) {
            // The relay ends; YAZ sees its connection close.
        }
    });
    st = Socks5Status::Ok;
    return std::unique_ptr<Socks5Tunnel>(new Socks5Tunnel(std::move(impl)));
}

}  // namespace zoom
