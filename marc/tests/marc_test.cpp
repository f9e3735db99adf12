// Record objects: loading, counting, lookups, insertion and deletion, subfield
// paths, and what stays valid after the record is gone.
#include "marc/marc.h"

#include <gtest/gtest.h>

#include "marc/marcfile.h"
#include "marc/tests/testutil.h"

namespace ravelt {
namespace {

using test::ContentOf;
using test::ErrorOf;
using test::Load;

// Each test builds record text with Rec and F, parses it through Load, and then compares either
// the serialised Content() or the tag list from Tags. kHead supplies the header as child 0, so a
// record made by Rec with n fields counts n + 1 children. A failed lookup shows up as a null
// object, while a refused operation shows up as the error code that ErrorOf returns. The tests
// share no records, so they can run in any order.
constexpr std::u16string_view kHead = u"<marc><header>label</header>";

std::u16string Rec(std::u16string_view fields) {
    return std::u16string(kHead) + std::u16string(fields) + u"</marc>";
}

// The tag goes into the attribute unescaped, so it must not hold quotes or markup characters.
std::u16string F(std::u16string_view tag) {
    return u"<field name=\"" + std::u16string(tag) + u"\"></field>";
}

// The tags of the record's children, header as 000.
std::u16string Tags(CMarc& m) {
    std::u16string out;
    for (long i = 0; i < m.GetFieldCount(); ++i) {
        if (i)
            out += u' ';
        out += m.GetField(i).GetName();
    }
    return out;
}

TEST(MarcTest, LoadCountAndLookup) {
    // The literal is split after \x11 because a hex escape swallows every hex digit that follows
    // it; joined to "123" it would name a single character out of range.
    CMarc m =
        Load(Rec(u"<field name=\"001\">abc\x11"
                 u"123</field>"));
    EXPECT_EQ(m.GetFieldCount(), 2);
    EXPECT_EQ(std::u16string(m.GetField(0L).GetName()), u"000");
    CField f = m.GetField(u"001", 0);
    // The stored \x11 comes back as a blank, and the field's text ends with the terminator \x1e.
    EXPECT_EQ(ContentOf(f, 1), u"abc 123\x1e");
    // The second argument is the occurrence, counted from 0; with a single 001, occurrence 1 is
    // null.
    EXPECT_EQ(m.GetField(u"001", 1).IsNull(), 1);
    EXPECT_EQ(m.GetField(2L).IsNull(), 1);
    EXPECT_EQ(m.GetField(-1L).IsNull(), 1);
    EXPECT_EQ(Load(u"<marc></marc>").GetFieldCount(), 0);
    // When text stands first under the root, the count is 0 even though a field follows it.
    EXPECT_EQ(Load(u"<marc>text<field name=\"1\"></field></marc>").GetFieldCount(), 0);
}

TEST(MarcTest, TextThatDoesNotParseLeavesNoRoot) {
    for (const char16_t* bad :
         {u"<marc><header>", u">>", u"", u"<a></a><b></b>", u"text<marc></marc>"}) {
        CMarc m = Load(bad);
        EXPECT_EQ(m.IsNull(), 1) << test::Show(bad);
        EXPECT_EQ(m.IsEmpty(), 1);
        EXPECT_EQ(m.GetFieldCount(), 0);
        char16_t buf[64];
        EXPECT_EQ(m.GetContent(buf, 64), 0);
        // Adding to a record without a root creates the root but no header, and an empty indicator
        // leaves no attribute behind.
        m.AddField(u"200", u"", u"");
        EXPECT_EQ(m.Content(), u"<marc><field name=\"200\"></field></marc>");
    }
    // Text nested far deeper than any record is refused, not followed down.
    std::u16string deep;
    for (int i = 0; i < 100000; ++i)
        deep += u"<a>";
    for (int i = 0; i < 100000; ++i)
        deep += u"</a>";
    EXPECT_EQ(Load(deep).IsNull(), 1);
    // Forty levels must still load, so the nesting limit lies somewhere between 40 and 100000; the
    // exact value is not pinned here.
    std::u16string shallow = u"<marc>";
    for (int i = 0; i < 40; ++i)
        shallow += u"<a>";
    for (int i = 0; i < 40; ++i)
        shallow += u"</a>";
    EXPECT_EQ(Load(shallow + u"</marc>").IsNull(), 0);

    CMarc empty;
    EXPECT_EQ(ErrorOf([&] {
                  CMarc other;
                  other.SetContent(empty);
              }),
              kEPointer);
    CField f = Load(Rec(F(u"200"))).GetField(u"200", 0);
    // Unlike AddField, InsField does not create a missing root; it fails.
    EXPECT_EQ(ErrorOf([&] { empty.InsField(f); }), kEPointer);
}

TEST(MarcTest, ContentAndComparison) {
    const std::u16string text =
        Rec(u"<field name=\"200\" indicator=\"1\x11\"><sf name=\"a\">x&amp;y</sf></field>");
    CMarc a = Load(text), b = Load(text);
    EXPECT_EQ(a == b, 1);
    EXPECT_EQ(CMarc() == CMarc(), 1);
    EXPECT_EQ(a == CMarc(), 0);
    EXPECT_EQ(a.Content(), text);
    char16_t small[8];
    // Eight units cannot hold the text, and the result is 0 rather than a truncated length.
    EXPECT_EQ(a.GetContent(small, 8), 0);
    CMarc copy(a), assigned;
    assigned = a;
    // The temporary CField refers to the element inside a, so renaming it changes a. The copy and
    // the assigned record must stay equal to b, which shows that they own separate content.
    a.GetField(u"200", 0).Rename(u"210");
    EXPECT_EQ(copy == b, 1);
    EXPECT_EQ(assigned == b, 1);
    EXPECT_EQ(a == b, 0);
}

TEST(MarcTest, SortedInsertion) {
    CMarc m = Load(Rec(F(u"001") + F(u"200") + F(u"200") + F(u"690")));
    CField f = m.InsField(u"300", u"", u"");
    EXPECT_EQ(Tags(m), u"000 001 200 200 300 690");
    // The fields are empty, so the tag list shows that the new 200 stays within its group but not
    // where among its equals it lands.
    m.InsField(u"200", u"", u"");
    EXPECT_EQ(Tags(m), u"000 001 200 200 200 300 690");
    m.InsField(u"999", u"", u"");
    m.InsField(u"000", u"", u"");  // never before the header
    EXPECT_EQ(Tags(m), u"000 000 001 200 200 200 300 690 999");
    // A field object alone is moved, not copied.
    CMarc other = Load(Rec(F(u"100") + F(u"500")));
    CField moving = other.GetField(u"500", 0);
    m.InsField(moving);
    EXPECT_EQ(Tags(other), u"000 100");
    EXPECT_EQ(Tags(m), u"000 000 001 200 200 200 300 500 690 999");
}

TEST(MarcTest, PositionalInsertionAppendsAtTheLastPosition) {
    // Position counts the header as 0, and a new field goes before the child now there. Position 3
    // is the exception: it holds 300, the last child, yet the field is appended after it, just as
    // for 4 and -1.
    struct Case {
        long position;
        const char16_t* tags;
    } cases[] = {
        {0, u"900 000 100 200 300"}, {1, u"000 900 100 200 300"}, {2, u"000 100 900 200 300"},
        {3, u"000 100 200 300 900"}, {4, u"000 100 200 300 900"}, {-1, u"000 100 200 300 900"},
    };
    for (const auto& c : cases) {
        CMarc m = Load(Rec(F(u"100") + F(u"200") + F(u"300")));
        CField copy = m.InsField(c.position, u"900", u"", u"");
        EXPECT_EQ(Tags(m), c.tags) << c.position;
        EXPECT_EQ(std::u16string(copy.GetName()), u"900");
        CMarc m2 = Load(Rec(F(u"100") + F(u"200") + F(u"300")));
        CField source = Load(Rec(F(u"900"))).GetField(u"900", 0);
        m2.InsField(c.position, source);
        EXPECT_EQ(Tags(m2), c.tags) << c.position;
    }
}

TEST(MarcTest, AddingAndDeleting) {
    CMarc m = Load(Rec(F(u"100")));
    // The outer element of the third argument is only a wrapper: x disappears and its children
    // become the content of the field.
    CField added = m.AddField(u"200", u"1\x11", u"<x><sf name=\"a\">t</sf></x>");
    EXPECT_EQ(
        m.Content(),
        Rec(F(u"100") + u"<field name=\"200\" indicator=\"1\x11\"><sf name=\"a\">t</sf></field>"));
    // Malformed content does not stop the field from being added; only its tag is checked.
    m.AddField(u"300", u"", u"<not well formed");
    EXPECT_EQ(Tags(m), u"000 100 200 300");

    CMarc other = Load(Rec(F(u"700")));
    CField theirs = other.GetField(u"700", 0);
    m += theirs;
    EXPECT_EQ(Tags(other), u"000 700");  // a copy was added
    EXPECT_EQ(m.DelField(theirs), 0);    // ... which is not their element
    EXPECT_EQ(m.DelField(added), 1);
    // The first deletion took the element out of the record, so the same object no longer matches
    // anything in it.
    EXPECT_EQ(m.DelField(added), 0);
    EXPECT_EQ(Tags(m), u"000 100 300 700");
    EXPECT_EQ(m.DelField(0L), 1);  // the header goes too
    EXPECT_EQ(m.DelField(5L), 0);
    EXPECT_EQ(Tags(m), u"100 300 700");
    EXPECT_EQ(CMarc().DelField(0L), 0);
}

TEST(MarcTest, LookupCacheFollowsChangesThroughTheRecord) {
    CMarc m = Load(Rec(F(u"100") + F(u"200")));
    // These lookups must come before AddField: they give a cache the chance to remember the old
    // end of the record, which the later lookups must get past.
    ASSERT_FALSE(m.GetField(2L).IsNull());
    ASSERT_FALSE(m.GetField(u"200", 0).IsNull());
    m.AddField(u"200", u"", u"");
    EXPECT_FALSE(m.GetField(u"200", 1).IsNull());
    EXPECT_FALSE(m.GetField(3L).IsNull());
    // The writer walks every child after a change: nothing goes missing.
    std::u16string iso = CMarcFile::Jinei2Iso(m);
    // The directory starts after the 24-unit label, with 12 units per entry: tag, four-digit
    // length, five-digit start. An empty field is just its terminator, so 200 0001 00002 is the
    // second 200, one unit long at offset 2.
    EXPECT_EQ(iso.substr(24, 36), u"100000100000200000100001200000100002");
}

TEST(MarcTest, SubfieldPaths) {
    CMarc m =
        Load(Rec(u"<field name=\"200\"><sf name=\"a\">T</sf><sf name=\"f\">A1</sf>"
                 u"<sf name=\"a\">U</sf><sf name=\"f\">A2</sf></field>" +
                 F(u"300")));
    CMarcFile file;
    EXPECT_EQ(file.AccessSubFld(m, u"200", u"a"), 1);
    EXPECT_EQ(file.AccessSubFld(m, u"200", u"z"), 0);
    EXPECT_EQ(file.AccessSubFld(m, u"210", u"a"), 0);
    EXPECT_EQ(file.AccessSubFld(m, u"300", u"a"), 0);
    // This looks for the f that follows the a holding U, so it gives A2; the first f, A1, belongs
    // to the a holding T.
    CSubField sf = file.GetSpecifySubFld(m, u"200", u"a", u"U", u"f");
    EXPECT_EQ(ContentOf(sf), u"A2");
    EXPECT_EQ(file.AccessSubFld(m, u"200", u"a", u"V", u"f"), 0);
    EXPECT_EQ(file.AccessSubFld(m, u"200", u"q", u"T", u"f"), 0);
    // The lookups leave the field flat.
    EXPECT_EQ(m.Content().find(u"<group>"), std::u16string::npos);
}

TEST(MarcTest, ElementsOutliveTheRecord) {
    CField header, field;
    CSubField sf;
    {
        // The inner scope destroys m before the checks below, so the three objects must keep their
        // elements alive themselves.
        CMarc m = Load(Rec(u"<field name=\"200\"><sf name=\"a\">kept</sf></field>"));
        header = m.GetField(0L);
        field = m.GetField(u"200", 0);
        sf = field.GetSubFld(0L);
    }
    EXPECT_EQ(ContentOf(header), u"label\x1e");
    EXPECT_EQ(ContentOf(sf), u"kept");
    // Detached: nothing to replace it in.
    EXPECT_EQ(ErrorOf([&] { field.SetContent(u"<field name=\"1\"></field>"); }), kEPointer);
    CMarc again;
    again.AddField(field);
    EXPECT_EQ(again.Content(),
              u"<marc><field name=\"200\"><sf name=\"a\">kept</sf></field></marc>");
    // An element cannot be moved below itself.
    CField root;
    // root refers to the root element of again itself, so inserting it would make the element its
    // own child.
    root.Attach(again.Root(), nullptr);
    EXPECT_EQ(ErrorOf([&] { again.InsField(root); }), kEHierarchy);
}

}  // namespace
}  // namespace ravelt
