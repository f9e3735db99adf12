#include "bridge/pqf.h"

#include <vector>

#include "platform/codepage.h"

namespace fennwick {
namespace {

struct KeyUse {
    std::u16string_view key;
    std::u16string_view attribute;
};

// Bib-1 use attributes of the keys a page may send.
constexpr KeyUse kUses[] = {
    {u"title", u"@attr 1=4 "},
    {u"issn", u"@attr 1=8 "},
    {u"author", u"@attr 1=1003 "},
    {u"isbn", u"@attr 1=7 "},
};

constexpr std::u16string_view kAnd = u"@and ";

// A quoted PQF term: inside the quotes only the backslash and the double
// quote are special, so page text cannot end the term or add operators.
void AppendQuoted(std::u16string& out, std::u16string_view value) {
    out += u'"';
    for (char16_t c : value) {
        if (c == u'\\' || c == u'"')
            out += u'\\';
        out += c;
    }
    out += u'"';
}

}  // namespace

std::u16string BuildPqf(std::u16string_view query) {
    if (query.size() > kMaxCheckQueryUnits)
        return {};

    // The terms in order; "@and @and A B C" is every operator first, then the
    // terms, which is the same as nesting from the left.
    std::vector<std::u16string> terms;
    size_t parts = 0;
    size_t start = 0;
    while (start < query.size()) {
        if (++parts > kMaxCheckQueryParts)
            return {};
        size_t end = query.find(u'&', start);
        if (end == std::u16string_view::npos)
            end = query.size();
        const std::u16string_view part = query.substr(start, end - start);
        start = end + 1;

        std::u16string_view key = u"isbn";
        std::u16string_view value = part;
        if (const size_t eq = part.find(u'='); eq != std::u16string_view::npos) {
            key = part.substr(0, eq);
            value = part.substr(eq + 1);
        }
        const KeyUse* use = nullptr;
        for (const KeyUse& u : kUses) {
            if (platform::codepage::EqualsNoCase(key, u.key))
                use = &u;
        }
        if (!use)
            continue;
        std::u16string term(use->attribute);
        AppendQuoted(term, value);
        terms.push_back(std::move(term));
    }
    if (terms.empty())
        return {};

    std::u16string pqf;
    for (size_t i = 1; i < terms.size(); ++i)
        pqf += kAnd;
    for (size_t i = 0; i < terms.size(); ++i) {
        if (i > 0)
            pqf += u' ';
        pqf += terms[i];
    }
    return pqf;
}

}  // namespace fennwick
