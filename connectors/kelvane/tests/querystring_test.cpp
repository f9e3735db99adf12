/*
 * Checks two parts of CQueryString with tables: finding a key in a query and decoding percent
 * escapes. Each row goes through GetValue or Decode, and a failing row is named by its own text in
 * UTF-8. The lookup table always asks for decoded values; the end of the second test asks for a
 * raw one.
 */
#include "connectors/kelvane/querystring.h"

#include <gtest/gtest.h>

#include "platform/codepage.h"

namespace kelvane {
namespace {

TEST(CQueryString, FindsKeysOnlyAtPairStarts) {
    struct Case {
        const char16_t* query;
        const char16_t* key;
        bool found;
        const char16_t* value;
    };
    const Case cases[] = {
        {u"custid=7&provider=abc", u"provider", true, u"abc"},
        {u"custid=7&provider=abc", u"custid", true, u"7"},
        {u"xprovider=abc", u"provider", false, u""},
        {u"a=1&xprovider=abc", u"provider", false, u""},
        {u"provider=", u"provider", true, u""},
        {u"provider=a&provider=b", u"provider", true, u"b"},  // "&key=" is looked for first
        {u"isbn=1&provider=a+b", u"provider", true, u"a+b"},
        {u"", u"provider", false, u""},
    };
    for (const Case& c : cases) {
        // Starts non-empty so that a miss has to clear the output: rows that find nothing expect
        // an empty string, not the old text.
        std::u16string out = u"stale";
        EXPECT_EQ(CQueryString(c.query).GetValue(c.key, out, true), c.found)
            << platform::codepage::ToUtf8(c.query);
        EXPECT_EQ(out, c.value) << platform::codepage::ToUtf8(c.query);
    }
}

TEST(CQueryString, DecodesEscapes) {
    struct Case {
        const char16_t* value;
        const char16_t* decoded;
    };
    const Case cases[] = {
        {u"%u4E66", u"\u4E66"},
        {u"%D6%D0", u"\u4E2D"},              // GBK bytes of one character
        {u"%D6%D0%CE%C4", u"\u4E2D\u6587"},  // a run of two characters
        {u"ab%", u"ab"},
        {u"a%2", u"a2"},
        {u"%20abc", u" abc"},  // a single-byte escape consumes only itself
        {u"%41%u4E66%42", u"A\u4E66B"},
        {u"%zz", u"zz"},
        {u"%U4E66", u"U4E66"},  // only a lower-case u starts a UTF-16 escape
        {u"a+b%2B", u"a+b+"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CQueryString::Decode(c.value), c.decoded) << platform::codepage::ToUtf8(c.value);
    }
    std::u16string out;
    // With the last argument false the value comes back still escaped: six characters here, where
    // decoding would give one.
    EXPECT_TRUE(CQueryString(u"provider=%D6%D0").GetValue(u"provider", out, false));
    EXPECT_EQ(out, u"%D6%D0");
}

}  // namespace
}  // namespace kelvane
