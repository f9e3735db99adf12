// The one process-wide kept-open connection. It belongs to whoever holds it:
// a request takes it out, and gives it back only when the reply left it fit
// for another request, so a half-read or failed connection is never reused.
#pragma once

#include <optional>
#include <string>

#include "platform/net/socket.h"

namespace kelvane::keepalive {

using platform::net::Address;
using platform::net::Fd;

struct Connection {
    Fd fd;
    std::string host;  ///< as the request named it, compared exactly
    int port = 0;
    Address peer;  ///< the address actually connected
};

/// \brief Takes the kept connection when it was opened for this host and port.
std::optional<Connection> Take(const std::string& host, int port);

/// \brief Keeps `connection`, closing any connection kept before.
void Put(Connection connection);

/// \brief Closes the kept connection, if any.
void Clear();

/// \brief True when a connection to this host and port is kept (for tests).
bool Holds(const std::string& host, int port);

}  // namespace kelvane::keepalive
