/*
 * Turns a host and port into the list of addresses a connection may use. ParseAllowList prepares
 * entries that CheckDestination compares with the lower-cased host; a match lets all resolved
 * addresses through, otherwise IsNonPublic judges them one by one. The IPv4 range table is also
 * consulted for IPv6 forms that embed an IPv4 address. No state is kept between calls.
 */
#include "connectors/kelvane/destination.h"

#include <netinet/in.h>

#include <cstring>

#include "platform/codepage.h"

namespace kelvane {
namespace {

bool IsNonPublicV4(uint32_t a) {
    auto in = [a](uint32_t net, int bits) {
        uint32_t mask = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
        return (a & mask) == net;
    };
    return in(0x00000000, 8) ||   // "this" network
           in(0x0A000000, 8) ||   // 10/8
           in(0x64400000, 10) ||  // 100.64/10 shared
           in(0x7F000000, 8) ||   // loopback
           in(0xA9FE0000, 16) ||  // link-local
           in(0xAC100000, 12) ||  // 172.16/12
           in(0xC0000000, 24) ||  // 192.0.0/24 protocol assignments
           in(0xC0A80000, 16) ||  // 192.168/16
           in(0xC6120000, 15) ||  // 198.18/15 benchmarking
           in(0xE0000000, 4) ||   // multicast
           in(0xF0000000, 4);     // reserved and broadcast
}

}  // namespace

std::vector<AllowEntry> ParseAllowList(std::string_view text) {
    std::vector<AllowEntry> out;
    size_t i = 0;
    while (i < text.size()) {
        size_t end = text.find_first_of(",; \t", i);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view item = text.substr(i, end - i);
        // May step past the end of the text, which ends the loop; doubled separators give empty
        // items, skipped below.
        i = end + 1;
        if (item.empty())
            continue;
        AllowEntry e;
        size_t colon = item.rfind(':');
        // "[::1]:8080" and bare IPv6 literals keep their inner colons.
        if (!item.empty() && item.front() == '[') {
            size_t close = item.find(']');
            if (close == std::string_view::npos)
                continue;
            std::string_view after = item.substr(close + 1);
            e.host = std::string(item.substr(1, close - 1));
            // What follows the bracket must be empty or start with a colon: "[::1]:8080" leaves
            // ":8080", so the port digits begin at index 1.
            colon = after.empty() ? std::string_view::npos : 0;
            item = after;
            if (colon != std::string_view::npos && item.front() != ':')
                continue;
        } else if (colon != std::string_view::npos && item.find(':') != colon) {
            e.host = std::string(item);
            colon = std::string_view::npos;
        } else {
            // With no colon the position is npos and substr takes the whole item; ":80" gives an
            // empty host and is dropped further down.
            e.host = std::string(item.substr(0, colon));
        }
        if (colon != std::string_view::npos) {
            std::string_view digits = item.substr(colon + 1);
            long port = 0;
            bool ok = !digits.empty() && digits.size() <= 5;
            for (char c : digits) {
                if (c < '0' || c > '9')
                    ok = false;
                port = port * 10 + (c - '0');
            }
            // A bad port drops the whole entry; keeping it with port 0 would open every port of
            // that host.
            if (!ok || port < 1 || port > 65535)
                continue;
            e.port = static_cast<int>(port);
        }
        if (e.host.empty())
            continue;
        e.host = platform::codepage::AsciiLower(e.host);
        out.push_back(std::move(e));
    }
    return out;
}

bool IsNonPublic(const Address& address) {
    if (address.family() == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&address.storage);
        // The range table is in host byte order, the socket address in network order.
        return IsNonPublicV4(ntohl(in->sin_addr.s_addr));
    }
    // An address family that cannot be judged counts as non-public.
    if (address.family() != AF_INET6)
        return true;
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address.storage);
    const uint8_t* b = in6->sin6_addr.s6_addr;
    static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    static const uint8_t kCompat[12] = {};
    if (std::memcmp(b, kMapped, 12) == 0 || std::memcmp(b, kCompat, 12) == 0) {
        // ::ffff:a.b.c.d, and the old ::a.b.c.d (which covers :: and ::1).
        uint32_t v4 =
            (uint32_t{b[12]} << 24) | (uint32_t{b[13]} << 16) | (uint32_t{b[14]} << 8) | b[15];
        return IsNonPublicV4(v4) || std::memcmp(b, kCompat, 12) == 0;
    }
    if (b[0] == 0xFF)
        return true;  // multicast
    // The mask keeps the top two bits, so second bytes 0x80 to 0xBF match (fe80::/10).
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80)
        return true;  // link-local
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0xC0)
        return true;  // old site-local
    if ((b[0] & 0xFE) == 0xFC)
        return true;  // unique-local
    if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0D && b[3] == 0xB8)
        return true;  // docs
    if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xFF && b[3] == 0x9B) {
        // NAT64: judge the IPv4 address inside.
        uint32_t v4 =
            (uint32_t{b[12]} << 24) | (uint32_t{b[13]} << 16) | (uint32_t{b[14]} << 8) | b[15];
        return IsNonPublicV4(v4);
    }
    return false;
}

bool IsCleanToken(std::u16string_view text) {
    if (text.empty())
        return false;
    for (char16_t c : text) {
        // Blanks and CR or LF would split a request line into further fields or lines.
        if (c <= 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029) {
            return false;
        }
    }
    return true;
}

Destination CheckDestination(const std::string& host, int port,
                             const std::vector<AllowEntry>& allow) {
    Destination d;
    if (port < 1 || port > 65535 || host.empty())
        return d;
    std::string lower = platform::codepage::AsciiLower(host);
    // Brackets are removed so that "[::1]" equals the "::1" stored by ParseAllowList.
    if (lower.size() > 2 && lower.front() == '[' && lower.back() == ']') {
        lower = lower.substr(1, lower.size() - 2);
    }
    bool listed = false;
    for (const AllowEntry& e : allow) {
        if (e.host == lower && (e.port == 0 || e.port == port))
            listed = true;
    }
    std::error_code ec;
    std::vector<Address> all = Resolve(lower, port, ec);
    for (const Address& a : all) {
        if (listed || !IsNonPublic(a))
            d.addresses.push_back(a);
    }
    d.allowed = !d.addresses.empty();
    return d;
}

}  // namespace kelvane
