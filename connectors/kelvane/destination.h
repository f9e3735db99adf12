// Which servers a raw request from web-page script may reach.
//
// Any public address may be asked. Loopback, link-local, private and other
// non-public addresses are refused unless the administrator lists the host
// (with or without a port) in Kelvane.ini, [HttpRequest] Allow. The host is
// resolved once here; the addresses that passed are the only ones connected.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/net/socket.h"

namespace kelvane {

using platform::net::Address;
using platform::net::Resolve;

/// \brief One "host" or "host:port" entry of the allow list.
struct AllowEntry {
    std::string host;  ///< lower case
    int port = 0;      ///< 0: any port
};

/// \brief Entries separated by commas, semicolons or blanks; malformed ones are skipped.
std::vector<AllowEntry> ParseAllowList(std::string_view text);

/// \brief True for addresses that belong to this machine or a private network:
/// unspecified, loopback, link-local, private (RFC 1918, unique-local),
/// shared (100.64/10), multicast, broadcast and reserved ranges, also when
/// written as IPv4-mapped IPv6.
bool IsNonPublic(const Address& address);

/// \brief True when a host name or method text is usable on a request line:
/// not empty, no blanks, no control characters.
bool IsCleanToken(std::u16string_view text);

struct Destination {
    bool allowed = false;
    std::vector<Address> addresses;  ///< the checked addresses to connect to
};

/// \brief Resolves `host` and keeps the addresses the policy allows.
Destination CheckDestination(const std::string& host, int port,
                             const std::vector<AllowEntry>& allow);

}  // namespace kelvane
