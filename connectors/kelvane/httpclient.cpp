/*
 * Sends one request over a new or kept connection and reads its reply within time limits.
 * SendRequest comes first: it sets the overall deadline, stores the request and resets the retry
 * flags that ReceiveReply relies on. Both share a single retry, meant for a kept connection the
 * server closed while it lay idle. After a complete reply the connection may go back to the
 * keepalive store.
 */
#include "connectors/kelvane/httpclient.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "connectors/kelvane/keepalive.h"
#include "connectors/kelvane/replyframe.h"

namespace kelvane {
namespace {

constexpr size_t kPiece = 16384;

// A kept connection that the server has already closed shows as readable with
// nothing to read; it is dropped before a request is written into it.
bool LooksAlive(int fd) {
    // Peeking leaves the byte in place and does not block; EAGAIN is the good answer, meaning open
    // and silent.
    char probe;
    ssize_t n = ::recv(fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0)
        return false;
    if (n < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK;
    return false;  // unread bytes from an earlier reply: not safe to reuse
}

}  // namespace

CHttpClient::CHttpClient(std::string host, int port) : host_(std::move(host)), port_(port) {}

CHttpClient::~CHttpClient() {
    Close();
}

void CHttpClient::Close() {
    fd_.Reset();
}

// The step's own span, cut short by the overall deadline: a 10-second wait with 3 seconds left
// overall ends after 3.
Clock::time_point CHttpClient::WaitDeadline(std::chrono::milliseconds span) const {
    return std::min(Clock::now() + span, deadline_);
}

bool CHttpClient::Connect() {
    fd_.Reset();
    std::vector<Address> addresses;
    if (allowed_) {
        // Addresses given by the caller are used as they are; resolving the name again could yield
        // others.
        addresses = *allowed_;
    } else {
        std::error_code ec;
        addresses = Resolve(host_, port_, ec);
    }
    // One deadline covers all addresses together, so a slow first one leaves less time for the
    // rest.
    Clock::time_point until = WaitDeadline(timeouts_.connect);
    for (const Address& a : addresses) {
        std::error_code ec;
        Fd fd = ConnectTo(a, until, ec);
        if (fd.valid()) {
            fd_ = std::move(fd);
            peer_ = a;
            return true;
        }
        if (Clock::now() >= until)
            break;
    }
    return false;
}

bool CHttpClient::SendOnce() {
    return fd_.valid() && SendAll(fd_.get(), request_, WaitDeadline(timeouts_.wait));
}

bool CHttpClient::SendRequest(std::string_view text, bool keepAlive) {
    deadline_ = Clock::now() + timeouts_.overall;
    keepAlive_ = keepAlive;
    reused_ = false;
    retried_ = false;
    // A copy is kept because ReceiveReply may have to send the request again.
    request_.assign(text);
    fd_.Reset();
    if (keepAlive_) {
        if (std::optional<keepalive::Connection> kept = keepalive::Take(host_, port_)) {
            // The kept connection may lead to a peer outside the present allowed list, so its
            // address is compared before reuse.
            bool peerOk = !allowed_ || std::find(allowed_->begin(), allowed_->end(), kept->peer) !=
                                           allowed_->end();
            if (peerOk && LooksAlive(kept->fd.get())) {
                fd_ = std::move(kept->fd);
                peer_ = kept->peer;
                reused_ = true;
            }
        }
        if (!reused_)
            keepalive::Clear();
    }
    if (!fd_.valid() && !Connect())
        return false;
    // An empty request just opens the connection.
    if (request_.empty())
        return true;
    if (SendOnce())
        return true;
    // A failure on a fresh connection is final; it cannot be blamed on idling.
    if (!reused_) {
        Close();
        return false;
    }
    // The kept connection died under us: one new connection, the whole request again.
    retried_ = true;
    if (!Connect() || !SendOnce()) {
        Close();
        return false;
    }
    return true;
}

CHttpClient::Outcome CHttpClient::ReadOnce(std::string& text, long expected, size_t limit,
                                           bool& reusable) {
    // Each attempt gets its own assembler, so a retry starts without bytes from the failed one.
    ReplyAssembler reply(limit);
    char buf[kPiece];
    reusable = false;
    for (;;) {
        if (!WaitFor(fd_.get(), POLLIN, WaitDeadline(timeouts_.wait)))
            return Outcome::kFailed;
        ssize_t n = ::recv(fd_.get(), buf, sizeof buf, 0);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            // An error before the first byte counts as kEmpty, which permits the retry; after
            // that, part of a reply has arrived and the attempt fails.
            return reply.RawBytes() == 0 ? Outcome::kEmpty : Outcome::kFailed;
        }
        if (n == 0) {
            if (reply.RawBytes() == 0)
                return Outcome::kEmpty;
            // The server closed; Finish decides whether that ends the reply properly or cuts it
            // off. Reusable stays false.
            if (reply.Finish() != ReplyAssembler::State::kComplete)
                return Outcome::kFailed;
            text = reply.Text();
            return Outcome::kComplete;
        }
        ReplyAssembler::State s = reply.Feed(std::string_view(buf, static_cast<size_t>(n)));
        if (s == ReplyAssembler::State::kBad || s == ReplyAssembler::State::kOverflow) {
            return Outcome::kFailed;
        }
        if (s == ReplyAssembler::State::kComplete) {
            text = reply.Text();
            reusable = reply.Reusable();
            return Outcome::kComplete;
        }
        // A negative expected turns this off. It counts raw bytes after each piece: with 500
        // expected, pieces of 300 and 250 stop at 550.
        if (expected >= 0 && reply.RawBytes() >= static_cast<uint64_t>(expected)) {
            text = reply.Text();
            return Outcome::kExpected;
        }
    }
}

long CHttpClient::ReceiveReply(std::string& text, long expected, size_t limit) {
    text.clear();
    if (!fd_.valid())
        return -1;
    for (;;) {
        bool reusable = false;
        Outcome o = ReadOnce(text, expected, limit, reusable);
        // The flag is set before resending, so a second empty answer falls through to failure.
        if (o == Outcome::kEmpty && reused_ && !retried_) {
            // The server had closed the idle connection: ask again, once.
            retried_ = true;
            if (Connect() && SendOnce())
                continue;
            Close();
            return -1;
        }
        if (o == Outcome::kComplete || o == Outcome::kExpected) {
            // A kExpected reply may still have bytes on the way, which would be taken for the next
            // reply, so its connection is not kept.
            if (keepAlive_ && o == Outcome::kComplete && reusable) {
                keepalive::Put({std::move(fd_), host_, port_, peer_});
            }
            Close();
            return static_cast<long>(text.size());
        }
        text.clear();
        Close();
        return -1;
    }
}

}  // namespace kelvane
