/*
 * Searches and splits UTF-16 text for the record core. The search tests blocks of eight places
 * where SSE2 is available and leaves the rest to a loop over FindUnit, which gives the same
 * answers alone. The splitters copy each piece into a string of its own, so their results do not
 * depend on the source text staying alive.
 */
#include "client/core/textlist.h"

#include <bit>

#include "platform/codepage.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace core::textlist {

size_t FindText(std::u16string_view text, std::u16string_view pattern, size_t from) {
    if (pattern.empty())
        return from <= text.size() ? from : std::u16string_view::npos;
#if defined(__SSE2__)
    // Markup patterns start with "<", which stands before every tag: the
    // first two units are looked for together, eight places at a time.
    if (pattern.size() >= 2) {
        const char16_t* p = text.data();
        const size_t n = text.size();
        const __m128i first = _mm_set1_epi16(static_cast<short>(pattern[0]));
        const __m128i second = _mm_set1_epi16(static_cast<short>(pattern[1]));
        size_t i = from;
        // The second load reads units i+1 to i+8, so nine units must remain from i.
        for (; i + 9 <= n; i += 8) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
            // Lane k of the result is set only where unit i+k equals the first pattern unit and
            // unit i+k+1 the second.
            unsigned both = static_cast<unsigned>(_mm_movemask_epi8(
                _mm_and_si128(_mm_cmpeq_epi16(a, first), _mm_cmpeq_epi16(b, second))));
            while (both) {
                // The mask has two bits per unit: a match in lane 3 sets bits 6 and 7, and 6 >> 1
                // gives 3 again.
                const size_t at = i + static_cast<size_t>(std::countr_zero(both) >> 1);
                // Candidates come in rising order, so when the pattern does not fit here it fits
                // nowhere later.
                if (n - at < pattern.size())
                    return std::u16string_view::npos;
                if (SameText(text.substr(at, pattern.size()), pattern))
                    return at;
                both &= both - 1;  // each matching unit sets two bits
                both &= both - 1;
            }
        }
        // All places before i have been ruled out, so the loop below takes up the tail there.
        // One-unit patterns skip the blocks and are searched by that loop alone.
        from = i;
    }
#endif
    for (size_t p = FindUnit(text, pattern[0], from); p != std::u16string_view::npos;
         p = FindUnit(text, pattern[0], p + 1)) {
        if (text.size() - p < pattern.size())
            return std::u16string_view::npos;
        if (SameText(text.substr(p, pattern.size()), pattern))
            return p;
    }
    return std::u16string_view::npos;
}

std::vector<std::u16string> SplitLines(std::u16string_view text) {
    std::vector<std::u16string> lines;
    size_t start = 0;
    size_t i = 0;
    while (i < text.size()) {
        const char16_t c = text[i];
        if (c == u'\r' || c == u'\n') {
            lines.emplace_back(text.substr(start, i - start));
            // CR LF is stepped over as one break, while LF CR counts as two: "a\n\rb" gives "a",
            // an empty line and "b".
            i += (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ? 2 : 1;
            start = i;
        } else {
            ++i;
        }
    }
    // After a final break start equals the text's size, so no empty last line is added.
    if (start < text.size())
        lines.emplace_back(text.substr(start));
    return lines;
}

std::vector<std::u16string> SplitAt(std::u16string_view text, char16_t sep) {
    std::vector<std::u16string> parts;
    size_t start = 0;
    while (start < text.size()) {
        const size_t p = text.find(sep, start);
        if (p == std::u16string_view::npos) {
            parts.emplace_back(text.substr(start));
            break;
        }
        // A separator at the front gives an empty first entry: ",a" split at the comma gives ""
        // and "a".
        parts.emplace_back(text.substr(start, p - start));
        start = p + 1;
    }
    return parts;
}

int IndexOfNoCase(const std::vector<std::u16string>& list, std::u16string_view name) {
    for (size_t i = 0; i < list.size(); ++i) {
        if (platform::codepage::EqualsNoCase(list[i], name))
            return static_cast<int>(i);
    }
    return -1;
}

}  // namespace core::textlist
