#include "client/core/textlist.h"

#include "platform/codepage.h"

namespace core::textlist {

size_t FindText(std::u16string_view text, std::u16string_view pattern, size_t from) {
    if (pattern.empty())
        return from <= text.size() ? from : std::u16string_view::npos;
    for (size_t p = FindUnit(text, pattern[0], from); p != std::u16string_view::npos;
         p = FindUnit(text, pattern[0], p + 1)) {
        if (text.size() - p < pattern.size())
            return std::u16string_view::npos;
        if (text.substr(p, pattern.size()) == pattern)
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
            i += (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ? 2 : 1;
            start = i;
        } else {
            ++i;
        }
    }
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
