/*
 * Runs request and reply exchanges with one server over a TCP socket. Connect sets up the socket,
 * and OpenSession and CloseSession each build an item list and hand it to Exchange, which encodes,
 * sends, receives and decodes in turn. A connection carries one exchange at a time, with each
 * reply read completely before the next request goes out. Send and receive failures close the
 * socket, since a message broken off midway leaves no known place to resume.
 */
#include "connectors/kx5200/server.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>

#include "connectors/kx5200/itemlist.h"
#include "connectors/kx5200/words.h"

namespace kx5200 {
namespace {

namespace net = platform::net;

// Splits "host:port"; a missing or unreadable port keeps `port`.
bool SplitPort(std::string_view hostPart, std::string& host, uint16_t& port) {
    const size_t colon = hostPart.rfind(':');
    // Without a colon the position is npos and the whole text becomes the host.
    host.assign(hostPart.substr(0, colon));
    if (colon == std::string_view::npos)
        return true;
    const std::string_view digits = hostPart.substr(colon + 1);
    unsigned value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The digits must fill the rest of the text and give 1 to 65535, so "host:", "host:0" and
    // "host:80x" are refused instead of falling back to the default port.
    if (ec != std::errc() || end != digits.data() + digits.size() || value == 0 || value > 65535) {
        return false;
    }
    port = static_cast<uint16_t>(value);
    return true;
}

}  // namespace

std::string_view HostPart(std::string_view address) {
    return address.substr(0, address.find(' '));
}

CKx5200Server::CKx5200Server(std::string address, Timeouts timeouts)
    : address_(std::move(address)), timeouts_(timeouts) {}

// The close request travels over the socket, so it has to come before the socket is closed. Its
// result is ignored, as nothing can be retried here.
CKx5200Server::~CKx5200Server() {
    if (sessionId_ != -1 && fd_.valid())
        CloseSession();
    CloseSocket();
}

void CKx5200Server::CloseSocket() {
    fd_.Reset();
}

int CKx5200Server::Connect(std::string_view address, uint16_t port, int& error) {
    CloseSocket();
    const std::string_view hostPart = HostPart(address);
    std::string host;
    // The port parameter is overwritten when the address names its own, so the caller's value is
    // only a default.
    if (!SplitPort(hostPart, host, port) || host.empty()) {
        error = EINVAL;
        return -1;
    }
    // IPv4, the first address the name gives.
    std::error_code ec;
    const std::vector<net::Address> found = net::Resolve(host, port, ec, AF_INET);
    if (found.empty()) {
        error = ec ? ec.value() : EHOSTUNREACH;
        return -1;
    }
    fd_ = net::ConnectTo(found.front(), net::Clock::now() + timeouts_.connect, ec);
    if (!fd_.valid()) {
        error = ec ? ec.value() : ECONNREFUSED;
        return -1;
    }
    // Set only after a successful connect; a failed attempt leaves the configured address for the
    // next try. A port suffix stays part of it.
    address_.assign(hostPart);
    return 0;
}

int CKx5200Server::SendAll(std::span<const uint8_t> bytes, int& error) {
    if (!fd_.valid()) {
        error = ENOTCONN;
        return -1;
    }
    // The whole message must go out in time, not merely each piece of it.
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // The helper reports only success or failure here, so EPIPE stands for a time-out as well as a
    // broken connection.
    if (!net::SendAll(fd_.get(), text, net::Clock::now() + timeouts_.io)) {
        error = EPIPE;
        CloseSocket();
        return -1;
    }
    return 0;
}

int CKx5200Server::ReceiveMessage(std::vector<uint8_t>& message, size_t& length, int& error) {
    length = 0;
    if (!fd_.valid()) {
        error = ENOTCONN;
        return -1;
    }
    // First the length word, then exactly the rest of the message, so that
    // nothing of a following message is consumed.
    size_t expected = 4;
    bool haveTotal = false;
    message.assign(4, 0);
    size_t got = 0;
    // A server dripping a byte at a time must not hold the caller for longer.
    const net::Clock::time_point deadline = net::Clock::now() + timeouts_.io;
    while (got < expected) {
        if (!net::WaitFor(fd_.get(), POLLIN, deadline)) {
            error = ETIMEDOUT;
            CloseSocket();
            return -1;
        }
        const ssize_t n = ::recv(fd_.get(), message.data() + got, expected - got, 0);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            // Going round again waits on the same deadline, so repeated interruptions cannot
            // extend the time allowed.
            continue;
        } else {
            error = n == 0 ? ECONNRESET : errno;
            CloseSocket();
            return -1;
        }
        if (!haveTotal && got == 4) {
            const uint32_t total = words::ReadBe32(message, 0);
            // Checked before the buffer grows, so a bad length word cannot cause a huge
            // allocation. The accepted range is 16 to 32096 bytes, and the minimum of 16 means the
            // loop always goes on past these first 4.
            if (total < kHeaderSize || total > kMaxMessage) {
                error = EBADMSG;
                CloseSocket();
                return -1;
            }
            haveTotal = true;
            expected = total;
            message.resize(total);
        }
    }
    length = expected;
    return 0;
}

// The error number is dropped: callers learn only that the exchange failed. The one buffer serves
// for the request and then the reply, and the reply list must already declare its expected items.
int CKx5200Server::Exchange(uint32_t function, const KxItemList& request, KxItemList& reply) {
    std::vector<uint8_t> bytes;
    if (KxItemList::Encode(function, request, bytes) < 0)
        return -1;
    int error = 0;
    if (SendAll(bytes, error) != 0)
        return -1;
    size_t length = 0;
    if (ReceiveMessage(bytes, length, error) != 0)
        return -1;
    if (KxItemList::Decode(std::span<const uint8_t>(bytes).first(length), reply) < 0)
        return -1;
    return 0;
}

int CKx5200Server::OpenSession(uint32_t tag) {
    KxItemList request;
    request.AddInt(static_cast<int32_t>(tag));
    KxItemList reply;
    reply.ExpectType(ItemType::Int);
    if (Exchange(KX_OPEN_SESSION, request, reply) != 0)
        return -1;
    // -1 is the server refusing; keeping it would leave no session open.
    if (reply.Value(0) == -1)
        return -1;
    sessionId_ = reply.Value(0);
    // Kept because CloseSession must name the same tag that opened the session.
    tag_ = tag;
    return 0;
}

int CKx5200Server::CloseSession() {
    KxItemList request;
    request.AddInt(static_cast<int32_t>(tag_));
    request.AddInt(sessionId_);
    KxItemList reply;
    reply.ExpectType(ItemType::Int);
    // Any reply carrying one int counts as closed; its value is not examined. On failure the
    // session id stays set.
    if (Exchange(KX_CLOSE_SESSION, request, reply) != 0)
        return -1;
    sessionId_ = -1;
    return 0;
}

}  // namespace kx5200
