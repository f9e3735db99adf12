#include "platform/xmlescape.h"

#include <gtest/gtest.h>

namespace xml = platform::xml;

TEST(XmlEscape, OnlyTheNamedCharactersAreEscaped) {
    struct Case {
        std::u16string_view text;
        std::string_view escaped;
        std::u16string_view want;
    };
    const Case cases[] = {
        {u"a&b<c>d\"e'f", xml::kMarkup, u"a&amp;b&lt;c&gt;d&quot;e'f"},
        {u"a>b\"c", "&<", u"a>b\"c"},
        {u"l1\tl2\nl3\r", "\t\n\r", u"l1&#9;l2&#10;l3&#13;"},
        {u"汉字\x11&", xml::kMarkup, u"汉字\x11&amp;"},
        {u"", xml::kMarkup, u""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(xml::Escaped(c.text, c.escaped), c.want) << std::string(c.escaped);
}

TEST(XmlEscape, BytesAboveAsciiPassThrough) {
    // GBK and UTF-8 lead bytes are never taken for markup characters.
    EXPECT_EQ(xml::Escaped(std::string_view("\xba\xba<\xe6\xb1\x89"), xml::kMarkup),
              "\xba\xba&lt;\xe6\xb1\x89");
}

TEST(XmlEscape, EscapedTextReadsBack) {
    for (const std::u16string_view text :
         {u"a&b<c>d\"e'f", u"l1\tl2\nl3\r", u"汉字\x11&", u"&amp;;&", u""}) {
        EXPECT_EQ(xml::Unescaped(std::u16string_view(xml::Escaped(text, "&<>\"\t\n\r"))), text);
    }
    // What is no entity of ours stays as written.
    EXPECT_EQ(xml::Unescaped(std::u16string_view(u"&nbsp; &#300; &#x41; & &#;")),
              u"&nbsp; &#300; &#x41; & &#;");
    // Units outside ASCII are never read as the letters of an entity: U+0161
    // and U+4E26 end in the bytes of 'a' and '&'.
    EXPECT_EQ(xml::Unescaped(std::u16string_view(u"&\u0161mp; &l\u4e74; &#\u0136\u0135;")),
              u"&\u0161mp; &l\u4e74; &#\u0136\u0135;");
}
