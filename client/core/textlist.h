// Splitting rules shared by the record core's text forms (value lists, filter
// texts, record lists): internal to the record core.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace core::textlist {

/// \brief Lines of `text`, split at CR, LF or CR LF. A line break at the very
/// end opens no further line; the empty text has no lines.
std::vector<std::u16string> SplitLines(std::u16string_view text);

/// \brief Entries of `text` split at `sep`. Two separators in a row give an
/// empty entry; a separator at the very end opens no further entry; the empty
/// text has no entries.
std::vector<std::u16string> SplitAt(std::u16string_view text, char16_t sep);

/// \brief text.find(c, from), four units at a time: record texts are long
/// and their markup is searched unit by unit.
size_t FindUnit(std::u16string_view text, char16_t c, size_t from = 0);

/// \brief text.find(pattern, from), on FindUnit.
size_t FindText(std::u16string_view text, std::u16string_view pattern, size_t from = 0);

/// \brief The index of `name` in `list`, ASCII letter case ignored; -1 when absent.
int IndexOfNoCase(const std::vector<std::u16string>& list, std::u16string_view name);

}  // namespace core::textlist
