/*
 * Tests for a record model that takes its columns and paths from a template XML, turns rows of
 * line-separated values into record XML and reads such XML back as separator-ended values. Rows
 * travel in a coded form in which control characters stand for blanks and XML specials; some
 * readers decode it and others hand it on as it is. The fixture tests work on one small template
 * in a temporary directory, through a subclass that can put records in place. Other tests build a
 * bare model and check its filter conditions, name lists, text helpers and error state. The last
 * test reads the installed templates under the source directory, so it depends on those files as
 * well as on the code.
 */
#include "client/core/modifier.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "client/core/tests/testutil.h"
#include "platform/codepage.h"

namespace core {
namespace {
using testing::TempDir;
using testing::Utf8;

// Fields of a small CNMARC template: one leaf names two columns, and the
// author column is named twice (it reads back from its first leaf).
const std::u16string kTemplate =
    u"<marc><field name=\"001\">id</field>"
    u"<field name=\"010\" indicator=\"\x11\x11\"><sf name=\"a\">isbn</sf><sf "
    u"name=\"d\">price</sf></field>"
    u"<field name=\"200\" indicator=\"1\x11\"><sf name=\"a\">title</sf><sf "
    u"name=\"f\">author\x1f"
    u"author2\x1f</sf></field>"
    u"<field name=\"701\"><sf name=\"a\">author</sf></field>"
    u"<field name=\"960\"><sf name=\"v\">iStatus</sf><sf name=\"n\">iBookCount</sf></field></marc>";

// Label that ValuesToXml writes when the template has no header. \x11 is the coded blank, so it
// reads as 00000nam0, a blank, 2200000, three blanks, 450 and a blank. The literal is split
// because a hex escape takes in the hex digits that follow it: \x11 next to 2200000 would be read
// as one oversized escape.
const std::u16string kLabel =
    u"00000nam0\x11"
    u"2200000\x11\x11\x11"
    u"450\x11";

// Exposes the cursor's record count, which only derived stores set.
class Probe : public TModifier {
public:
    // The count and the record list are set separately here, so a test must call both setters with
    // matching numbers before it moves the cursor.
    void SetRecCount(int n) { recCount_ = n; }
    void SetRecords(std::vector<std::u16string> r) { records_ = std::move(r); }
};

// googletest constructs a new fixture for each test, so records, cursor position and template
// files don't carry over from one test to the next.
class ModifierTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::WriteTemplate(dir_.path() / "cnmarc.xml", kTemplate);
        m_.LoadTemplate(dir_.path() / "cnmarc.xml");
        // Columns are derived from the template already loaded, so this has to follow
        // LoadTemplate.
        m_.BuildColumnsFromTemplate();
    }
    TempDir dir_;
    Probe m_;
};

// Columns come out in template order, and a name counts once: author under 701 adds no ninth
// column because 200 has already named it.
TEST_F(ModifierTest, ColumnsAndPathsComeFromTheTemplate) {
    std::vector<std::u16string> cols;
    EXPECT_TRUE(m_.GetColumns(cols));
    EXPECT_EQ(cols, (std::vector<std::u16string>{u"id", u"isbn", u"price", u"title", u"author",
                                                 u"author2", u"iStatus", u"iBookCount"}));
    // author and author2 have the same path because one leaf names both. Paths start at Root
    // although the template's outer element is marc.
    const std::vector<TIndex> expected = {
        {u"id", u"//Root/001{1}"},           {u"isbn", u"//Root/010{1}/a{1}"},
        {u"price", u"//Root/010{1}/d{1}"},   {u"title", u"//Root/200{1}/a{1}"},
        {u"author", u"//Root/200{1}/f{1}"},  {u"author2", u"//Root/200{1}/f{1}"},
        {u"iStatus", u"//Root/960{1}/v{1}"}, {u"iBookCount", u"//Root/960{1}/n{1}"}};
    ASSERT_EQ(m_.IndexCount(), static_cast<int>(expected.size()));
    for (int i = 0; i < m_.IndexCount(); ++i)
        EXPECT_EQ(m_.GetIndex(i), expected[i]);
    // An index past the end yields a default TIndex rather than an error.
    EXPECT_EQ(m_.GetIndex(99), TIndex{});
    EXPECT_EQ(m_.GetColumnsText(),
              u"id\r\nisbn\r\nprice\r\ntitle\r\nauthor\r\nauthor2\r\niStatus\r\niBookCount\r\n");
}

TEST_F(ModifierTest, TemplateEncodingsAndMissingFile) {
    // The same template as 8-bit GBK text, with a Chinese column name.
    const std::u16string gbkTemplate =
        u"<marc><field name=\"200\"><sf name=\"a\">书名</sf></field></marc>";
    testing::WriteBytes(dir_.path() / "gbk.xml", platform::codepage::ToGbk(gbkTemplate));
    TModifier g;
    g.LoadTemplate(dir_.path() / "gbk.xml");
    g.BuildColumnsFromTemplate();
    // Getting the same two characters back shows that the loader decoded the 8-bit bytes as GBK.
    EXPECT_EQ(g.GetColumnName(0), u"书名");

    // An odd last byte of UTF-16 text is dropped.
    testing::WriteBytes(dir_.path() / "odd.xml",
                        platform::codepage::EncodeUtf16Le(gbkTemplate, true) + "x");
    TModifier o;
    o.LoadTemplate(dir_.path() / "odd.xml");
    EXPECT_EQ(o.TemplateParse().GetXml(), gbkTemplate);

    // A missing file keeps what was loaded before.
    g.LoadTemplate(dir_.path() / "missing.xml");
    EXPECT_EQ(g.TemplateParse().GetXml(), gbkTemplate);
}

// Line n of the values fills column n. In the full row, Ann and Bob are both written to leaf 200 f
// and run together as AnnBob, while 701 a, which names only author, gets Ann.
TEST_F(ModifierTest, ValuesToXmlTable) {
    struct Case {
        const char* what;
        std::u16string values;
        std::u16string record;
    };
    // A leaf whose value is empty after trimming is dropped, and so is a field left with no
    // leaves; the header stays even for an empty row. A bare LF ends a line as CR LF does, so in
    // the second case T is the fourth line and lands in title. In the third, the coded blanks
    // around \x13b\x14 are cut, but the coded angle brackets stay coded in the XML.
    const std::vector<Case> cases = {
        {"full row", u"ID1\r\n978-7\r\nCNY25.00\r\nTitle\r\nAnn\r\nBob\r\n未查重\r\n2\r\n",
         u"<marc><header>" + kLabel +
             u"</header><field name=\"001\">ID1</field><field name=\"010\" "
             u"indicator=\"\x11\x11\"><sf name=\"a\">978-7</sf><sf name=\"d\">CNY25.00</sf></field>"
             u"<field name=\"200\" indicator=\"1\x11\"><sf name=\"a\">Title</sf><sf "
             u"name=\"f\">AnnBob</sf></field><field name=\"701\"><sf name=\"a\">Ann</sf></field>"
             u"<field name=\"960\"><sf name=\"v\">未查重</sf><sf "
             u"name=\"n\">2</sf></field></marc>\r\n"},
        {"fewer lines than columns; empty fields disappear", u"ID2\n\n\nT",
         u"<marc><header>" + kLabel +
             u"</header><field name=\"001\">ID2</field><field name=\"200\" indicator=\"1\x11\"><sf "
             u"name=\"a\">T</sf></field></marc>\r\n"},
        {"blank values are trimmed, coded specials stay",
         u"\x11\x11\r\n\r\n\r\n\x11\x13"
         u"b\x14\x11\r\n",
         u"<marc><header>" + kLabel +
             u"</header><field name=\"200\" indicator=\"1\x11\"><sf name=\"a\">\x13"
             u"b\x14</sf></field></marc>\r\n"},
        {"nothing at all", u"", u"<marc><header>" + kLabel + u"</header></marc>\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(m_.ValuesToXml(c.values), c.record) << c.what;

    TModifier empty;  // no template: no record, no line break either
    EXPECT_EQ(empty.ValuesToXml(u"a\r\n"), u"");
}

// A header in the template is a leaf like the others: it names the column label, so the first line
// of the row fills it.
TEST_F(ModifierTest, TemplateHeaderIsFilledInsteadOfTheDefaultLabel) {
    testing::WriteTemplate(dir_.path() / "h.xml",
                           u"<marc><header>label</header><field name=\"200\"><sf "
                           u"name=\"a\">title</sf></field></marc>");
    TModifier h;
    h.LoadTemplate(dir_.path() / "h.xml");
    h.BuildColumnsFromTemplate();
    EXPECT_EQ(
        h.ValuesToXml(u"L\r\nT\r\n"),
        u"<marc><header>L</header><field name=\"200\"><sf name=\"a\">T</sf></field></marc>\r\n");
    // With an empty first line the header is dropped, and the default label doesn't take its
    // place.
    EXPECT_EQ(h.ValuesToXml(u"\r\nT\r\n"),
              u"<marc><field name=\"200\"><sf name=\"a\">T</sf></field></marc>\r\n");
}

TEST_F(ModifierTest, XmlToValuesReadsEveryColumnFromItsFirstLeaf) {
    const std::u16string record = m_.ValuesToXml(
        u"ID1\r\n978\r\n\r\nTom\x11\x12\x11"
        u"Jerry\r\nx\r\ny\r\n已查重\r\n3\r\n");
    // Values are decoded on the way out, so \x11\x12\x11 becomes a blank, an ampersand and a
    // blank. x and y were joined in leaf 200 f, and both author columns read that leaf, so each
    // returns xy: a row with a shared leaf doesn't come back as it went in.
    EXPECT_EQ(m_.XmlToValues(record),
              u"ID1\x1f"
              u"978\x1f\x1fTom & Jerry\x1fxy\x1fxy\x1f已查重\x1f"
              u"3\x1f");
    // Missing fields still give their separators, one per column, so eight columns give eight.
    EXPECT_EQ(m_.XmlToValues(u"<marc></marc>"), std::u16string(8, u'\x1f'));
    // A separator inside a value becomes a blank, so later columns keep their place.
    EXPECT_EQ(m_.XmlToValues(m_.ValuesToXml(u"ID\x1f"
                                            u"1\r\n978\r\n")),
              u"ID 1\x1f"
              u"978\x1f\x1f\x1f\x1f\x1f\x1f\x1f");
    TModifier empty;
    EXPECT_EQ(empty.XmlToValues(record), u"");
}

TEST_F(ModifierTest, GetRecordXmlUsesThePlainLabel) {
    m_.SetRecords({u"A\r\n1\r\n", u"B\r\n2\r\n"});
    m_.SetRecCount(2);
    // Besides building the XML, this call moves the cursor to the record asked for; the RecNo and
    // GetValue checks below depend on that. Its label ends in 0 where the ValuesToXml label ends
    // in a coded blank.
    const std::u16string rec = m_.GetRecordXml(1);
    EXPECT_EQ(rec,
              u"<marc><header>00000nam0 2200000   4500</header><field name=\"001\">B</field><field "
              u"name=\"010\" indicator=\"\x11\x11\"><sf name=\"a\">2</sf></field></marc>\r\n");
    EXPECT_EQ(m_.RecNo(), 1);
    EXPECT_EQ(m_.GetValue(u"ISBN"), u"2");  // letter case ignored
    EXPECT_EQ(m_.GetValue(u"nosuch"), u"");
    EXPECT_EQ(m_.GetAllRecordsXml(), m_.GetRecordXml(0) + m_.GetRecordXml(1));
}

TEST_F(ModifierTest, CursorTable) {
    // No records: First sets Eof at once.
    m_.First();
    EXPECT_TRUE(m_.Eof());

    m_.SetRecords({u"a\r\n", u"b\r\n"});
    m_.SetRecCount(2);
    std::vector<std::u16string> read;
    for (m_.First(); !m_.Eof(); m_.Next())
        read.push_back(m_.GetCurrentRecord());
    EXPECT_EQ(read, (std::vector<std::u16string>{u"a\r\n", u"b\r\n"}));
    // After the loop the cursor rests one past the last index, so RecNo equals the record count.
    EXPECT_EQ(m_.RecNo(), 2);
    m_.Next();
    EXPECT_TRUE(m_.Eof());

    EXPECT_EQ(m_.GetRecord(-1), u"");
    EXPECT_EQ(m_.GetRecord(2), u"");
    m_.SelectRecord(0);
    EXPECT_EQ(m_.Values(), std::vector<std::u16string>{u"a"});
    // Overwrites both held records with the selected row and returns how many were filled. Each
    // record keeps its own line end and the text adds another, hence the doubled CR LF.
    EXPECT_EQ(m_.FillRecordsFromCurrent(), 2);
    EXPECT_EQ(m_.GetRecordsText(), u"a\r\n\r\na\r\n\r\n");

    // Selecting with no records held sets Eof and changes nothing else.
    const auto values = m_.Values();
    m_.ClearRecords();
    // Clearing puts the cursor at -1, not at 0.
    EXPECT_EQ(m_.RecNo(), -1);
    m_.SelectRecord(1);
    EXPECT_TRUE(m_.Eof());
    EXPECT_EQ(m_.Values(), values);

    EXPECT_FALSE(m_.IsActive());
    m_.Open();
    EXPECT_TRUE(m_.IsActive());
    m_.Deactivate();
    EXPECT_FALSE(m_.IsActive());
    // PrepareAppend makes the model active again without a call to Open.
    m_.PrepareAppend();
    EXPECT_TRUE(m_.IsActive());
    EXPECT_FALSE(m_.AppendRecord(u"<marc></marc>"));  // the model alone stores nothing
    EXPECT_FALSE(m_.SetFieldValue(-1, u"id", u"x"));
    EXPECT_FALSE(m_.DeleteRecord(0));
    m_.Close();
    EXPECT_FALSE(m_.IsActive());
    EXPECT_EQ(m_.GetRecordsText(), u"");
}

TEST_F(ModifierTest, LoadRecordsKeepsCodedValuesJoinedBySeparators) {
    const std::u16string r1 = m_.ValuesToXml(
        u"I1\r\n\r\n\r\nA\x11"
        u"B\r\n");
    const std::u16string r2 = m_.ValuesToXml(u"I2\r\n");
    // Unlike XmlToValues, this keeps the coded characters: the \x11 between A and B is still there
    // afterwards. Values end with \x1f and records with \x1e.
    m_.LoadRecords(r1 + r2);  // each record ends with CR LF: one per line
    EXPECT_EQ(m_.GetRecordsText(),
              u"I1\x1f\x1f\x1f"
              u"A\x11"
              u"B\x1f\x1f\x1f\x1f\x1f\x1e"
              u"I2\x1f\x1f\x1f\x1f\x1f\x1f\x1f\x1f\x1e");
}

TEST(ModifierFilterTest, FilterTextTable) {
    const std::u16string us = u"\x1f";
    const std::u16string rs = u"\x1e";
    // Builds one condition in written form: the fields, each ended by \x1f, then \x1e. The model
    // expects six: connector, column, operator, value, type and match mode.
    auto cond = [&](std::vector<std::u16string> f) {
        std::u16string s;
        for (const auto& x : f)
            s += x + us;
        return s + rs;
    };
    const std::u16string written =
        cond({u"", u"iStatus", u"=", u"已查重", u"ftString", u""}) +
        cond({u"or", u"title", u"like", u"Go", u"ftString", u"前方一致"});

    // A condition with the wrong number of fields is skipped by itself, without stopping the
    // parse: the five-field one is followed by two good ones, and the count is 2.
    struct Case {
        const char* what;
        std::u16string text;
        int count;
    } cases[] = {
        {"written form", written, 2},
        {"connector is lower-cased", cond({u"AND", u"iBookCount", u">", u"1", u"ftInteger", u""}),
         1},
        {"five fields ignored, others kept",
         u"and" + us + u"a" + us + u"=" + us + u"1" + us + u"ftString" + rs + written, 2},
        {"seven fields ignored", cond({u"", u"a", u"=", u"1", u"x", u"", u"extra"}), 0},
        {"plain comparison text adds nothing", u"iStatus = '已查重'", 0},
        {"empty text", u"", 0},
    };
    for (const auto& c : cases) {
        TModifier m;
        m.SetFilter(c.text);
        EXPECT_EQ(m.ConditionCount(), c.count) << c.what;
    }

    TModifier m;
    m.SetFilter(written);
    // The text comes back exactly as written, so it can be handed to SetFilter again.
    EXPECT_EQ(m.GetFilterText(), written);
    m.SetFilter(cond({u"AND", u"x", u"<>", u"y", u"", u""}));
    EXPECT_EQ(m.ConditionCount(), 3);  // both calls' conditions stay
    EXPECT_EQ(m.GetCondition(2).Connector, u"and");
    EXPECT_EQ(m.GetCondition(1).MatchMode, u"前方一致");
    EXPECT_EQ(m.GetCondition(3), TCondition{});
    // Since SetFilter adds to what is held, a caller that wants to replace a filter has to clear
    // the conditions first.
    m.ClearConditions();
    EXPECT_EQ(m.GetFilterText(), u"");
}

TEST(ModifierTextTest, ColumnsAddedOneByOneAreHeldCoded) {
    TModifier m;
    m.AddColumn(u"Book Title");
    m.AddTypedColumn(u"Qty", u"ftInteger");
    EXPECT_EQ(m.GetColumnName(0), u"Book Title");
    EXPECT_EQ(m.IndexOfColumn(u"book title"), 0);
    EXPECT_EQ(m.IndexOfColumn(u"QTY"), 1);
    // An untyped column still takes up a line, left empty, so line n of the types belongs to
    // column n.
    EXPECT_EQ(m.ColumnTypes(), u"\r\nftInteger\r\n");
    // An index out of range is ignored. Deleting index 0 then moves Qty down to 0, which leaves
    // nothing at index 1.
    m.DeleteColumn(5);
    m.DeleteColumn(0);
    EXPECT_EQ(m.ColumnCount(), 1);
    EXPECT_EQ(m.GetColumnName(1), u"");
    // Replaces the whole list, so Qty is gone, and accepts CR LF, LF or CR as a line end.
    m.SetColumnsText(u"a\r\nb\nc\r");
    EXPECT_EQ(m.GetColumnsText(), u"a\r\nb\r\nc\r\n");

    // CR and LF each become a coded blank, so a value can't break the line-per-column layout. This
    // loses information: decoding gives blanks back, not line breaks.
    EXPECT_EQ(TModifier::EscapeValue(u"a b\r\n&<>\"'"),
              u"a\x11"
              u"b\x11\x11\x12\x13\x14\x15\x16");
    EXPECT_EQ(TModifier::UnescapeValue(u"\x11\x12\x13\x14\x15\x16"), u" &<>\"'");
    // Positions count from 1: in abcb the letter b is at 2 and 4, and a search from 3 finds 4.
    EXPECT_EQ(TModifier::PosFrom(u"b", u"abcb", 3), 4);
    EXPECT_EQ(TModifier::ParseNumber(u"."), 0);

    // An extension already present is matched without regard to case and left as typed, while an
    // added one is lower-cased. The whole extension has to match, so a.mdbx still gets .mdb.
    struct Ext {
        std::u16string name, ext, result;
    } exts[] = {{u"a.MDB", u"mdb", u"a.MDB"},
                {u"a", u"mdb", u"a.mdb"},
                {u"a.mdbx", u"mdb", u"a.mdbx.mdb"},
                {u"a", u"", u"a"},
                {u"a", u"MDB", u"a.mdb"}};
    for (const auto& e : exts)
        EXPECT_EQ(TModifier::AddDefaultExtension(e.name, e.ext), e.result);
}

TEST(ModifierTextTest, SettingsTablesAndErrors) {
    TModifier m;
    m.SetFileName(u"x");
    EXPECT_EQ(m.FileName(), u"x");  // the model itself adds no extension
    EXPECT_TRUE(m.SetFileNameAsIs(u"y.iso"));
    EXPECT_EQ(m.FileName(), u"y.iso");
    m.SetLogin(u"", u"secret");
    m.ChangePassword(u"secret", u"other");
    EXPECT_EQ(m.GetInfoText(42), u"0");

    m.LoadTableNames();
    m.AddTableName(u"tbDownload");
    m.AddTableName(u"Other");
    m.SelectTable(1);
    EXPECT_EQ(m.TableName(), u"Other");
    // An index out of range leaves the selected table as it was.
    m.SelectTable(7);
    EXPECT_EQ(m.TableName(), u"Other");
    m.SetTableName(u"TBDOWNLOAD");
    // Drops the table named by SetTableName; the name matches without regard to case, so
    // TBDOWNLOAD removes tbDownload.
    m.DropTable();
    EXPECT_EQ(m.GetTableNamesText(), u"Other\r\n");

    EXPECT_FALSE(m.HasError());
    m.SetError(u"e1");
    // A later error replaces the earlier one; the texts aren't collected.
    m.SetError(u"e2");
    EXPECT_TRUE(m.HasError());
    EXPECT_EQ(m.ErrorText(), u"e2");
    m.ClearError();
    EXPECT_FALSE(m.HasError());
    EXPECT_EQ(m.ErrorText(), u"");
}

}  // namespace
}  // namespace core

namespace core {
namespace {

// Checks the installed files against the names and paths that are spelled out here, so renaming a
// column or moving a leaf in cnmarc.xml means changing this test too.
TEST(InstalledTemplateTest, NamesStatusAndQuantityAndRoundTrips) {
    const std::filesystem::path bin = std::filesystem::path(OSTREL_SOURCE_DIR) / "resources/Bin";
    TModifier m;
    m.LoadTemplate(bin / "cnmarc.xml");
    m.BuildColumnsFromTemplate();
    ASSERT_GE(m.ColumnCount(), 10);
    std::vector<std::u16string> paths;
    for (int i = 0; i < m.IndexCount(); ++i) {
        const TIndex idx = m.GetIndex(i);
        // Column names become table and parameter names: plain words only.
        EXPECT_EQ(idx.Column.find_first_of(u" &<>\"'\r\n\t\x11\x1f"), std::u16string::npos);
        paths.push_back(idx.Column + u"=" + idx.Path);
    }
    for (const auto* want : {u"iStatus=//Root/960{1}/v{1}", u"Title=//Root/200{1}/a{1}",
                             u"ISBN=//Root/010{1}/a{1}", u"Price=//Root/010{1}/d{1}"}) {
        EXPECT_NE(std::find(paths.begin(), paths.end(), want), paths.end()) << Utf8(want);
    }
    ASSERT_GE(m.IndexOfColumn(u"iBookCount"), 0);

    // A row with every column set comes back whole.
    std::u16string values, expected;
    for (int i = 0; i < m.ColumnCount(); ++i) {
        // Putting the column name into the value makes a swapped column show up, and the trailing
        // blank and ampersand exercise the coding: vTitle & is sent as vTitle\x11\x12. The
        // comparison also fails if two columns share a leaf, because their values would be joined.
        const std::u16string v = u"v" + m.GetColumnName(i) + u" &";
        values += TModifier::EscapeValue(v) + u"\r\n";
        expected += v + u"\x1f";
    }
    EXPECT_EQ(m.XmlToValues(m.ValuesToXml(values)), expected);

    // The column layout is GBK text with the order column first.
    const std::string title = testing::ReadBytes(bin / "Title.xml");
    const std::u16string text = platform::codepage::FromGbk(title);
    // U+FFFD is the replacement character for bytes that can't be decoded, so finding none shows
    // that the file reads as GBK.
    EXPECT_EQ(text.find(u'\xfffd'), std::u16string::npos);
    EXPECT_NE(text.find(u"fields=\"%Order%\""), std::u16string::npos);
    // The layout names a leaf by tag and subfield: 200$a is the leaf that the template path writes
    // as 200{1}/a{1}.
    for (const auto* f : {u"200$a", u"010$a", u"010$d", u"960$n", u"960$v"}) {
        EXPECT_NE(text.find(u"fields=\"" + std::u16string(f) + u"\""), std::u16string::npos);
    }
}

}  // namespace
}  // namespace core
