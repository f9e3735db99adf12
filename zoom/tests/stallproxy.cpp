/*
 * Relays TCP connections between clients and one server on the loopback, and can hold back a piece
 * of what the server sends. One thread accepts; each client whose server connection succeeds gets
 * a thread that copies both ways and asks WaitIfArmed before it passes on server bytes. The test
 * arms and releases holds from outside, so holds, counters and the thread list are shared under
 * mutex_, with changed_ to wake a waiting hold. Stopping sets stopping_, notifies changed_ and
 * closes the pipe's write end, which reaches threads in a hold as well as those in a poll.
 */
#include "stallproxy.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/net/socket.h"

namespace zoomtest {

namespace {

namespace net = platform::net;

// Passing bytes on waits at most this long for room at the receiver.
constexpr std::chrono::seconds kSendWait{60};

platform::Fd ConnectLoopback(int port) {
    std::error_code error;
    const std::vector<net::Address> target = net::Resolve("127.0.0.1", port, error, AF_INET);
    if (target.empty())
        return {};
    return net::ConnectTo(target.front(), net::Clock::now() + kSendWait, error);
}

}  // namespace

StallProxy::StallProxy(int targetPort) : targetPort_(targetPort) {
    std::error_code error;
    uint16_t bound = 0;
    listener_ = platform::net::BindLoopback(0, 16, bound, error);
    int pipe[2];
    if (!listener_ || ::pipe2(pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("stall proxy: cannot listen");
    port_ = bound;
    wakeRead_.Reset(pipe[0]);
    wakeWrite_.Reset(pipe[1]);
    acceptor_ = std::thread([this] { Accept(); });
}

StallProxy::~StallProxy() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    wakeWrite_.Reset();  // every poll on wakeRead_ sees the end of the pipe
    acceptor_.join();
    // The acceptor has ended: nobody adds forwarders now.
    std::vector<std::thread> forwarders;
    {
        // Swapped out under the lock but joined without it: a forwarder takes mutex_ at its end to
        // lower open_, so a join under the lock would deadlock.
        std::lock_guard lock(mutex_);
        forwarders.swap(forwarders_);
    }
    for (std::thread& t : forwarders)
        t.join();
}

void StallProxy::HoldNextAnswer(std::chrono::milliseconds hold) {
    std::lock_guard lock(mutex_);
    armed_ = true;
    released_ = false;
    hold_ = hold;
}

void StallProxy::HoldOnNextConnection(int passed, std::chrono::milliseconds hold) {
    std::lock_guard lock(mutex_);
    nextConnection_ = ConnectionHold{passed, hold};
    released_ = false;
}

void StallProxy::Release() {
    {
        std::lock_guard lock(mutex_);
        released_ = true;
    }
    changed_.notify_all();
}

bool StallProxy::Holding() const {
    std::lock_guard lock(mutex_);
    return holding_ > 0;
}

int StallProxy::AnswersHeld() const {
    std::lock_guard lock(mutex_);
    return held_;
}

int StallProxy::Connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
}

int StallProxy::OpenConnections() const {
    std::lock_guard lock(mutex_);
    return open_;
}

void StallProxy::Accept() {
    for (;;) {
        // Built anew each round with revents at 0, so an interrupted poll falls through to the
        // continue below.
        pollfd p[2] = {{listener_.get(), POLLIN, 0}, {wakeRead_.get(), POLLIN, 0}};
        if (::poll(p, 2, -1) < 0 && errno != EINTR)
            return;
        if (p[1].revents != 0)
            return;
        if ((p[0].revents & POLLIN) == 0)
            continue;
        platform::Fd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!client)
            continue;
        platform::Fd server = ConnectLoopback(targetPort_);
        if (!server)
            continue;  // the client sees its connection closed
        std::lock_guard lock(mutex_);
        ++connections_;
        ++open_;
        // Taken only once the server is reached: an attempt that failed above leaves the hold for
        // the next connection.
        std::optional<ConnectionHold> own = std::exchange(nextConnection_, std::nullopt);
        forwarders_.emplace_back(
            [this, c = std::move(client), s = std::move(server), own]() mutable {
                Forward(std::move(c), std::move(s), own);  // closes both
                std::lock_guard done(mutex_);
                --open_;
            });
    }
}

bool StallProxy::WaitIfArmed(std::optional<ConnectionHold>& own, int answer) {
    std::unique_lock lock(mutex_);
    std::chrono::milliseconds hold{0};
    // With after = 1, answer 0 passes and answer 1 is held. The connection's own hold goes first
    // when its turn has come; an armed one then stays for a later answer.
    if (own && own->after == answer) {
        hold = own->hold;
        own.reset();
    } else if (armed_) {
        armed_ = false;
        hold = hold_;
    } else {
        return !stopping_;
    }
    ++holding_;
    ++held_;
    // released_ stays true until the next arming, so a hold released before its answer came is
    // still counted but ends at once.
    changed_.wait_for(lock, hold, [this] { return released_ || stopping_; });
    --holding_;
    return !stopping_;
}

void StallProxy::Forward(platform::Fd client, platform::Fd server,
                         std::optional<ConnectionHold> own) {
    char buffer[16384];
    // A piece is what one recv returns, at most 16384 bytes, so an answer of 40000 bytes counts as
    // three or more.
    int answers = 0;  // pieces the server sent on this connection
    for (;;) {
        pollfd p[3] = {
            {client.get(), POLLIN, 0}, {server.get(), POLLIN, 0}, {wakeRead_.get(), POLLIN, 0}};
        if (::poll(p, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (p[2].revents != 0)
            return;
        for (int from = 0; from < 2; ++from) {
            // Takes any event, not just POLLIN: a hang-up or an error has to reach recv to end the
            // connection.
            if (p[from].revents == 0)
                continue;
            const int in = from == 0 ? client.get() : server.get();
            const int out = from == 0 ? server.get() : client.get();
            const ssize_t n = ::recv(in, buffer, sizeof buffer, 0);
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
                continue;
            if (n <= 0)
                return;  // one side closed: both are closed
            // The wait blocks this thread, so the client's bytes on the same connection stand
            // still too. The short circuit keeps answers from rising for the client's pieces.
            if (from == 1 && !WaitIfArmed(own, answers++))
                return;
            if (!net::SendAll(out, std::string_view(buffer, static_cast<size_t>(n)),
                              net::Clock::now() + kSendWait))
                return;
        }
    }
}

}  // namespace zoomtest
