// A client session with the library-system servers: the servers named in
// kx5200.ini plus every other server reached, the client tag of the server
// sessions, the last error code, and the buffers of the exchanges.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "connectors/kx5200/server.h"

namespace kx5200 {

// Error codes kept in a session's last error code; any other value there is
// the status word of the last reply.
inline constexpr int KX_ERR_REFORMAT = 57;
inline constexpr int KX_ERR_NOMEMORY = 65;
inline constexpr int KX_ERR_CONNECT = 66;
inline constexpr int KX_ERR_SEND = 67;
inline constexpr int KX_ERR_RECEIVE = 68;
inline constexpr int KX_ERR_ENCODE = 69;
inline constexpr int KX_ERR_BADLIST = 71;
// Server status words acted on by the duplicate check.
inline constexpr int KX_STATUS_RENEW = 5;
inline constexpr int KX_STATUS_LOGIN = 63;

/// \brief The server addresses of kx5200.ini, [Server Address] entry1,
/// entry2, ... up to the first missing or empty key (each at most 254
/// characters, GBK).
std::vector<std::string> LoadServerAddresses(const std::filesystem::path& iniFile);

/// \brief True when `name` is one of `addresses` or the host part of one,
/// ignoring case.
bool IsListedServer(std::span<const std::string> addresses, std::string_view name);

class CKx5200Session {
public:
    CKx5200Session(std::vector<std::string> addresses, uint32_t tag, Timeouts timeouts);

    /// \brief The server called `name` (the first whose address equals it,
    /// ignoring case; a new one otherwise), connected on port 3001 (or the
    /// name's own port) and with a server session open; nullptr when the
    /// connect (KX_ERR_CONNECT) or the open fails.
    CKx5200Server* GetServer(std::string_view name);

    /// \brief The local server list, at most `limit` bytes; empty when it
    /// does not fit at all or on KX_ERR_NOMEMORY.
    std::vector<uint8_t> ListServers(size_t limit);

    int LastError() const { return lastError_; }
    void SetLastError(int code) { lastError_ = code; }
    uint32_t Tag() const { return tag_; }
    size_t ServerCount() const { return servers_.size(); }

    std::vector<uint8_t>& SendBuffer() { return send_; }
    std::vector<uint8_t>& ReceiveBuffer() { return receive_; }

private:
    std::vector<std::string> configured_;
    std::vector<std::unique_ptr<CKx5200Server>> servers_;
    uint32_t tag_;
    Timeouts timeouts_;
    int lastError_ = 0;
    std::vector<uint8_t> send_;
    std::vector<uint8_t> receive_;
};

}  // namespace kx5200
