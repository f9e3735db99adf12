// Records written from row values must come out exactly as the element tree
// writes them: a copy of the template, every leaf filled with its columns'
// trimmed values, empty leaves and childless containers pruned. The tree's
// way is kept here as the reference and compared with what the model and the
// store write, over generated values of every awkward kind.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "client/core/dataaccess.h"
#include "client/core/modifier.h"
#include "client/core/parse.h"
#include "client/core/tests/testutil.h"
#include "platform/codepage.h"

namespace core {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;
using testing::U16;

std::vector<std::u16string> Split(std::u16string_view text, char16_t sep) {
    std::vector<std::u16string> parts;
    size_t start = 0;
    while (start < text.size()) {
        size_t p = text.find(sep, start);
        if (p == std::u16string_view::npos)
            p = text.size();
        parts.emplace_back(text.substr(start, p - start));
        start = p + 1;
    }
    return parts;
}

// Lines split at CR, LF or CR LF; a break at the very end opens no line.
std::vector<std::u16string> Lines(std::u16string_view text) {
    std::vector<std::u16string> lines;
    std::u16string line;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != u'\r' && text[i] != u'\n') {
            line += text[i];
            continue;
        }
        lines.push_back(std::move(line));
        line.clear();
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            ++i;
    }
    if (!line.empty())
        lines.push_back(std::move(line));
    return lines;
}

std::u16string Trimmed(std::u16string_view v) {
    auto cut = [](char16_t c) { return c <= 0x20 && !(c >= 0x12 && c <= 0x16); };
    while (!v.empty() && cut(v.front()))
        v.remove_prefix(1);
    while (!v.empty() && cut(v.back()))
        v.remove_suffix(1);
    return std::u16string(v);
}

// The reference: the record built in a copy of the template's element tree.
std::u16string TreeRecord(const TModifier& model, const std::vector<std::u16string>& vals,
                          std::u16string_view label) {
    TParse work;
    work.Assign(model.TemplateParse());
    if (work.NodeCount() <= 1)
        return {};
    if (work.GetNode(1).Tag != u"header") {
        TRecordField header;
        header.Id = work.NewId();
        header.ParentId = 0;
        header.Tag = u"header";
        header.Locked = true;
        header.Text = std::u16string(label);
        work.InsertNode(1, header);
    }
    for (int i = 0; i < work.NodeCount(); ++i) {
        std::u16string acc;
        for (const auto& name : Split(work.GetNode(i).Text, kFieldSeparator)) {
            const int d = model.IndexOfColumn(name);
            if (d >= 0 && static_cast<size_t>(d) < vals.size())
                acc += Trimmed(vals[static_cast<size_t>(d)]);
        }
        work.SetNodeText(i, acc);
    }
    work.Prune();
    return work.GetXml() + u"\r\n";
}

// Values of every kind a row may hold, already coded as a value list holds them.
const std::vector<std::u16string> kPool = {
    u"",
    u"\x11\x11\x11",  // coded blanks only
    u"Title",
    u"\x11\x13"
    u"b\x14\x11",                     // coded blank, "<b>", coded blank
    u"Tom\x11\x12\x11Jerry\x15\x16",  // & " '
    u"图书馆采访",
    u"\U00020000\U0001F600 ext",  // outside the BMP
    u"\x01\x02 control \x1f",
    u"\t tab\x11",
    u"\xfffe\xffff",
    std::u16string(1, u'\0') + u"nul",
    std::u16string(300, u'x'),
};

std::u16string ValueList(std::mt19937& rng, size_t columns) {
    std::u16string text;
    // Sometimes fewer lines than columns: the missing ones count as empty.
    const size_t lines = rng() % 4 == 0 ? rng() % (columns + 1) : columns;
    for (size_t c = 0; c < lines; ++c) {
        text += kPool[rng() % kPool.size()];
        text += rng() % 5 == 0 ? u"\n" : u"\r\n";
    }
    return text;
}

struct TemplateCase {
    const char* what;
    std::u16string text;
};

const std::vector<TemplateCase> kTemplates = {
    {"fields with indicators, two columns in a leaf, a column named twice, an unknown column",
     u"<marc>\r\n  <field name=\"001\">id</field>\r\n"
     u"  <field name=\"010\" indicator=\"\x11\x11\"><sf name=\"a\">isbn</sf><sf "
     u"name=\"d\">price</sf><sf name=\"z\"></sf></field>\r\n"
     u"  <field name=\"200\" indicator=\"1\x11\"><sf name=\"a\">title</sf><sf name=\"f\">author\x1f"
     u"author2\x1f</sf><sf name=\"g\">nosuch</sf></field>\r\n"
     u"  <field name=\"701\"><sf name=\"a\">AUTHOR</sf></field>\r\n"
     u"  <field name=\"701\"><sf name=\"a\">author2</sf></field>\r\n"
     u"  <field name=\"960\"><sf name=\"v\">iStatus</sf><sf name=\"n\">iBookCount</sf></field>\r\n"
     u"</marc>\r\n"},
    {"a header of the template's own",
     u"<marc><header>id\x1fisbn</header><field name=\"200\"><sf "
     u"name=\"a\">title</sf></field></marc>"},
    {"control fields only",
     u"<rec><field name=\"001\">id</field><field name=\"005\">isbn</field></rec>"},
    {"a container without elements, kept root",
     u"<marc><field name=\"100\"> < </field><field name=\"001\">id</field></marc>"},
    {"deeper nesting goes through the tree",
     u"<marc><field name=\"200\"><sf name=\"a\">title</sf><group><sf name=\"x\">isbn</sf></group>"
     u"</field><field name=\"001\">id</field></marc>"},
};

TEST(RecordWriterTest, WritesWhatTheElementTreeWrites) {
    TempDir dir;
    std::mt19937 rng(20261217);
    for (size_t t = 0; t < kTemplates.size(); ++t) {
        SCOPED_TRACE(kTemplates[t].what);
        const fs::path file = dir.path() / ("t" + std::to_string(t) + ".xml");
        testing::WriteTemplate(file, kTemplates[t].text);
        TModifier m;
        m.LoadTemplate(file);
        m.BuildColumnsFromTemplate();
        // Columns as the template makes them, then as a store's table orders
        // them (with columns of its own), then one column fewer: a writer made
        // for earlier columns must not be used for later ones.
        std::vector<std::u16string> columns;
        m.GetColumns(columns);
        std::u16string reordered = u"_PrimaryKey\r\n";
        for (auto it = columns.rbegin(); it != columns.rend(); ++it)
            reordered += *it + u"\r\n";
        reordered += u"_RecordSource\r\n";
        for (int round = 0; round < 3; ++round) {
            if (round == 1)
                m.SetColumnsText(reordered);
            if (round == 2)
                m.DeleteColumn(1);
            for (int k = 0; k < 200; ++k) {
                const std::u16string values = ValueList(rng, static_cast<size_t>(m.ColumnCount()));
                ASSERT_EQ(m.ValuesToXml(values),
                          TreeRecord(m, Lines(values), TModifier::kDefaultLabel))
                    << "round " << round << " record " << k;
            }
        }
    }
}

TEST(RecordWriterTest, EmptyResultsMatchTheTree) {
    TempDir dir;
    const struct {
        const char* what;
        std::u16string text;
        std::u16string record;
    } cases[] = {
        {"no template", u"", u""},
        {"a root alone", u"<marc>x</marc>", u""},
        {"a template header left empty prunes the root", u"<marc><header>id</header></marc>",
         u"\r\n"},
    };
    for (const auto& c : cases) {
        TModifier m;
        if (!c.text.empty()) {
            testing::WriteTemplate(dir.path() / "e.xml", c.text);
            m.LoadTemplate(dir.path() / "e.xml");
        }
        m.BuildColumnsFromTemplate();
        EXPECT_EQ(m.ValuesToXml(u"\r\n"), c.record) << c.what;
        EXPECT_EQ(m.ValuesToXml(u"\r\n"), TreeRecord(m, {u""}, TModifier::kDefaultLabel)) << c.what;
    }
}

// The store reads rows of every kind of stored text: well-formed UTF-8, text
// that SQLite itself must convert (lone surrogates, U+FFFE, malformed bytes),
// numbers and NULL. Each record must be what the tree writes from the cells
// as SQLite's own UTF-16 reading gives them.
TEST(RecordWriterTest, StoreRecordsMatchTheTreeOverTheCellsSqliteReads) {
    TempDir dir;
    const fs::path tpl = dir.path() / "cnmarc.xml";
    testing::WriteTemplate(tpl, kTemplates[0].text);
    const fs::path db = dir.path() / "order.mdb";
    {
        TDataAccess s;
        s.LoadTemplate(tpl);
        s.SetFileName(U16(db));
        s.LoadTableNames();
        s.SetTableName(u"tbDownload");
        s.SetKeepSource(true);
        s.BuildColumnsFromTemplate();
        s.PrepareAppend();
        ASSERT_TRUE(s.AppendRecord(u"<marc><field name=\"001\">ID0</field></marc>"));
        s.Close();
    }
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open_v2(db.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    const char* insert =
        "INSERT INTO tbDownload (id, isbn, price, title, author, author2, iStatus, iBookCount) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(raw, insert, -1, &st, nullptr), SQLITE_OK);
    const std::vector<std::string> utf8 = {
        "plain ascii value that is longer than eight bytes",
        "Tom & Jerry <2> \"q\" 'a'",
        "图书馆 \xF0\xA0\x80\x80 \xF0\x9F\x98\x80",
        "\xC0\x80 overlong",
        "\xED\xA0\x80 surrogate",
        "\xF4\x90\x80\x80 too high",
        "\xEF\xBF\xBE noncharacter",
        "\xFF\xFE bad lead",
        "cut \xE4\xB8",
        "   ",
        "line\r\nbreak",
        "",
    };
    const std::vector<std::u16string> utf16 = {
        u"lone \xD800 high", u"lone \xDC00 low",         u"\xFFFF end",
        u"\U00020000",       std::u16string(u"a\0b", 3),
    };
    std::mt19937 rng(7);
    for (int row = 0; row < 120; ++row) {
        for (int p = 1; p <= 8; ++p) {
            switch (rng() % 5) {
                case 0:
                    sqlite3_bind_null(st, p);
                    break;
                case 1:
                    sqlite3_bind_int64(st, p, static_cast<int64_t>(rng() % 1000) - 500);
                    break;
                case 2: {
                    const std::u16string& v = utf16[rng() % utf16.size()];
                    sqlite3_bind_text16(st, p, v.data(), static_cast<int>(v.size() * 2),
                                        SQLITE_TRANSIENT);
                    break;
                }
                default: {
                    const std::string& v = utf8[rng() % utf8.size()];
                    sqlite3_bind_text(st, p, v.data(), static_cast<int>(v.size()),
                                      SQLITE_TRANSIENT);
                }
            }
        }
        ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);

    TDataAccess s;
    s.LoadTemplate(tpl);
    s.SetFileName(U16(db));
    s.LoadTableNames();
    s.SetTableName(u"tbDownload");
    s.LoadColumns();
    s.Open();
    ASSERT_EQ(s.RecordCount(), 121);

    // The reference reads the same rows through SQLite's UTF-16 interface.
    TModifier ref;
    ref.LoadTemplate(tpl);
    ref.SetColumnsText(s.GetColumnsText());
    ASSERT_EQ(sqlite3_prepare_v2(raw, "SELECT * FROM tbDownload ORDER BY rowid", -1, &st, nullptr),
              SQLITE_OK);
    int i = 0;
    for (s.First(); !s.Eof(); s.Next(), ++i) {
        ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
        std::vector<std::u16string> vals;
        for (int c = 0; c < sqlite3_column_count(st); ++c) {
            const auto* p = static_cast<const char16_t*>(sqlite3_column_text16(st, c));
            const size_t n = static_cast<size_t>(sqlite3_column_bytes16(st, c)) / 2;
            vals.push_back(TModifier::EscapeValue(p ? std::u16string(p, n) : u""));
        }
        ASSERT_EQ(s.GetCurrentRecord(), TreeRecord(ref, vals, TModifier::kDefaultLabel))
            << "row " << i;
    }
    sqlite3_finalize(st);
    sqlite3_close_v2(raw);
}

}  // namespace
}  // namespace core
