/*
 * Carries one message to a window of another process over a Unix stream socket and brings back its
 * result, with a new connection for each message. SendToClass connects, sends the request frame
 * and reads the answer frame, and all its waits share one deadline. The encode and decode
 * functions fix the byte layout for both ends, so they must change together. Failures come back as
 * nullopt without a second try, since a repeated message could be handled twice.
 */
#include "platform/classchannel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/fd.h"
#include "platform/fsutil.h"
#include "platform/paths.h"

namespace platform::classchannel {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Shifts instead of copying memory, so the frame doesn't depend on the processor's byte order:
// 0xB600 in 4 bytes is written as 00 B6 00 00.
void PutLe(unsigned char* p, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

uint64_t GetLe(const unsigned char* p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v |= static_cast<uint64_t>(p[i]) << (8 * i);
    return v;
}

// Never negative, because poll takes a negative timeout as a wait without end. A rest below one
// millisecond is cut to 0, which makes poll look once and return.
int MsLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// Waits for `events` on the socket until the deadline.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int rc = ::poll(&p, 1, MsLeft(deadline));
        // A signal only interrupts the wait; the next round works out the time left again, so
        // signals can't extend the deadline.
        if (rc < 0 && errno == EINTR)
            continue;
        // A hangup or error counts as ready too: the caller's next socket call then reports it at
        // once instead of waiting for the timeout.
        return rc > 0 && (p.revents & (events | POLLHUP | POLLERR));
    }
}

// A non-blocking connected socket, or -1.
int Connect(const fs::path& path, Clock::time_point deadline) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string p = path.string();
    // The path must fit with its closing zero. A longer one is refused, since a shortened path
    // would name a different socket.
    if (p.empty() || p.size() >= sizeof addr.sun_path)
        return -1;
    std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
    // Non-blocking, so that the waiting is done in WaitFor, where the deadline holds.
    // Close-on-exec keeps the socket out of programs started meanwhile. The caller owns the
    // descriptor returned.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0)
        return fd;
    if (errno == EINPROGRESS || errno == EAGAIN) {
        int err = 0;
        socklen_t len = sizeof err;
        if (WaitFor(fd, POLLOUT, deadline) &&
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0)
            return fd;
    }
    ::close(fd);
    return -1;
}

}  // namespace

fs::path SocketPath(std::string_view windowClass) {
    return SocketPath(windowClass, paths::RuntimeDir());
}

fs::path SocketPath(std::string_view windowClass, const fs::path& folder) {
    // The check comes before the name is joined to the folder; callers recognize a refused name by
    // the empty path.
    if (!fsutil::IsSafeName(windowClass))
        return {};
    return folder / (std::string(windowClass) + ".wnd");
}

std::array<unsigned char, kRequestSize> EncodeRequest(const messages::Message& m) {
    // Bytes 4 to 7 stay zero from this initialization, and DecodeRequest ignores them.
    std::array<unsigned char, kRequestSize> f{};
    PutLe(f.data(), m.msg, 4);
    // Widening through int64_t keeps the sign where intptr_t has 32 bits: -1 fills all eight bytes
    // with FF and is read back as -1.
    PutLe(f.data() + 8, static_cast<uint64_t>(static_cast<int64_t>(m.wParam)), 8);
    PutLe(f.data() + 16, static_cast<uint64_t>(static_cast<int64_t>(m.lParam)), 8);
    return f;
}

messages::Message DecodeRequest(const std::array<unsigned char, kRequestSize>& f) {
    messages::Message m;
    m.msg = static_cast<uint32_t>(GetLe(f.data(), 4));
    m.wParam = static_cast<intptr_t>(static_cast<int64_t>(GetLe(f.data() + 8, 8)));
    m.lParam = static_cast<intptr_t>(static_cast<int64_t>(GetLe(f.data() + 16, 8)));
    return m;
}

std::array<unsigned char, kAnswerSize> EncodeAnswer(int64_t result) {
    std::array<unsigned char, kAnswerSize> f{};
    PutLe(f.data(), static_cast<uint64_t>(result), 8);
    return f;
}

int64_t DecodeAnswer(const std::array<unsigned char, kAnswerSize>& f) {
    return static_cast<int64_t>(GetLe(f.data(), 8));
}

std::optional<int64_t> SendToClass(std::string_view windowClass, const messages::Message& m,
                                   std::chrono::milliseconds timeout) {
    const fs::path path = SocketPath(windowClass);
    if (path.empty())
        return std::nullopt;
    return SendToClass(path, m, timeout);
}

std::optional<int64_t> SendToClass(const fs::path& socketPath, const messages::Message& m,
                                   std::chrono::milliseconds timeout) {
    // A fixed point in time rather than a length for each wait: if connecting takes 300 ms of a
    // 1000 ms timeout, 700 ms remain for sending and the answer.
    const Clock::time_point deadline = Clock::now() + timeout;
    Fd s(Connect(socketPath, deadline));
    if (s.get() < 0)
        return std::nullopt;

    const auto request = EncodeRequest(m);
    size_t sent = 0;
    while (sent < request.size()) {
        // A stream may take only part of the frame, so sending resumes at `sent`. MSG_NOSIGNAL
        // turns a connection closed by the receiver into an error here; otherwise SIGPIPE could
        // end the process.
        const ssize_t n =
            ::send(s.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitFor(s.get(), POLLOUT, deadline))
                return std::nullopt;
        } else {
            return std::nullopt;
        }
    }

    std::array<unsigned char, kAnswerSize> answer{};
    size_t got = 0;
    // The answer may arrive in pieces, say 5 bytes and then 3, and is decoded only when all 8 are
    // there. The request has already gone out whole, so nullopt from here on doesn't mean that the
    // window left the message unhandled.
    while (got < answer.size()) {
        const ssize_t n = ::recv(s.get(), answer.data() + got, answer.size() - got, 0);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitFor(s.get(), POLLIN, deadline))
                return std::nullopt;
        } else {
            return std::nullopt;  // closed before answering
        }
    }
    return DecodeAnswer(answer);
}

bool IsListening(const fs::path& socketPath) {
    // Tries to connect instead of looking for the file, because a socket file left by an ended
    // process still exists but refuses connections. No frame is sent, so the listening side must
    // cope with a connection that ends without a request.
    Fd s(Connect(socketPath, Clock::now() + std::chrono::milliseconds(500)));
    return s.get() >= 0;
}

}  // namespace platform::classchannel
