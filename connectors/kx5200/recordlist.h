// Record lists as the connector hands them on: the server's list with each
// name prefixed by the server name, the lists answered locally, and the
// reading of record numbers and continuation tokens out of a list.
//
// A record list is a total length word, then pairs of a name entry (length
// word, text with NUL) and a data entry (length word, data offset, flags,
// data starting 4 + offset bytes after the entry's start). Lists handed on
// keep every word in host byte order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kx5200 {

/// Flag of a data entry that carries a continuation token instead of numbers.
inline constexpr uint32_t kFlagToken = 0x800000;
/// Flags of the data entry of the local server list.
inline constexpr uint32_t kFlagServerList = 0x200008;
/// Pairs copied from one server list at most.
inline constexpr int kMaxPairs = 10;
/// Longest continuation token, without its NUL.
inline constexpr size_t kMaxToken = 254;

struct PrefixResult {
    int total = -1;         ///< bytes written (the list's total), -1 when nothing fits
    bool complete = false;  ///< every pair of the source list was copied
};

/// \brief Copies a checked record list (host order, see
/// KxItemList::FixRecordList) into `out`, at most `limit` bytes, each name
/// entry rewritten as "<server>/<text>"; at most 10 pairs, stopping before a
/// pair that does not fit.
PrefixResult PrefixRecords(std::vector<uint8_t>& out, size_t limit, std::span<const uint8_t> list,
                           std::string_view serverName);

/// \brief The fixed list that a login without a server name gets (21 bytes).
std::vector<uint8_t> LocalLoginList();

/// \brief A list of one name entry holding `serverName` (host order).
std::vector<uint8_t> EchoServerList(std::string_view serverName);

/// \brief The local server list: an empty name entry and a data entry with
/// the names, each with its NUL; the names are left out when the whole list
/// would pass `limit` bytes. Empty when not even the bare list fits.
std::vector<uint8_t> ServerList(std::span<const std::string> names, size_t limit);

enum class HitsStatus { Ok, Malformed };

/// \brief Appends the record numbers of a prefixed list (host order) to
/// `hits` and takes its continuation token, if any, into `token` (emptied
/// first). Malformed when an entry or its data lies outside the list, a
/// decimal text or the token lacks its NUL, or the token is too long.
HitsStatus ParseHits(std::vector<int32_t>& hits, std::span<const uint8_t> list, std::string& token);

/// \brief Puts `token` after the search part: the text is cut at its first
/// "||" (when it has one), then "||" and the token are appended, so a new
/// token replaces the one before.
std::string SetToken(std::string_view searchText, std::string_view token);

}  // namespace kx5200
