// One connection to a library-system server: its address, a blocking-style
// TCP socket with time-outs, and the server session opened on it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/socket.h"

namespace kx5200 {

class KxItemList;

inline constexpr uint16_t kDefaultPort = 3001;

/// Time allowed for a connect, and for sending or receiving one whole message.
struct Timeouts {
    std::chrono::milliseconds connect{10000};
    std::chrono::milliseconds io{30000};
};

/// \brief The host part of a configured address: the text before its first
/// blank. It may end in ":<port>" to reach a server on another port.
std::string_view HostPart(std::string_view address);

class CKx5200Server {
public:
    CKx5200Server(std::string address, Timeouts timeouts);
    /// Closes the server session (when one is open on a live socket), then the socket.
    ~CKx5200Server();
    CKx5200Server(const CKx5200Server&) = delete;
    CKx5200Server& operator=(const CKx5200Server&) = delete;

    const std::string& Address() const { return address_; }
    bool Connected() const { return fd_.valid(); }
    bool HasSession() const { return sessionId_ != -1; }
    int32_t SessionId() const { return sessionId_; }
    uint32_t Tag() const { return tag_; }

    /// \brief Connects to the host part of `address` (IPv4, resolved by name
    /// when not dotted), on its ":port" or else `port`. On success the
    /// server's address becomes the host part. 0, or -1 with errno in `error`.
    int Connect(std::string_view address, uint16_t port, int& error);
    /// \brief Sends every byte; on failure closes the socket. 0 or -1.
    int SendAll(std::span<const uint8_t> bytes, int& error);
    /// \brief Receives one whole message (its first word is its length, at
    /// least 16, at most kMaxMessage) into `message`; on failure closes the
    /// socket. 0 or -1.
    int ReceiveMessage(std::vector<uint8_t>& message, size_t& length, int& error);

    /// \brief KX_OPEN_SESSION with `tag`: 0, or -1 when the exchange failed.
    int OpenSession(uint32_t tag);
    /// \brief KX_CLOSE_SESSION with the stored tag and session id.
    int CloseSession();
    void CloseSocket();

private:
    int Exchange(uint32_t function, const KxItemList& request, KxItemList& reply);

    std::string address_;
    Timeouts timeouts_;
    platform::net::Fd fd_;
    uint32_t tag_ = 0;
    int32_t sessionId_ = -1;
};

}  // namespace kx5200
