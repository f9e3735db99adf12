// The check query's prefix query, case by case.
#include <gtest/gtest.h>

#include "bridge/pqf.h"
#include "platform/codepage.h"

namespace {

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

}  // namespace
