// Key lookup in a check query: "key=value" parts joined by "&".
#pragma once

#include <optional>
#include <string_view>

namespace kx5200 {

/// \brief The value of the first part whose key is exactly `key` (so a
/// "subtitle=" part never answers for "title"); it runs to the next "&" or
/// the end and is not %-decoded. nullopt when no part has that key.
std::optional<std::string_view> QueryValue(std::string_view query, std::string_view key);

}  // namespace kx5200
