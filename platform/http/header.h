// Header fields: sanitising values before they are sent, and a list of
// received fields looked up without regard to letter case.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::http {

/// \brief The value with every CR, LF and NUL removed, so that outside text
/// (a cookie, a referer) cannot start a header line of its own.
std::string SanitizeHeaderValue(std::string_view value);

/// \brief A received header line fit for a log: the values of cookies and
/// credentials are replaced by "***" (a cookie keeps its name and its
/// attributes after the first ";"); any other line comes back unchanged.
std::string LoggableHeaderLine(std::string_view line);

/// \brief The text without the blanks and tabs around it (the optional
/// white space around a header value).
std::string_view TrimBlanks(std::string_view s);

/// \brief ASCII comparison without regard to letter case.
bool EqualsNoCase(std::string_view a, std::string_view b);

/// \brief Received header fields in arrival order.
class HeaderList {
public:
    using Field = std::pair<std::string, std::string>;  ///< name as received, trimmed value

    void Add(std::string name, std::string value);
    void Clear() { fields_.clear(); }
    /// \brief Continues the value of the last field (a folded header line).
    void AppendToLast(std::string_view more);

    /// \brief The first field of that name (any letter case).
    std::optional<std::string> Get(std::string_view name) const;
    /// \brief Every field of that name (any letter case), in order: all Set-Cookie lines.
    std::vector<std::string> GetAll(std::string_view name) const;
    bool Has(std::string_view name) const { return Get(name).has_value(); }

    const std::vector<Field>& Fields() const { return fields_; }

private:
    std::vector<Field> fields_;
};

}  // namespace platform::http
