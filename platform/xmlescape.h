#pragma once
// Escaping of text written into XML documents: each writer names the
// characters it must escape; the entity for each is the same everywhere.

#include <string>
#include <string_view>
#include <type_traits>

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

}  // namespace platform::xml
