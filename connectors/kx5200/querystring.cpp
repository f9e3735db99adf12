/*
 * Walks the "&"-joined parts from left to right and answers with a view into the caller's text, so
 * the result lives only as long as that text.
 */
#include "connectors/kx5200/querystring.h"

namespace kx5200 {

std::optional<std::string_view> QueryValue(std::string_view query, std::string_view key) {
    size_t start = 0;
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string_view::npos)
            end = query.size();
        const std::string_view part = query.substr(start, end - start);
        const size_t eq = part.find('=');
        // Only the first "=" splits a part, so "a=b=c" gives the value "b=c" for the key "a".
        if (eq != std::string_view::npos && part.substr(0, eq) == key)
            return part.substr(eq + 1);
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace kx5200
