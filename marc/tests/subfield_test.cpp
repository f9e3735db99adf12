// Subfield and group handles: content, codes, comparison, ordered and
// positional insertion, equality by serialisation.
#include "marc/subfield.h"

#include <gtest/gtest.h>

#include "marc/field.h"
#include "marc/marc.h"
#include "marc/tests/testutil.h"

namespace ravelt {
namespace {

using test::ContentOf;
using test::ErrorOf;
using test::Load;

// A record with one data field whose subfields carry the given codes and texts.
struct Fixture {
    // Kept beside the field so that tests can also read the whole record back or fetch the field
    // anew.
    CMarc record;
    CField field;
    explicit Fixture(std::u16string_view sfs) {
        // The subfields go in as markup, unescaped, so each test writes its own sf elements. The
        // second indicator is 0x11, the code for a blank.
        record.SetContent(u"<marc><header>x</header><field name=\"200\" indicator=\"1\x11\">" +
                          std::u16string(sfs) + u"</field></marc>");
        field = record.GetField(u"200", 0);
    }
};

TEST(SubFieldTest, NullSubfieldAnswersOnlyNullEmptyAndEquality) {
    CSubField null, other;
    EXPECT_EQ(null.IsNull(), 1);
    EXPECT_EQ(null.IsEmpty(), 1);
    EXPECT_EQ(null == other, 1);
    Fixture f(u"<sf name=\"a\">x</sf>");
    CSubField real = f.field.GetSubFld(0L);
    EXPECT_EQ(null == real, 0);
    EXPECT_EQ(real == null, 0);

    char16_t buf[8] = {};
    // Reading, writing, renaming and comparing all need an element, so a null handle raises
    // kEPointer here instead of giving back an empty result.
    EXPECT_EQ(ErrorOf([&] { null.GetName(); }), kEPointer);
    EXPECT_EQ(ErrorOf([&] { null.GetContent(buf, 8, 0); }), kEPointer);
    EXPECT_EQ(ErrorOf([&] { null.SetContent(u"x"); }), kEPointer);
    EXPECT_EQ(ErrorOf([&] { null.Rename(u"b"); }), kEPointer);
    EXPECT_EQ(ErrorOf([&] { null.Compare(u"x", -1); }), kEPointer);
    // Here the handle is live and the argument is null, which raises the same error.
    EXPECT_EQ(ErrorOf([&] { real.SetContent(null); }), kEPointer);
}

TEST(SubFieldTest, NameIsCachedPerHandle) {
    Fixture f(u"<sf>text</sf>");
    CSubField first = f.field.GetSubFld(0L);
    // Copied before any name is read, so both handles refer to one element but each fills its own
    // cache.
    CSubField second = first;
    // This read is needed: it caches the empty name in this handle, which is what hides the later
    // rename through the other one.
    EXPECT_EQ(std::u16string(first.GetName()), u"");
    // A name set through another handle is not seen until this one is reattached.
    second.Rename(u"b");
    EXPECT_EQ(std::u16string(second.GetName()), u"b");
    EXPECT_EQ(std::u16string(first.GetName()), u"");
    // Renaming through a handle refreshes its own cache and writes the element, so a handle
    // fetched anew from the record reads c, the last name written.
    first.Rename(u"c");
    EXPECT_EQ(std::u16string(first.GetName()), u"c");
    CField again = f.record.GetField(u"200", 0);
    EXPECT_EQ(std::u16string(again.GetSubFld(0L).GetName()), u"c");
}

TEST(SubFieldTest, ContentRestoresAndRespectsBufferSize) {
    Fixture f(
        u"<sf name=\"a\">a\x11"
        u"b</sf>");
    CSubField sf = f.field.GetSubFld(0L);
    // With 1 the stored code 0x11 comes back as a blank; with 0 the text comes back as stored.
    EXPECT_EQ(ContentOf(sf, 1), u"a b");
    EXPECT_EQ(ContentOf(sf, 0),
              u"a\x11"
              u"b");
    char16_t buf[4] = {u'z', u'z', u'z', u'z'};
    // The buffer size counts the closing null: the three characters of "a b" need four places, so
    // size 3 returns 0 and size 4 returns 1.
    EXPECT_EQ(sf.GetContent(buf, 3, 1), 0);
    EXPECT_EQ(buf[0], u'z');  // untouched
    EXPECT_EQ(sf.GetContent(buf, 4, 1), 1);
    EXPECT_EQ(std::u16string(buf), u"a b");
}

TEST(SubFieldTest, SettersStoreTextUnchanged) {
    Fixture f(u"<sf name=\"a\">ab</sf>");
    CSubField sf = f.field.GetSubFld(0L);
    sf += u"cd";
    EXPECT_EQ(ContentOf(sf), u"abcd");
    sf.SetContent(u"x<&y");
    EXPECT_EQ(ContentOf(sf), u"x<&y");
    EXPECT_EQ(sf.IsEmpty(), 0);
    // Empty text makes the subfield empty but not null, as the handle still has its element.
    sf.SetContent(u"");
    EXPECT_EQ(sf.IsEmpty(), 1);
    EXPECT_EQ(sf.IsNull(), 0);
}

TEST(SubFieldTest, CompareSeesRestoredText) {
    Fixture f(u"<sf name=\"a\">abc</sf><sf name=\"b\">\x12</sf>");
    CSubField abc = f.field.GetSubFld(0L);
    CSubField amp = f.field.GetSubFld(1L);
    struct Case {
        CSubField* sf;
        const char16_t* text;
        // How many characters to compare. A negative count, -1 or -5 alike, compares the texts
        // whole, and 0 makes any two equal, as with abc and zzz.
        long count;
        // Folding goes to lower case, which the last case pins: a (0x61) sorts after [ (0x5B),
        // while A (0x41) would sort before it.
        bool fold;
        int sign;
    } cases[] = {
        {&amp, u"&", -1, false, 0},  {&abc, u"ABC", -1, true, 0},    {&abc, u"ABC", -1, false, 1},
        {&abc, u"ab", 2, false, 0},  {&abc, u"ab", -1, false, 1},    {&abc, u"abd", -1, false, -1},
        {&abc, u"zzz", 0, false, 0}, {&abc, u"abcd", -5, false, -1}, {&abc, u"[", 1, true, 1},
    };
    for (const auto& c : cases) {
        long r = c.fold ? c.sf->ICompare(c.text, c.count) : c.sf->Compare(c.text, c.count);
        // The cases fix only the sign, so the size of the result is free to differ.
        int sign = r < 0 ? -1 : r > 0 ? 1 : 0;
        EXPECT_EQ(sign, c.sign) << test::Show(c.text) << " count " << c.count << " fold " << c.fold;
    }
}

TEST(SubFieldTest, NumbersReadFromTheStoredText) {
    // Reading skips leading white space, takes one sign at most and stops at the first character
    // that does not fit. So +3e2 is 3 as a long, which stops at the e, but 300 as a double. Text
    // with no leading number gives 0, and a long that would overflow stays at LONG_MAX.
    struct Case {
        const char16_t* text;
        long lvalue;
        double fvalue;
    } cases[] = {
        {u" 42x", 42, 42},   {u"x42", 0, 0},
        {u"12.5", 12, 12.5}, {u"-7", -7, -7},
        {u"+3e2", 3, 300},   {u"", 0, 0},
        {u"\t 9", 9, 9},     {u"99999999999999999999", LONG_MAX, 1e20},
        {u"--5", 0, 0},      {u"-+5", 0, 0},
    };
    Fixture f(u"<sf name=\"a\"></sf>");
    CSubField sf = f.field.GetSubFld(0L);
    for (const auto& c : cases) {
        sf.SetContent(c.text);
        EXPECT_EQ(sf.GetLvalue(), c.lvalue) << test::Show(c.text);
        EXPECT_DOUBLE_EQ(sf.GetFvalue(), c.fvalue) << test::Show(c.text);
    }
}

TEST(SubFieldTest, SetContentFromObjectReplacesWithACopy) {
    Fixture f(u"<sf name=\"a\">one</sf><sf name=\"b\">two</sf>");
    CSubField target = f.field.GetSubFld(0L);
    // Taken before the replacement, so it keeps hold of the old element.
    CSubField stale = target;
    CSubField source = f.field.GetSubFld(1L);
    // Fills the source's name cache first, so that there is a cached b for the target to take
    // over.
    source.GetName();
    target.SetContent(source);
    EXPECT_EQ(std::u16string(target.GetName()), u"b");  // took over the source's cache
    EXPECT_EQ(ContentOf(target), u"two");
    // The replaced element is detached; its old handle still works on it.
    EXPECT_EQ(ContentOf(stale), u"one");
    target.SetContent(u"changed");
    EXPECT_EQ(ContentOf(source), u"two");  // a copy, not the source itself
    // The copy stands where the old element stood, ahead of the original b, and only the copy
    // carries the later change.
    EXPECT_EQ(f.record.Content(),
              u"<marc><header>x</header><field name=\"200\" indicator=\"1\x11\"><sf "
              u"name=\"b\">changed</sf>"
              u"<sf name=\"b\">two</sf></field></marc>");
}

// The codes of a group's children, in order.
std::u16string Codes(CGroup& g) {
    std::u16string out;
    for (long i = 0; i < g.GetSubFldCount(); ++i)
        out += g.GetSubFld(i).GetName();
    return out;
}

CGroup GroupOf(Fixture& f) {
    // The fixture's markup has no group element, yet group 0 gives the field's own subfields: the
    // insertion tests find a, c, c, d in it.
    return f.field.GetGroup(0L);
}

TEST(GroupTest, InsertionInCodeOrder) {
    // A new subfield goes in front of the first child with a greater code, and so behind its
    // equals: c put into a, c, c, d lands at 3, just before d.
    struct Case {
        const char16_t* code;
        const char16_t* codes;
        long at;  // where the new subfield lands
    } cases[] = {
        {u"b", u"abccd", 1}, {u"c", u"acccd", 3}, {u"z", u"accdz", 4},
        {u"a", u"aaccd", 1}, {u"0", u"0accd", 0},
    };
    for (const auto& c : cases) {
        Fixture f(
            u"<sf name=\"a\">1</sf><sf name=\"c\">2</sf><sf name=\"c\">3</sf><sf "
            u"name=\"d\">4</sf>");
        CGroup g = GroupOf(f);
        CSubField added = g.InsSubFld(c.code, u"new");
        EXPECT_EQ(Codes(g), c.codes) << test::Show(c.code);
        // The codes can't tell the new c from the old ones, so the returned handle is checked
        // against the child at the expected place.
        EXPECT_EQ(g.GetSubFld(c.at) == added, 1);
    }
    Fixture f(u"<sf name=\"a\">1</sf>");
    // With no children to compare against, the new subfield simply becomes the first.
    CGroup empty = f.field.AddGroup();
    empty.InsSubFld(u"q", u"only");
    EXPECT_EQ(Codes(empty), u"q");
}

TEST(GroupTest, InsertionAtPosition) {
    // Position 3 equals the number of children and appends; a negative position or one past the
    // end, such as 99, appends as well.
    struct Case {
        long position;
        const char16_t* codes;
    } cases[] = {{0, u"xabc"}, {1, u"axbc"},  {2, u"abxc"},
                 {3, u"abcx"}, {-1, u"abcx"}, {99, u"abcx"}};
    for (const auto& c : cases) {
        Fixture f(u"<sf name=\"a\">1</sf><sf name=\"b\">2</sf><sf name=\"c\">3</sf>");
        CGroup g = GroupOf(f);
        // A number as first argument picks insertion by position, which pays no heed to code
        // order: x may land before a.
        g.InsSubFld(c.position, u"x", u"");
        EXPECT_EQ(Codes(g), c.codes) << c.position;
    }
}

TEST(GroupTest, LookupsAndDeletions) {
    Fixture f(u"<sf name=\"a\">1</sf><sf name=\"b\">2</sf><sf name=\"a\">3</sf>");
    f.field.SetGroupStatus(u"z");  // no z: stays flat
    CGroup g = f.field.AddGroup();
    CSubField a1 = f.field.GetSubFld(0L), b = f.field.GetSubFld(1L), a2 = f.field.GetSubFld(2L);
    g += a1;
    g += b;
    g += a2;
    // The index counts from 0 among children with the same code, so 1 finds the second a, which is
    // child 2 of the group.
    CSubField second = g.GetSubFld(u"a", 1);
    EXPECT_EQ(ContentOf(second), u"3");
    // An occurrence or position that does not exist gives a null handle and raises nothing.
    EXPECT_EQ(g.GetSubFld(u"a", 2).IsNull(), 1);
    EXPECT_EQ(g.GetSubFld(u"a", -1).IsNull(), 1);
    EXPECT_EQ(g.GetSubFld(3L).IsNull(), 1);
    // The group holds copies: a handle on an equal element in the field is not a child.
    EXPECT_EQ(g.DelSubFld(a1), 0);
    EXPECT_EQ(g.GetSubFldCount(), 3);
    // The handle comes from the group itself this time, so it names a real child and b goes.
    EXPECT_EQ(g.DelSubFld(g.GetSubFld(1L)), 1);
    EXPECT_EQ(Codes(g), u"aa");
    // Two children are left, so only 0 and 1 are valid; other positions return 0 and delete
    // nothing.
    EXPECT_EQ(g.DelSubFld(2L), 0);
    EXPECT_EQ(g.DelSubFld(-1L), 0);
    EXPECT_EQ(g.DelSubFld(0L), 1);
    EXPECT_EQ(Codes(g), u"a");
}

TEST(GroupTest, EqualityIsBySerialisation) {
    // Two separate records, so the groups can be equal only by what they hold, not by being the
    // same element.
    Fixture f1(u"<sf name=\"a\">same</sf>");
    Fixture f2(u"<sf name=\"a\">same</sf>");
    CGroup g1 = f1.field.AddGroup(), g2 = f2.field.AddGroup();
    g1 += f1.field.GetSubFld(0L);
    g2 += f2.field.GetSubFld(0L);
    EXPECT_EQ(g1 == g2, 1);
    // The handle is a temporary, but the write reaches the element inside the group, so the two no
    // longer serialise alike.
    g1.GetSubFld(0L).SetContent(u"other");
    EXPECT_EQ(g1 == g2, 0);
    CGroup null;
    EXPECT_EQ(null == CGroup(), 1);
    EXPECT_EQ(null == g1, 0);
    EXPECT_EQ(null.IsEmpty(), 1);
    // A null group can be compared and asked whether it is empty, but counting its children needs
    // an element and raises.
    EXPECT_EQ(ErrorOf([&] { null.GetSubFldCount(); }), kEPointer);
}

TEST(GroupTest, SetContentFromTextAndFromObject) {
    Fixture f(u"<sf name=\"a\">1</sf><sf name=\"b\">2</sf>");
    CGroup g = f.field.AddGroup();
    g.SetContent(u"<group><sf name=\"q\">from text</sf></group>");
    EXPECT_EQ(Codes(g), u"q");
    // The two flat subfields and the one group make three: setting the group's content replaced it
    // in place and added no sibling.
    EXPECT_EQ(f.field.GetSGCount(), 3);
    // Text that does not parse leaves the element in place and raises.
    EXPECT_NE(ErrorOf([&] { g.SetContent(u"<group><sf>"); }), 0);
    EXPECT_EQ(Codes(g), u"q");

    CGroup other = f.field.AddGroup();
    other.AddSubFld(u"r", u"x");
    g.SetContent(other);
    EXPECT_EQ(Codes(g), u"r");
    // Added after the copy, so the source group must still hold r alone.
    g.AddSubFld(u"s", u"y");
    EXPECT_EQ(Codes(other), u"r");
    EXPECT_EQ(ErrorOf([&] { g.SetContent(CGroup()); }), kEPointer);
}

}  // namespace
}  // namespace ravelt
