// The connector's HTTP/1.1 client: it sends a request text that its caller
// built, byte for byte, and reads the reply until it is complete by its own
// headers, an expected length is reached, or the server closes a reply that is
// framed by the close. Chunked bodies come back joined, after the unchanged
// header block.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/socket.h"

namespace kelvane {

using platform::net::Address;
using platform::net::Clock;
using platform::net::ConnectTo;
using platform::net::Fd;
using platform::net::Resolve;
using platform::net::SendAll;
using platform::net::WaitFor;

struct ClientTimeouts {
    std::chrono::milliseconds connect{15000};   ///< one connection attempt, all addresses
    std::chrono::milliseconds wait{120000};     ///< one wait for the socket, either way
    std::chrono::milliseconds overall{300000};  ///< the whole exchange
};

class CHttpClient {
public:
    /// \param host a name or a numeric address; \param port 1..65535.
    CHttpClient(std::string host, int port);
    ~CHttpClient();
    CHttpClient(const CHttpClient&) = delete;
    CHttpClient& operator=(const CHttpClient&) = delete;

    void SetTimeouts(const ClientTimeouts& timeouts) { timeouts_ = timeouts; }

    /// \brief Connect only to these addresses (a destination already checked),
    /// and reuse the kept connection only when its peer is one of them.
    void RestrictTo(std::vector<Address> addresses) { allowed_ = std::move(addresses); }

    /// \brief Sends the whole request. In keep-alive mode the process-wide
    /// connection to the same host and port is used when there is one; when
    /// that connection turns out dead, one new connection is made and the
    /// whole request is sent again.
    /// \retval true when every byte was sent.
    bool SendRequest(std::string_view text, bool keepAlive);

    /// \brief Reads the reply into `text` (header block, then the decoded body).
    /// \param expected a byte count after which reading stops, or -1.
    /// \param limit room for the text and a terminating NUL.
    /// \retval the length of `text`, or -1 for no usable reply: a failure or
    /// time-out, a reply that cannot be framed, a reply cut short by the
    /// server, or one larger than the limit (never a truncated success).
    long ReceiveReply(std::string& text, long expected, size_t limit);

    /// \brief Closes this client's connection.
    void Close();

    /// \brief True when the request went out on a kept connection.
    bool reused() const { return reused_; }

private:
    enum class Outcome { kComplete, kExpected, kEmpty, kFailed };

    bool Connect();
    bool SendOnce();
    Outcome ReadOnce(std::string& text, long expected, size_t limit, bool& reusable);
    Clock::time_point WaitDeadline(std::chrono::milliseconds span) const;

    std::string host_;
    int port_;
    ClientTimeouts timeouts_;
    std::optional<std::vector<Address>> allowed_;
    Fd fd_;
    Address peer_;
    bool keepAlive_ = false;
    bool reused_ = false;
    bool retried_ = false;
    std::string request_;
    Clock::time_point deadline_;
};

}  // namespace kelvane
