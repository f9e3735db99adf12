// Query texts: the access-point table zoom.xml and the quoting of PQF terms.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zoom {

/// \brief A term inside double quotes, with backslash and double quote escaped
/// so that no text can leave the term.
std::u16string QuotePqfTerm(std::u16string_view term);

/// \brief The access-point table: `item` elements anywhere in the document
/// whose `name`, `uni_name` or `comment` select a Bib-1 use attribute `value`.
class AccessPoints {
public:
    AccessPoints();
    ~AccessPoints();
    AccessPoints(AccessPoints&&) noexcept;
    AccessPoints& operator=(AccessPoints&&) noexcept;

    /// \brief Loads a file; a missing or malformed file leaves the table empty.
    static AccessPoints Load(const std::filesystem::path& file);
    /// \brief Reads a document in the encoding it declares (UTF-8 or UTF-16
    /// by their marks, an 8-bit one such as GB2312 by its declaration).
    static AccessPoints FromText(std::string_view xml);

    bool HasRoot() const;
    /// \brief The use attribute for an access point: the first item (document
    /// order) whose name matches, else uni_name, else comment; case-sensitive.
    /// None when nothing matches, the item has no value, or the value is not
    /// a plain number.
    std::optional<std::u16string> UseAttribute(std::u16string_view accessPoint) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

/// \brief The query text of IZoomConn.Search: the term without its double
/// quotes, under "@attr 1=<value>" when the access point names a use attribute.
std::u16string BuildSearchQuery(const AccessPoints& table, std::u16string_view accessPoint,
                                std::u16string_view term);

}  // namespace zoom
