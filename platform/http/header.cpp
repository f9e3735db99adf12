#include "platform/http/header.h"

namespace platform::http {
namespace {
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
