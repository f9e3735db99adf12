// The check query's prefix query, case by case.
#include <gtest/gtest.h>

#include <string>

#include "bridge/pqf.h"
#include "platform/codepage.h"

namespace {

// `parts` copies of `part` joined by "&".
std::u16string Repeat(std::u16string_view part, size_t parts) {
    std::u16string query;
    for (size_t i = 0; i < parts; ++i) {
        if (i > 0)
            query += u'&';
        query += part;
    }
    return query;
}

size_t Count(std::u16string_view text, std::u16string_view what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::u16string_view::npos;
         at = text.find(what, at + what.size()))
        ++n;
    return n;
}

TEST(BuildPqf, KeysAttributesNestingAndEscapes) {
    struct Case {
        std::u16string_view query;
        std::u16string_view pqf;
    };
    const Case cases[] = {
        {u"isbn=9787111111111", u"@attr 1=7 \"9787111111111\""},
        {u"9787111111111", u"@attr 1=7 \"9787111111111\""},
        {u"title=A&author=B&isbn=C",
         u"@and @and @attr 1=4 \"A\" @attr 1=1003 \"B\" @attr 1=7 \"C\""},
        {u"ISSN=1234-5678&Title=X", u"@and @attr 1=8 \"1234-5678\" @attr 1=4 \"X\""},
        {u"title=Harbour%20Lights", u"@attr 1=4 \"Harbour%20Lights\""},
        {u"title=say \"hi\" \\ bye", u"@attr 1=4 \"say \\\"hi\\\" \\\\ bye\""},
        {u"title=x\" @or @attr 1=4 \"y", u"@attr 1=4 \"x\\\" @or @attr 1=4 \\\"y\""},
        {u"isbn=1=2", u"@attr 1=7 \"1=2\""},
        {u"isbn=1&", u"@attr 1=7 \"1\""},
        // Keys the catalogue search does not know are left out.
        {u"provider=lib&isbn=1&custid=7", u"@attr 1=7 \"1\""},
        {u"color=red&provider=lib", u""},
        {u"", u""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fennwick::BuildPqf(c.query), c.pqf) << platform::codepage::ToUtf8(c.query);
    }
}

// A page decides how much a question holds; the search server's parser nests
// one level per @and. A question beyond the bounds gives no query at all.
TEST(BuildPqf, AQuestionBeyondTheBoundsGivesNoQuery) {
    using fennwick::kMaxCheckQueryParts;
    using fennwick::kMaxCheckQueryUnits;
    struct Case {
        std::u16string query;
        bool answered;
        const char* why;
    };
    const Case cases[] = {
        {Repeat(u"isbn=1", kMaxCheckQueryParts), true, "as many parts as allowed"},
        {Repeat(u"isbn=1", kMaxCheckQueryParts + 1), false, "one part more"},
        {Repeat(u"color=red", kMaxCheckQueryParts) + u"&isbn=1", false,
         "parts without a term count too"},
        {Repeat(u"isbn=1", kMaxCheckQueryParts) + u"&", true, "a trailing & adds no part"},
        {u"title=" + std::u16string(kMaxCheckQueryUnits - 6, u'x'), true, "as long as allowed"},
        {u"title=" + std::u16string(kMaxCheckQueryUnits - 5, u'x'), false, "one unit longer"},
        {Repeat(u"isbn=9787111111111", 100000), false, "a page's megabyte"},
    };
    for (const Case& c : cases) {
        const std::u16string pqf = fennwick::BuildPqf(c.query);
        EXPECT_EQ(!pqf.empty(), c.answered) << c.why;
    }

    // The longest question still nests every term, from the left.
    const std::u16string pqf = fennwick::BuildPqf(Repeat(u"isbn=1", kMaxCheckQueryParts));
    EXPECT_EQ(Count(pqf, u"@and "), kMaxCheckQueryParts - 1);
    EXPECT_EQ(Count(pqf, u"@attr 1=7 \"1\""), kMaxCheckQueryParts);
    EXPECT_EQ(pqf.rfind(u"@and "), (kMaxCheckQueryParts - 2) * 5) << "every @and comes first";
}

}  // namespace
