/*
 * Pins down how one value is written into record text, how special characters are coded there,
 * which indicators a tag gets by default, and the length and alphabet of random digit strings. The
 * SetMarcValue cases run through a table: R puts the readable record and expected text into coded
 * form, the call gets path and value as they stand, and the results are compared whole, so an
 * unwanted change elsewhere in the record fails too. The tests share no state and can run in any
 * order.
 */
#include "modules/order/fieldedit.h"

#include <gtest/gtest.h>

namespace qorp {
namespace {

// Record text is written here with ' for the attribute quotes and _ for the
// coded blank U+0011, to keep the cases readable.
std::u16string R(std::u16string_view readable) {
    std::u16string out(readable);
    // Other characters pass through, so a case may mix the shorthand with direct codes: A_\x12_B
    // becomes A, U+0011, U+0012, U+0011, B. Text given to R cannot hold a literal ' or _.
    for (char16_t& c : out) {
        if (c == u'\'')
            c = u'"';
        if (c == u'_')
            c = 0x11;
    }
    return out;
}

// The views point at string literals, which outlive the table. Only record and expected are in the
// readable form; a ' or _ in path or value would reach SetMarcValue unchanged.
struct SetCase {
    const char* name;
    std::u16string_view record;
    std::u16string_view path;
    std::u16string_view value;
    std::u16string_view expected;
};

TEST(SetMarcValue, Table) {
    // New fields go in by tag, so 690 lands between 200 and 801, and new subfields by code, so v
    // lands between a and z. The $ in a path is optional: 960v works like 960$v. Where the edit
    // cannot be made (no end tag, no element, a path of two characters), the record must come back
    // unchanged.
    const SetCase cases[] = {
        {"new field after the last lower tag",
         u"<marc><header>h</header><field name='010' indicator='__'><sf name='a'>7</sf></field>"
         u"<field name='200' indicator='10'><sf name='a'>T</sf></field></marc>",
         u"960$v", u"未查重",
         u"<marc><header>h</header><field name='010' indicator='__'><sf name='a'>7</sf></field>"
         u"<field name='200' indicator='10'><sf name='a'>T</sf></field>"
         u"<field name='960' indicator='__'><sf name='v'>未查重</sf></field></marc>"},
        {"new field before the first greater tag",
         u"<marc><header>h</header><field name='200' indicator='10'></field>"
         u"<field name='801' indicator='_0'></field></marc>",
         u"690$a", u"x",
         u"<marc><header>h</header><field name='200' indicator='10'></field>"
         u"<field name='690' indicator='__'><sf name='a'>x</sf></field>"
         u"<field name='801' indicator='_0'></field></marc>"},
        {"header and no field", u"<marc><header>h</header></marc>", u"200$a", u"A & B",
         u"<marc><header>h</header><field name='200' indicator='10'><sf name='a'>A_\x12_B</sf>"
         u"</field></marc>"},
        {"no header: after the root's start tag",
         u"<marc><field name='300' indicator='__'></field></marc>", u"101$a", u"chi",
         u"<marc><field name='101' indicator='1_'><sf name='a'>chi</sf></field>"
         u"<field name='300' indicator='__'></field></marc>"},
        {"control tags get empty indicators", u"<marc><header>h</header></marc>", u"005$a", u"1",
         u"<marc><header>h</header><field name='005' indicator=''><sf name='a'>1</sf></field>"
         u"</marc>"},
        {"subfield placed between lower and greater codes",
         u"<marc><field name='960' indicator='__'><sf name='a'>1</sf><sf name='z'>2</sf></field>"
         u"</marc>",
         u"960$v", u"未查重",
         u"<marc><field name='960' indicator='__'><sf name='a'>1</sf><sf name='v'>未查重</sf>"
         u"<sf name='z'>2</sf></field></marc>"},
        {"existing subfield replaced, later repeats kept",
         u"<marc><field name='960' indicator='__'><sf name='v'>old</sf><sf name='v'>two</sf>"
         u"</field></marc>",
         u"960v", u"<new>",
         u"<marc><field name='960' indicator='__'><sf name='v'>\x13new\x14</sf>"
         u"<sf name='v'>two</sf></field></marc>"},
        {"only the first field with the tag",
         u"<marc><field name='701' indicator='_0'><sf name='a'>A</sf></field>"
         u"<field name='701' indicator='_0'><sf name='a'>B</sf></field></marc>",
         u"701$a", u"C",
         u"<marc><field name='701' indicator='_0'><sf name='a'>C</sf></field>"
         u"<field name='701' indicator='_0'><sf name='a'>B</sf></field></marc>"},
        {"tag 2000 does not match 200, and sorts after it",
         u"<marc><field name='2000' indicator='__'></field></marc>", u"200$a", u"t",
         u"<marc><field name='200' indicator='10'><sf name='a'>t</sf></field>"
         u"<field name='2000' indicator='__'></field></marc>"},
        {"field without its end tag is left alone",
         u"<marc><field name='960' indicator='__'><sf name='a'>1</sf></marc>", u"960$v", u"x",
         u"<marc><field name='960' indicator='__'><sf name='a'>1</sf></marc>"},
        {"earlier field without end tag stops the insertion",
         u"<marc><header>h</header><field name='010' indicator='__'>", u"960$v", u"x",
         u"<marc><header>h</header><field name='010' indicator='__'>"},
        {"no element at all", u"not a record", u"960$v", u"x", u"not a record"},
        {"short path", u"<marc></marc>", u"96", u"x", u"<marc></marc>"},
    };
    for (const SetCase& c : cases) {
        // Puts the case's name into a failure message; EXPECT then lets the remaining cases run.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SetMarcValue(R(c.record), c.path, c.value), R(c.expected));
    }
}

TEST(EncodeSpecialChars, CodesAndLineEnds) {
    // The expected literal is split before B because B is a hex digit and would otherwise be read
    // as part of the \x11 escape.
    EXPECT_EQ(EncodeSpecialChars(u"A & B"),
              u"A\x11\x12\x11"
              u"B");
    // In order: < gives U+0013, the double quote U+0015, the apostrophe U+0016 and > U+0014, while
    // CR and LF stay as they are.
    EXPECT_EQ(EncodeSpecialChars(u"<\"'>\r\n"), u"\x13\x15\x16\x14\r\n");
}

TEST(DefaultIndicators, ByTag) {
    // Position matters: 610 is 0 then blank, 701 is blank then 0. The literals for 701 and 702 are
    // split because the digit 0 would continue the hex escape.
    const std::pair<std::u16string_view, std::u16string_view> cases[] = {
        {u"001", u""},
        {u"005", u""},
        {u"101", u"1\x11"},
        {u"517", u"1\x11"},
        {u"200", u"10"},
        {u"225", u"2\x11"},
        {u"610", u"0\x11"},
        {u"701",
         u"\x11"
         u"0"},
        {u"702",
         u"\x11"
         u"0"},
        {u"960", u"\x11\x11"},
    };
    for (const auto& [tag, ind] : cases)
        EXPECT_EQ(DefaultIndicators(tag), ind);
}

TEST(RandomDigits, CountAndAlphabet) {
    EXPECT_EQ(RandomDigits(0), "");
    const std::string d = RandomDigits(11);
    // Must stop the test on failure: the search below also finds nothing wrong with an empty
    // string.
    ASSERT_EQ(d.size(), 11u);
    EXPECT_EQ(d.find_first_not_of("0123456789"), std::string::npos);
}

}  // namespace
}  // namespace qorp
