// The prefix query (PQF) of a duplicate check.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace fennwick {

/// The most parts one check query may have, and its greatest length in UTF-16
/// units. A page's question beyond either gets no query.
inline constexpr size_t kMaxCheckQueryParts = 64;
inline constexpr size_t kMaxCheckQueryUnits = 4096;

/// \brief Builds a PQF query from a check query: parts separated by "&",
/// each key=value (a part without "=" is an ISBN). The keys title, issn,
/// author and isbn (any case) give Bib-1 terms 4, 8, 1003 and 7, quoted,
/// with backslash and double quote escaped; parts with other keys are left
/// out. Several terms are joined by @and from the left. Values are not
/// percent-decoded. Empty when no part gives a term, and for a query beyond
/// kMaxCheckQueryParts or kMaxCheckQueryUnits.
std::u16string BuildPqf(std::u16string_view query);

}  // namespace fennwick
