/*
 * Cleans and compares header text and stores received fields. The free functions work on views:
 * one filters a value for sending, one masks secrets in a line bound for a log, and two trim and
 * compare. HeaderList keeps its fields in one vector, and its lookups scan that vector through
 * EqualsNoCase, so repeated names stay separate entries.
 */
#include "platform/http/header.h"

namespace platform::http {
namespace {
// Maps A to Z only and ignores the locale; bytes from 0x80 up pass unchanged.
char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
}  // namespace

std::string SanitizeHeaderValue(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        if (c != '\r' && c != '\n' && c != '\0')
            out.push_back(c);
    }
    return out;
}

std::string LoggableHeaderLine(std::string_view line) {
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return std::string(line);
    std::string_view name = line.substr(0, colon);
    // Blanks before the colon are cut for the comparison only, so "Cookie : a=1" is still masked;
    // the output takes them from the line itself.
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
        name.remove_suffix(1);
    const bool cookie = EqualsNoCase(name, "Set-Cookie") || EqualsNoCase(name, "Set-Cookie2") ||
                        EqualsNoCase(name, "Cookie");
    const bool credential =
        EqualsNoCase(name, "Authorization") || EqualsNoCase(name, "Proxy-Authorization");
    if (!cookie && !credential)
        return std::string(line);
    std::string out(line.substr(0, colon + 1));
    std::string_view value = line.substr(colon + 1);
    size_t lead = 0;
    while (lead < value.size() && (value[lead] == ' ' || value[lead] == '\t'))
        ++lead;
    out += value.substr(0, lead);
    value.remove_prefix(lead);
    if (credential) {
        out += "***";
        return out;
    }
    // Each "name=value" pair of the line (a request Cookie line holds several,
    // a Set-Cookie line one followed by attributes that are not secret).
    const bool request = EqualsNoCase(name, "Cookie");
    size_t at = 0;
    // For "Cookie: a=1; b=2" the first round writes "a=***;" and moves at to 4, the second writes
    // " b=***". The bound is <= because a value ending in ";" leaves at equal to the size, where
    // find and substr still work and give an empty last pair.
    while (at <= value.size()) {
        const size_t semi = value.find(';', at);
        const std::string_view pair =
            value.substr(at, semi == std::string_view::npos ? std::string_view::npos : semi - at);
        const size_t eq = pair.find('=');
        out += eq == std::string_view::npos ? pair : pair.substr(0, eq + 1);
        if (eq != std::string_view::npos)
            out += "***";
        if (semi == std::string_view::npos)
            break;
        if (!request) {
            out += value.substr(semi);
            break;
        }
        out += ';';
        at = semi + 1;
    }
    return out;
}

// The result is a view into the caller's text and must not outlive it.
std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i]))
            return false;
    }
    return true;
}

void HeaderList::Add(std::string name, std::string value) {
    fields_.emplace_back(std::move(name), std::move(value));
}

void HeaderList::AppendToLast(std::string_view more) {
    // With no field yet there is nothing to continue, and back() on an empty vector would be
    // undefined.
    if (fields_.empty())
        return;
    fields_.back().second += ' ';
    fields_.back().second += more;
}

std::optional<std::string> HeaderList::Get(std::string_view name) const {
    for (const auto& [n, v] : fields_) {
        if (EqualsNoCase(n, name))
            return v;
    }
    return std::nullopt;
}

std::vector<std::string> HeaderList::GetAll(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& [n, v] : fields_) {
        if (EqualsNoCase(n, name))
            out.push_back(v);
    }
    return out;
}

}  // namespace platform::http
