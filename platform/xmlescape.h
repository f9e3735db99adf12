#pragma once
// Escaping of text written into XML documents: each writer names the
// characters it must escape; the entity for each is the same everywhere.

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace platform::xml {

/// Text and attribute values of the settings and result documents.
inline constexpr std::string_view kMarkup = "&<>\"";

/// Appends text to out, writing each character listed in escaped (ASCII only)
/// as its entity: the named ones for & < > " and a numeric reference for any
/// other, such as "&#13;".
template <class Char>
void AppendEscaped(std::basic_string_view<Char> text, std::string_view escaped,
                   std::basic_string<Char>& out) {
    for (const Char c : text) {
        const auto u = static_cast<std::make_unsigned_t<Char>>(c);
        if (u >= 0x80 || escaped.find(static_cast<char>(u)) == std::string_view::npos) {
            out.push_back(c);
            continue;
        }
        std::string entity;
        switch (u) {
            case '&':
                entity = "&amp;";
                break;
            case '<':
                entity = "&lt;";
                break;
            case '>':
                entity = "&gt;";
                break;
            case '"':
                entity = "&quot;";
                break;
            default:
                entity = "&#" + std::to_string(u) + ";";
        }
        out.append(entity.begin(), entity.end());
    }
}

template <class Char>
std::basic_string<Char> Escaped(std::basic_string_view<Char> text, std::string_view escaped) {
    std::basic_string<Char> out;
    out.reserve(text.size());
    AppendEscaped(text, escaped, out);
    return out;
}

/// \brief What AppendEscaped wrote, read back: the named entities of & < > "
/// and decimal references of ASCII characters. Anything else stays as it is.
template <class Char>
std::basic_string<Char> Unescaped(std::basic_string_view<Char> text) {
    static constexpr std::pair<std::string_view, char> kNamed[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}};
    std::basic_string<Char> out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != Char('&')) {
            out.push_back(text[i++]);
            continue;
        }
        // At most eight ASCII units up to the ';': a unit outside ASCII ends
        // the look, so that its low byte is never read as a letter.
        std::string entity;
        for (size_t k = i; k < text.size() && entity.size() < 8; ++k) {
            const auto unit = static_cast<std::make_unsigned_t<Char>>(text[k]);
            if (unit > 0x7F)
                break;
            entity.push_back(static_cast<char>(unit));
            if (unit == ';')
                break;
        }
        const size_t n = !entity.empty() && entity.back() == ';' ? entity.size() : 0;
        int value = -1;
        for (const auto& [name, c] : kNamed)
            value = entity == name ? c : value;
        if (value < 0 && entity.size() > 3 && entity.size() <= 6 && entity[1] == '#') {
            value = 0;
            for (size_t k = 2; k + 1 < entity.size(); ++k)
                value = entity[k] >= '0' && entity[k] <= '9' && value >= 0
                            ? value * 10 + (entity[k] - '0')
                            : -1;
            value = value < 0x80 ? value : -1;
        }
        if (value < 0 || n == 0) {
            out.push_back(text[i++]);
            continue;
        }
        out.push_back(static_cast<Char>(value));
        i += n;
    }
    return out;
}

}  // namespace platform::xml
