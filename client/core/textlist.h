// Splitting rules shared by the record core's text forms (value lists, filter
// texts, record lists): internal to the record core.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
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
inline size_t FindUnit(std::u16string_view text, char16_t c, size_t from = 0) {
    const char16_t* p = text.data();
    const size_t n = text.size();
    size_t i = from;
    // Four units in one word: a lane equal to `c` becomes zero, and the
    // lowest zero lane is the first match (higher ones may be false).
    constexpr uint64_t kOnes = 0x0001000100010001ull;
    constexpr uint64_t kHigh = 0x8000800080008000ull;
    const uint64_t lanes = kOnes * c;
    for (; i + 4 <= n; i += 4) {
        uint64_t w;
        std::memcpy(&w, p + i, sizeof w);
        if constexpr (std::endian::native == std::endian::big) {
            w = (w >> 48) | ((w >> 16) & 0xFFFF0000ull) | ((w << 16) & 0xFFFF00000000ull) |
                (w << 48);
        }
        const uint64_t x = w ^ lanes;
        const uint64_t zero = (x - kOnes) & ~x & kHigh;
        if (zero)
            return i + static_cast<size_t>(std::countr_zero(zero) >> 4);
    }
    for (; i < n; ++i) {
        if (p[i] == c)
            return i;
    }
    return std::u16string_view::npos;
}

/// \brief a == b, compared as bytes: the standard comparison of UTF-16 text
/// goes unit by unit.
inline bool SameText(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() &&
           std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0;
}

/// \brief text.find(pattern, from), on FindUnit.
size_t FindText(std::u16string_view text, std::u16string_view pattern, size_t from = 0);

/// \brief The index of `name` in `list`, ASCII letter case ignored; -1 when absent.
int IndexOfNoCase(const std::vector<std::u16string>& list, std::u16string_view name);

}  // namespace core::textlist
