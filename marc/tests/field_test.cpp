// Field handles: tag and indicators, content, grouping and flattening, the
// lookup cache, and element lifetimes.
#include "marc/field.h"

#include <gtest/gtest.h>

#include <random>

#include "marc/marc.h"
#include "marc/tests/testutil.h"

namespace ravelt {
namespace {

using test::ContentOf;
using test::ErrorOf;
using test::Load;

// The literal is split because a \x escape takes in all hex digits that follow: without the break,
// abc would become part of the last \x11.
constexpr std::u16string_view kHead =
    u"<marc><header>01234\x11\x11\x11\x11"
    u"abc</header>";

std::u16string Rec(std::u16string_view fields) {
    return std::u16string(kHead) + std::u16string(fields) + u"</marc>";
}

// The codes of the subfields of a record, groups shown as (codes).
std::u16string Shape(const CMarc& m) {
    // Each tag is matched where it starts, and the unit 10 places further on is the first of the
    // code, so codes have to be one unit long and name the first attribute. A field a, b, a
    // grouped at a reads as (ab)(a).
    std::u16string xml = m.Content();
    std::u16string out;
    // Walk the serialisation: <group> -> "(", </group> -> ")", <sf name="x"> -> x.
    for (size_t i = 0; i < xml.size(); ++i) {
        if (xml.compare(i, 7, u"<group>") == 0)
            out += u'(';
        if (xml.compare(i, 8, u"</group>") == 0)
            out += u')';
        if (xml.compare(i, 10, u"<sf name=\"") == 0)
            out += xml[i + 10];
    }
    return out;
}

TEST(FieldTest, NamesOfFieldsAndHeader) {
    CMarc m = Load(Rec(u"<field name=\"200\" indicator=\"1\x11\"><sf name=\"a\">t</sf></field>"));
    CField header = m.GetField(0L);
    // The header sits at position 0, answers to the name 000, and ends its content with 0x1E as a
    // control field does.
    EXPECT_EQ(std::u16string(header.GetName()), u"000");
    EXPECT_EQ(ContentOf(header),
              u"01234\x11\x11\x11\x11"
              u"abc\x1e");
    EXPECT_EQ(ContentOf(header, 1), u"01234    abc\x1e");
    EXPECT_EQ(header.IsEmpty(), 0);

    CField f = m.GetField(u"200", 0);
    EXPECT_EQ(std::u16string(f.GetName()), u"200");
    // The handle shares its element with the record, so the new tag decides at once which lookups
    // find the field.
    f.Rename(u"210");
    EXPECT_EQ(std::u16string(f.GetName()), u"210");
    EXPECT_EQ(m.GetField(u"210", 0).IsNull(), 0);
    EXPECT_EQ(m.GetField(u"200", 0).IsNull(), 1);
}

TEST(FieldTest, IndicatorsReadAndReplace) {
    CMarc m =
        Load(Rec(u"<field name=\"100\"><sf name=\"a\">x</sf></field>"
                 u"<field name=\"200\" indicator=\"\x11"
                 u"1\"><sf name=\"a\">x</sf></field>"
                 u"<field name=\"300\" indicator=\"\x12"
                 u"1\"><sf name=\"a\">x</sf></field>"));
    // Starts with q so that a failed read can be shown to leave the buffer alone.
    char16_t buf[8] = {u'q', 0};
    CField none = m.GetField(u"100", 0), blank = m.GetField(u"200", 0), amp = m.GetField(u"300", 0);
    EXPECT_EQ(none.GetIndicator(buf, 8, 1), 0);
    EXPECT_EQ(buf[0], u'q');
    EXPECT_EQ(blank.GetIndicator(buf, 8, 1), 1);
    EXPECT_EQ(std::u16string(buf), u" 1");
    // Two units and a NUL need three places, so a size of 2 is refused.
    EXPECT_EQ(blank.GetIndicator(buf, 2, 1), 0);
    EXPECT_EQ(amp.GetIndicator(buf, 8, 1), 1);
    EXPECT_EQ(std::u16string(buf),
              u"\x12"
              u"1");  // only the blank code is restored

    // The result 0 does not mean that nothing happened: the next read finds no indicator, so the
    // old one is gone.
    EXPECT_EQ(blank.RepIndicator(u""), 0);
    EXPECT_EQ(blank.GetIndicator(buf, 8, 0), 0);
    EXPECT_EQ(none.RepIndicator(u"01"), 1);
    EXPECT_EQ(none.RepIndicator(nullptr), 0);
    // Sets the value again after the null call; the serialised field then shows a single indicator
    // attribute.
    EXPECT_EQ(none.RepIndicator(u"01"), 1);
    EXPECT_EQ(ContentOf(none),
              u"<field name=\"100\" indicator=\"01\"><sf name=\"a\">x</sf></field>");
}

TEST(FieldTest, ContentOfControlAndDataFields) {
    CMarc m =
        Load(Rec(u"<field name=\"001\">a\x11"
                 u"c</field><field name=\"-01\">z</field>"
                 u"<field name=\"245\" indicator=\"10\"><sf name=\"a\">a\x11"
                 u"b</sf></field>"));
    // The tags 001 and -01 make control fields, which give bare text and 0x1E and obey the restore
    // flag. The data field 245 gives its XML with the space still coded, whatever the flag.
    CField control = m.GetField(u"001", 0), hyphen = m.GetField(u"-01", 0),
           data = m.GetField(u"245", 0);
    EXPECT_EQ(ContentOf(control, 0),
              u"a\x11"
              u"c\x1e");
    EXPECT_EQ(ContentOf(control, 1), u"a c\x1e");
    EXPECT_EQ(ContentOf(hyphen, 0), u"z\x1e");
    const std::u16string xml =
        u"<field name=\"245\" indicator=\"10\"><sf name=\"a\">a\x11"
        u"b</sf></field>";
    EXPECT_EQ(ContentOf(data, 0), xml);
    EXPECT_EQ(ContentOf(data, 1), xml);
    EXPECT_EQ(control.GetSGCount(), 0);
    EXPECT_EQ(data.GetSGCount(), 1);
}

TEST(FieldTest, NullFieldAnswersAndRaises) {
    // The first group of calls answers without an element, and SetSubFieldStatus even reports 1,
    // as a null field has nothing to flatten. The last four need the element and raise kEPointer.
    CField null;
    EXPECT_EQ(null.IsNull(), 1);
    EXPECT_EQ(null.IsEmpty(), 1);
    EXPECT_EQ(null.GetSGCount(), 0);
    EXPECT_EQ(null.SetGroupStatus(u"a"), 0);
    EXPECT_EQ(null.SetSubFieldStatus(), 1);
    // The suffix L matters: GetGroup also takes a string, and a plain 0 would fit the number and
    // the null pointer equally well.
    EXPECT_EQ(null.GetGroup(0L).IsNull(), 1);
    EXPECT_EQ(null.GetGroup(u"k").IsNull(), 1);
    EXPECT_EQ(null == CField(), 1);
    EXPECT_EQ(ErrorOf([&] { null.GetName(); }), kEPointer);
    EXPECT_EQ(ErrorOf([&] { null.GetSubFld(0L); }), kEPointer);
    EXPECT_EQ(ErrorOf([&] { null.AddSubFld(u"a", u"b"); }), kEPointer);
    EXPECT_EQ(ErrorOf([&] { null.RepIndicator(u"1"); }), kEPointer);
}

TEST(FieldTest, GroupingAndFlattening) {
    // A group opens at each subfield with the code and runs up to the next one. Subfields ahead of
    // the first stay outside, so xabac at a becomes x(ab)(ac) and abab at b becomes a(ba)(b). A
    // code that does not occur gives 0 and changes nothing.
    struct Case {
        const char16_t* code;
        const char16_t* before;  // codes of the flat field
        int result;
        const char16_t* grouped;
    } cases[] = {
        {u"a", u"abac", 1, u"(ab)(ac)"}, {u"a", u"xabac", 1, u"x(ab)(ac)"},
        {u"a", u"aaa", 1, u"(a)(a)(a)"}, {u"q", u"abac", 0, u"abac"},
        {u"b", u"abab", 1, u"a(ba)(b)"},
    };
    for (const auto& c : cases) {
        std::u16string sfs;
        for (const char16_t* p = c.before; *p; ++p)
            sfs += u"<sf name=\"" + std::u16string(1, *p) + u"\">v</sf>";
        CMarc m = Load(Rec(u"<field name=\"200\">" + sfs + u"</field>"));
        {
            // Lives in a block of its own because its destructor has to run before the last Shape
            // check.
            CField f = m.GetField(u"200", 0);
            EXPECT_EQ(f.SetGroupStatus(c.code), c.result) << test::Show(c.before);
            EXPECT_EQ(Shape(m), c.grouped) << test::Show(c.before);
            // A grouped field stays as it is when asked to group at another code.
            if (c.result) {
                EXPECT_EQ(f.SetGroupStatus(u"x"), 1);
            }
            EXPECT_EQ(Shape(m), c.grouped);
        }
        // The destructor flattened the field again.
        EXPECT_EQ(Shape(m), c.before) << test::Show(c.before);
    }
}

TEST(FieldTest, LookupsSwitchTheView) {
    CMarc m =
        Load(Rec(u"<field name=\"200\"><sf name=\"a\">A1</sf><sf name=\"b\">B</sf>"
                 u"<sf name=\"a\">A\x11"
                 u"2</sf><sf name=\"c\">C</sf></field>"));
    CField f = m.GetField(u"200", 0);
    EXPECT_EQ(f.GetSGCount(), 4);
    // Asking for a group turns the flat field a, b, a, c into two groups that begin at a, and the
    // count drops from 4 to 2.
    CGroup second = f.GetGroup(1L);
    EXPECT_EQ(Shape(m), u"(ab)(ac)");
    EXPECT_EQ(f.GetSGCount(), 2);
    EXPECT_EQ(second.GetSubFldCount(), 2);
    // The key is compared with the decoded text, so "A 2" finds the group whose a subfield is
    // stored with 0x11 in place of the space.
    EXPECT_EQ(f.GetGroup(u"A 2") == second, 1);
    EXPECT_EQ(f.GetGroup(u"A").IsNull(), 1);  // a key that only begins like it
    CSubField first = f.GetSubFld(0L);        // flattens again
    EXPECT_EQ(Shape(m), u"abac");
    EXPECT_EQ(ContentOf(first), u"A1");

    CMarc noA = Load(Rec(u"<field name=\"200\"><sf name=\"b\">B</sf></field>"));
    CField g = noA.GetField(u"200", 0);
    // Without an a subfield there is nothing to group at, so the lookup gives null and the field
    // stays flat.
    EXPECT_EQ(g.GetGroup(0L).IsNull(), 1);
    EXPECT_EQ(Shape(noA), u"b");
    EXPECT_EQ(g.DelGroup(0L), 1);  // removes the first subfield of a flat field
    EXPECT_EQ(g.GetSGCount(), 0);
    CGroup added = g.AddGroup();
    // The grouped state belongs to the handle and is not read off the tree: a group element is
    // present, yet the answer is false.
    EXPECT_EQ(g.IsGrouped(), false);
    EXPECT_EQ(noA.Content(), Rec(u"<field name=\"200\"><group></group></field>"));
}

TEST(FieldTest, FlatteningKeepsChildrenThatAreNotGroups) {
    CMarc m = Load(Rec(u"<field name=\"200\"><sf name=\"a\">1</sf><sf name=\"b\">2</sf></field>"));
    {
        CField f = m.GetField(u"200", 0);
        ASSERT_EQ(f.SetGroupStatus(u"a"), 1);
        // z is added beside the group (ab), so flattening has to unwrap the group and leave z
        // where it is.
        f.AddSubFld(u"z", u"added while grouped");
        // Both handles now take the field for grouped. The copy flattens it first; the destructor
        // of f then meets a flat field and must leave abz as it is.
        CField other = f;  // a copy with its own grouped state
        EXPECT_EQ(other.SetSubFieldStatus(), 1);
        EXPECT_EQ(Shape(m), u"abz");
    }
    EXPECT_EQ(Shape(m), u"abz");
}

// Grouping at any code and flattening again gives back the field as it was.
TEST(FieldTest, GroupingRoundTripProperty) {
    // A fixed seed and plain modulo give the same 200 fields on each run, so a failing round can
    // be repeated.
    std::mt19937 rng(2709);
    const std::u16string alphabet = u"abcx";
    for (int round = 0; round < 200; ++round) {
        std::u16string sfs;
        // Between 0 and 6 subfields, so the empty field is covered too. Each text is its index,
        // which makes a change of order visible even among equal codes.
        size_t n = rng() % 7;
        for (size_t i = 0; i < n; ++i) {
            sfs += u"<sf name=\"";
            sfs += alphabet[rng() % alphabet.size()];
            sfs += u"\">" + std::u16string(1, static_cast<char16_t>(u'0' + i)) + u"</sf>";
        }
        const std::u16string text = Rec(u"<field name=\"200\">" + sfs + u"</field>");
        CMarc m = Load(text);
        const char16_t code[2] = {alphabet[rng() % alphabet.size()], 0};
        CField f = m.GetField(u"200", 0);
        int grouped = f.SetGroupStatus(code);
        // Grouping must succeed exactly when the code occurs. The quotes in the search keep a from
        // matching inside the word name.
        EXPECT_EQ(grouped == 1,
                  sfs.find(u"\"" + std::u16string(code) + u"\"") != std::u16string::npos);
        f.SetSubFieldStatus();
        ASSERT_EQ(m.Content(), text) << test::Show(sfs) << " at " << test::Show(code);
    }
}

TEST(FieldTest, LookupCacheIsRefreshedByChangesThroughTheSameObject) {
    CMarc m = Load(Rec(u"<field name=\"200\"><sf name=\"a\">1</sf><sf name=\"b\">2</sf></field>"));
    CField f = m.GetField(u"200", 0);
    CField other = f;
    // Both handles look something up before the change, so each holds a list that the new subfield
    // can make stale.
    ASSERT_FALSE(f.GetSubFld(0L).IsNull());
    ASSERT_FALSE(other.GetSubFld(0L).IsNull());
    f.AddSubFld(u"c", u"3");
    CSubField third = f.GetSubFld(2L);
    ASSERT_FALSE(third.IsNull());
    EXPECT_EQ(ContentOf(third), u"3");
    // Another handle keeps the list it fetched until its selector changes.
    EXPECT_TRUE(other.GetSubFld(2L).IsNull());
    // A lookup by code replaces the list held by position, so the next lookup by position fetches
    // anew and sees the third subfield.
    EXPECT_TRUE(other.GetSubFld(u"c", 0).IsNull() == false);
    EXPECT_FALSE(other.GetSubFld(2L).IsNull());
}

// A lookup by the code * and one by position keep lists of their own: the
// one never answers for the other.
TEST(FieldTest, TheCodeStarIsAnOrdinaryCode) {
    CMarc m = Load(Rec(u"<field name=\"200\"><sf name=\"a\">1</sf><sf name=\"*\">2</sf></field>"));
    CField f = m.GetField(u"200", 0);
    // Asked first on purpose: if the position lookup below reused this list, it would answer 2
    // instead of 1.
    CSubField star = f.GetSubFld(u"*", 0);
    ASSERT_FALSE(star.IsNull());
    EXPECT_EQ(ContentOf(star), u"2");
    CSubField first = f.GetSubFld(0L);
    ASSERT_FALSE(first.IsNull());
    EXPECT_EQ(ContentOf(first), u"1");
    // Only one subfield has the code *; if it stood for any code, position 1 would hold the second
    // subfield.
    EXPECT_TRUE(f.GetSubFld(u"*", 1).IsNull());
    EXPECT_TRUE(m.GetField(u"***", 0).IsNull());  // no field is tagged ***
    EXPECT_FALSE(m.GetField(1L).IsNull());
}

TEST(FieldTest, SetContentFromTextReadsTheNewTag) {
    CMarc m =
        Load(Rec(u"<field name=\"200\"><sf name=\"a\">1</sf></field><field name=\"300\"></field>"));
    CField f = m.GetField(u"200", 0);
    // Reads the tag before the change, so a name remembered from the old element would show up
    // below as 200.
    EXPECT_EQ(std::u16string(f.GetName()), u"200");
    f.SetContent(u"<field name=\"210\" indicator=\"01\"><sf name=\"b\">x</sf></field>");
    EXPECT_EQ(std::u16string(f.GetName()), u"210");
    EXPECT_EQ(ContentOf(f), u"<field name=\"210\" indicator=\"01\"><sf name=\"b\">x</sf></field>");
    // Position 1 is the first field after the header; the new element has taken the old one's
    // place in the record.
    EXPECT_EQ(m.GetField(1L) == f, 1);
    CField last = m.GetField(2L);
    last.SetContent(f);
    // Made after the copy, so the count of 1 below proves that the two fields share no element.
    f.AddSubFld(u"c", u"only here");
    EXPECT_EQ(last.GetSGCount(), 1);
    EXPECT_EQ(std::u16string(last.GetName()), u"210");
}

TEST(FieldTest, HandlesOutliveTheirRecord) {
    CField f;
    CSubField sf;
    {
        CMarc m =
            Load(Rec(u"<field name=\"200\"><sf name=\"a\">kept</sf><sf name=\"b\">x</sf></field>"));
        f = m.GetField(u"200", 0);
        sf = f.GetSubFld(u"a", 0);
        // Leaves the field grouped as (ab) while the record goes away, which is why the count
        // after the block is 1.
        f.GetGroup(0L);
    }
    EXPECT_EQ(ContentOf(sf), u"kept");
    EXPECT_EQ(f.GetSGCount(), 1);  // still grouped through this handle
    // c lands beside the group, and flattening then gives a, b, c, hence 3.
    f.AddSubFld(u"c", u"more");
    EXPECT_EQ(f.SetSubFieldStatus(), 1);
    EXPECT_EQ(f.GetSGCount(), 3);
    // The detached field moves into another record by insertion.
    CMarc other = Load(Rec(u""));
    other.InsField(f);
    // The header counts as a field, so an otherwise empty record has 2 after the insertion.
    EXPECT_EQ(other.GetFieldCount(), 2);
    CSubField moved = other.GetField(u"200", 0).GetSubFld(2L);
    EXPECT_EQ(ContentOf(moved), u"more");
}

}  // namespace
}  // namespace ravelt
