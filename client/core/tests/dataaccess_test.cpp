/*
 * Checks the order store TDataAccess against real SQLite files: creating and extending the table,
 * appending, reading, filtering, editing, deleting, and failing cleanly. Most tests write through
 * Import, read back through ReadAll or OpenForReading, and then look at the file over a separate
 * plain SQLite connection, so that a mistake shared by the store's writer and reader still shows.
 * Writing needs the template, file and table names set, then the columns built, the append
 * prepared and the store closed, which commits. Reading loads the columns of the existing table
 * instead, then sets the filter and opens.
 */
#include "client/core/dataaccess.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "client/core/tests/testutil.h"
#include "platform/codepage.h"
#include "platform/errortext.h"
#include "platform/tests/small_disk.h"

namespace core {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;
using testing::U16;
using testing::Utf8;

// The text of each sf element is a column name. The columns follow in document order: isbn, price,
// title, iStatus, iBookCount. Record and the schema checks rely on that order.
const std::u16string kTemplate =
    u"<marc><field name=\"010\" indicator=\"\x11\x11\"><sf name=\"a\">isbn</sf><sf "
    u"name=\"d\">price</sf></field>"
    u"<field name=\"200\" indicator=\"1\x11\"><sf name=\"a\">title</sf></field>"
    u"<field name=\"960\"><sf name=\"v\">iStatus</sf><sf name=\"n\">iBookCount</sf></field></marc>";

// Independent access to the file, to check what the store wrote.
class RawDb {
public:
    explicit RawDb(const fs::path& p) {
        // Without the create flag a wrong path does not leave an empty database behind. A failed
        // open shows up at the first statement.
        sqlite3_open_v2(p.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr);
    }
    ~RawDb() { sqlite3_close_v2(db_); }
    void Exec(const std::string& sql) {
        char* err = nullptr;
        ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK)
            << (err ? err : "");
    }
    // Each row as its columns' text joined by "|", NULL as "<null>".
    std::vector<std::string> Rows(const std::string& sql) {
        std::vector<std::string> rows;
        sqlite3_stmt* st = nullptr;
        // A failed prepare leaves the statement null. The check is an EXPECT because ASSERT cannot
        // be used in a function that returns a value, so the loop below tests the pointer itself.
        EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
        while (st && sqlite3_step(st) == SQLITE_ROW) {
            std::string row;
            for (int c = 0; c < sqlite3_column_count(st); ++c) {
                if (c)
                    row += "|";
                // SQLite turns numbers into text here and gives a null pointer for NULL, which
                // keeps a stored blank distinct from a column that was not filled.
                const auto* t = sqlite3_column_text(st, c);
                row += t ? reinterpret_cast<const char*>(t) : "<null>";
            }
            rows.push_back(row);
        }
        sqlite3_finalize(st);
        return rows;
    }

private:
    sqlite3* db_ = nullptr;
};

// Gives each test its own folder with a template file in it, and the two call sequences, for
// importing and for reading, that the tests share.
class DataAccessTest : public ::testing::Test {
protected:
    void SetUp() override {
        tpl_ = dir_.path() / "cnmarc.xml";
        testing::WriteTemplate(tpl_, kTemplate);
        // This is a path and nothing more: the file appears when an import or the test itself
        // makes it, so tests can start from a missing, foreign or hand-made file.
        file_ = dir_.path() / "order.mdb";
    }

    // A record as the order import receives it: built from row values.
    std::u16string Record(const std::u16string& isbn, const std::u16string& price,
                          const std::u16string& title, const std::u16string& status,
                          const std::u16string& count) {
        // Values are matched to columns by position, one to a line, so the arguments must stand in
        // the template's column order. The columns come from the template on disk, so a test that
        // replaces it with other columns writes its record text by hand. EscapeValue codes the
        // special characters first, as record text carries them.
        TModifier m;
        m.LoadTemplate(tpl_);
        m.BuildColumnsFromTemplate();
        return m.ValuesToXml(
            TModifier::EscapeValue(isbn) + u"\r\n" + TModifier::EscapeValue(price) + u"\r\n" +
            TModifier::EscapeValue(title) + u"\r\n" + TModifier::EscapeValue(status) + u"\r\n" +
            TModifier::EscapeValue(count) + u"\r\n");
    }

    // The import order of the order module, up to the first append.
    void PrepareImport(TDataAccess& s, const fs::path& file) {
        s.SetLogin(u"", u"order-db-password");
        s.LoadTemplate(tpl_);
        s.SetFileName(U16(file));
        s.LoadTableNames();
        s.SetTableName(u"tbDownload");
        // This stands before the columns are built because that step makes the table, and the
        // _RecordSource column is part of it only when the source is kept.
        s.SetKeepSource(true);
        s.BuildColumnsFromTemplate();
        s.PrepareAppend();
    }

    bool Import(const std::vector<std::u16string>& records, const fs::path& file) {
        TDataAccess s;
        PrepareImport(s, file);
        // The append stands to the left of the && so that it runs for every record, also after one
        // has failed.
        bool ok = true;
        for (const auto& r : records)
            ok = s.AppendRecord(r) && ok;
        // Closing commits the run. HasError is read afterwards because a failure to commit can
        // show only then.
        s.Close();
        return ok && !s.HasError();
    }

    // The reading order of the grid, the duplicate check and the upload.
    void OpenForReading(TDataAccess& s, const fs::path& file, const std::u16string& filter = u"") {
        s.LoadTemplate(tpl_);
        s.SetFileName(U16(file));
        s.LoadTableNames();
        s.SetTableName(u"tbDownload");
        // LoadColumns takes the place of BuildColumnsFromTemplate, so reading neither makes a file
        // nor adds columns to a table.
        s.LoadColumns();
        s.SetFilter(filter);
        s.Open();
    }

    std::vector<std::u16string> ReadAll(const fs::path& file, const std::u16string& filter = u"") {
        TDataAccess s;
        OpenForReading(s, file, filter);
        std::vector<std::u16string> out;
        // After an Open that failed or matched no row, Eof holds straight after First and the
        // result is an empty list.
        for (s.First(); !s.Eof(); s.Next())
            out.push_back(s.GetCurrentRecord());
        s.Close();
        return out;
    }

    TempDir dir_;
    fs::path tpl_;
    fs::path file_;
};

TEST_F(DataAccessTest, ImportCreatesTheSchemaAndReadsBack) {
    const std::vector<std::u16string> records = {
        Record(u"978-7-111", u"CNY25.00", u"Tom & Jerry <2>", u"未查重", u"1"),
        Record(u"978-7-222", u"", u"红楼梦", u"未查重", u"2"),
    };
    ASSERT_TRUE(Import(records, file_));

    RawDb raw(file_);
    // The key comes first, then the template's columns in their order, then the source column. The
    // key is the one column with pk set to 1.
    EXPECT_EQ(raw.Rows("SELECT name, type, \"notnull\", pk FROM pragma_table_info('tbDownload')"),
              (std::vector<std::string>{"_PrimaryKey|INTEGER|0|1", "isbn|LONGTEXT|0|0",
                                        "price|LONGTEXT|0|0", "title|LONGTEXT|0|0",
                                        "iStatus|LONGTEXT|0|0", "iBookCount|LONGTEXT|0|0",
                                        "_RecordSource|LONGTEXT|0|0"}));
    // With AUTOINCREMENT SQLite does not hand the key of a deleted row to a later one.
    EXPECT_EQ(
        raw.Rows("SELECT sql LIKE '%AUTOINCREMENT%' FROM sqlite_master WHERE name='tbDownload'"),
        std::vector<std::string>{"1"});
    EXPECT_EQ(raw.Rows("PRAGMA application_id"),
              std::vector<std::string>{std::to_string(kOrderDbApplicationId)});
    // In this mode the changes are in the main file once a transaction ends, with no write-ahead
    // log beside it to be carried along.
    EXPECT_EQ(raw.Rows("PRAGMA journal_mode"), std::vector<std::string>{"delete"});
    // Plain characters in the columns, a single blank for an empty value, the
    // coded record text in the source column.
    EXPECT_EQ(
        raw.Rows("SELECT _PrimaryKey, isbn, price, title, iStatus, iBookCount FROM tbDownload"),
        (std::vector<std::string>{"1|978-7-111|CNY25.00|Tom & Jerry <2>|未查重|1",
                                  "2|978-7-222| |红楼梦|未查重|2"}));
    EXPECT_EQ(raw.Rows("SELECT _RecordSource FROM tbDownload WHERE _PrimaryKey = 1"),
              std::vector<std::string>{Utf8(records[0])});

    // The text comes back exactly as imported, the coded characters and the empty price of the
    // second record included.
    EXPECT_EQ(ReadAll(file_), records);

    TDataAccess s;
    OpenForReading(s, file_);
    EXPECT_EQ(s.RecordCount(), 2);
    EXPECT_EQ(
        s.GetColumnsText(),
        u"_PrimaryKey\r\nisbn\r\nprice\r\ntitle\r\niStatus\r\niBookCount\r\n_RecordSource\r\n");
    EXPECT_EQ(
        s.ColumnTypes(),
        u"ftString\r\nftString\r\nftString\r\nftString\r\nftString\r\nftString\r\nftString\r\n");
    std::vector<std::u16string> tables;
    s.GetTableNames(tables);
    EXPECT_EQ(tables, std::vector<std::u16string>{u"tbDownload"});
    // Indices count from 0, so 2 is just past the last of two records. A bad index gives empty
    // text and does not set the error state.
    EXPECT_EQ(s.GetRecord(2), u"");
    EXPECT_EQ(s.GetRecord(-1), u"");
    EXPECT_FALSE(s.HasError());
}

TEST_F(DataAccessTest, RecordsLongerThanAnyFixedCapComeBackWhole) {
    // Well past 100,000 characters of record text, in one value and over many
    // characters that travel coded.
    std::u16string title;
    for (int i = 0; i < 30000; ++i)
        title += u"ab & <c> ";
    const std::u16string record = Record(u"978", u"CNY1", title, u"未查重", u"1");
    // Guards the test itself: a shorter record would pass without reaching the length in question.
    ASSERT_GT(record.size(), 200000u);
    ASSERT_TRUE(Import({record}, file_));
    EXPECT_EQ(ReadAll(file_), std::vector<std::u16string>{record});
    RawDb raw(file_);
    // The title has 30000 times 9 characters, 270000 in all, and is stored without its final
    // blank, hence 269999. SQLite counts characters and size counts UTF-16 units; the two agree
    // here because the text has no surrogate pairs.
    EXPECT_EQ(raw.Rows("SELECT length(title), length(_RecordSource) FROM tbDownload"),
              std::vector<std::string>{std::to_string(title.size() - 1) + "|" +
                                       std::to_string(record.size())});
}

TEST_F(DataAccessTest, FileNamesGetTheDefaultExtension) {
    TDataAccess s;
    s.SetFileName(u"x");
    EXPECT_EQ(s.FileName(), u"x.mdb");
    // An extension already there is kept as written, whatever its letter case.
    s.SetFileName(u"x.MDB");
    EXPECT_EQ(s.FileName(), u"x.MDB");
    // The table name a store has before SetTableName is called.
    EXPECT_EQ(s.TableName(), u"NewTable");
    // The password is accepted and never shows in the data-source text.
    s.SetLogin(u"", u"order-db-password");
    EXPECT_EQ(s.GetConnectionString(), u"Data Source=x.MDB;");
}

TEST_F(DataAccessTest, ExistingTableGainsOnlyItsMissingColumns) {
    {
        // The table is made by hand with a column the template does not know, Note, and one it
        // does, title. The connection is closed before the import opens the file.
        sqlite3* db = nullptr;
        sqlite3_open(file_.c_str(), &db);
        sqlite3_exec(db,
                     "CREATE TABLE tbDownload (\"_PrimaryKey\" INTEGER PRIMARY KEY AUTOINCREMENT, "
                     "Note TEXT, title LONGTEXT);"
                     "INSERT INTO tbDownload (Note, title) VALUES ('kept', 'Old title');",
                     nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    ASSERT_TRUE(Import({Record(u"978", u"1", u"New", u"未查重", u"1")}, file_));
    RawDb raw(file_);
    // Columns already there keep their place and type. The missing ones follow in template order,
    // with the source column last.
    EXPECT_EQ(raw.Rows("SELECT name, type FROM pragma_table_info('tbDownload')"),
              (std::vector<std::string>{"_PrimaryKey|INTEGER", "Note|TEXT", "title|LONGTEXT",
                                        "isbn|LONGTEXT", "price|LONGTEXT", "iStatus|LONGTEXT",
                                        "iBookCount|LONGTEXT", "_RecordSource|LONGTEXT"}));
    // The old row has NULL in the added column, since adding a column does not fill it. The new
    // row has a blank in Note: an append also fills text columns of the table that the record
    // lacks.
    EXPECT_EQ(raw.Rows("SELECT Note, title, iStatus FROM tbDownload ORDER BY rowid"),
              (std::vector<std::string>{"kept|Old title|<null>", " |New|未查重"}));
}

TEST_F(DataAccessTest, EmptyValuesAreStoredAsABlankAndReadBackPruned) {
    ASSERT_TRUE(Import({Record(u"", u"", u"Only title", u"", u"")}, file_));
    RawDb raw(file_);
    EXPECT_EQ(raw.Rows("SELECT isbn, price, iStatus, iBookCount FROM tbDownload"),
              std::vector<std::string>{" | | | "});
    // A stored blank counts as no value on reading, so fields 010 and 960 vanish completely and
    // field 200 is left. The blank inside the title stays, in its coded form.
    EXPECT_EQ(ReadAll(file_),
              std::vector<std::u16string>{
                  u"<marc><header>" + std::u16string(TModifier::kDefaultLabel) +
                  u"</header><field name=\"200\" indicator=\"1\x11\"><sf name=\"a\">Only\x11"
                  u"title</sf></field></marc>\r\n"});
}

// The bytes SQLite itself stores for UTF-16 text in a UTF-8 database.
std::string StoredFromUtf16(std::u16string_view text) {
    // A memory database uses UTF-8 unless told otherwise, so the cast exposes the bytes SQLite
    // makes of the text, unpaired surrogates included. The expected values come from SQLite itself
    // and not from a converter that might treat those differently.
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT CAST(?1 AS BLOB)", -1, &st, nullptr);
    // The length is in bytes, two for each UTF-16 unit.
    sqlite3_bind_text16(st, 1, text.data(), static_cast<int>(text.size() * 2), SQLITE_TRANSIENT);
    std::string out;
    if (sqlite3_step(st) == SQLITE_ROW) {
        out.assign(static_cast<const char*>(sqlite3_column_blob(st, 0)),
                   static_cast<size_t>(sqlite3_column_bytes(st, 0)));
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

// The pairs show the coding: \x11 and \x1F become a blank, \x12 an ampersand, \x13 and \x14 the
// angle brackets, \x15 and \x16 the double and single quote. \x7F and unpaired surrogates pass
// through unchanged.
TEST_F(DataAccessTest, TextIsStoredAsTheDatabaseStoresUtf16) {
    // Titles as they stand in record text (special characters coded), the
    // plain form the column must hold, in a plain record and in one with
    // text between its fields, which is read through the element tree.
    const std::vector<std::pair<std::u16string, std::u16string>> titles = {
        {u"\U00020000\x11"
         u"ext-B",
         u"\U00020000 ext-B"},
        {u"abcdefgh\x11ijklmnop\x1Fq\u4E2D\u6587abcdefgh",
         u"abcdefgh ijklmnop q\u4E2D\u6587abcdefgh"},
        {u"lone\xD800high", u"lone\xD800high"},
        {u"lone\xDC00low\x12", u"lone\xDC00low&"},
        {u"at\xD800", u"at\xD800"},
        {u"\x13"
         u"b\x14\x15\x16\x1F\x7F\u00E9\u4E2D",
         u"<b>\"' \x7F\u00E9\u4E2D"},
    };
    std::vector<std::u16string> records;
    // Each title gives two records, a plain one and one with loose text before the field, so that
    // both ways of reading a record must store the same bytes.
    for (const auto& [coded, plain] : titles) {
        const std::u16string field =
            u"<field name=\"200\" indicator=\"1\x11\"><sf name=\"a\">" + coded + u"</sf></field>";
        records.push_back(u"<marc>" + field + u"</marc>");
        records.push_back(u"<marc>text " + field + u"</marc>");
    }
    ASSERT_TRUE(Import(records, file_));
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(file_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    // The casts to BLOB return the stored bytes, so the comparison does not depend on any text
    // conversion while reading.
    ASSERT_EQ(sqlite3_prepare_v2(db,
                                 "SELECT CAST(title AS BLOB), CAST(_RecordSource AS BLOB) "
                                 "FROM tbDownload ORDER BY rowid",
                                 -1, &st, nullptr),
              SQLITE_OK);
    size_t row = 0;
    auto blob = [&](int c) {
        return std::string(static_cast<const char*>(sqlite3_column_blob(st, c)),
                           static_cast<size_t>(sqlite3_column_bytes(st, c)));
    };
    // The bound on row keeps the indices below inside both lists.
    for (; sqlite3_step(st) == SQLITE_ROW && row < records.size(); ++row) {
        SCOPED_TRACE(row);
        // Two rows share one title: rows 4 and 5, for example, both belong to title 2.
        EXPECT_EQ(blob(0), StoredFromUtf16(titles[row / 2].second));
        // The source column is compared with the record as imported, codes and loose text
        // included, and not with the plain title.
        EXPECT_EQ(blob(1), StoredFromUtf16(records[row]));
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    // Without this check, missing rows would let the loop end early and the test still pass.
    EXPECT_EQ(row, records.size());
}

TEST_F(DataAccessTest, FiltersSelectRowsAndNeverCarrySql) {
    // The fourth title is itself shaped like a piece of SQL, so a value pasted into the statement
    // would change which rows match.
    ASSERT_TRUE(Import(
        {Record(u"1", u"", u"Alpha", u"已查重", u"1"), Record(u"2", u"", u"Beta", u"未查重", u"3"),
         Record(u"3", u"", u"Gamma", u"疑似重复", u"12"),
         Record(u"4", u"", u"x' OR '1'='1", u"已查重", u"2")},
        file_));
    // Writes one condition as the filter text carries it: six parts, each ended by \x1f, and the
    // whole ended by \x1e. Conditions are joined by plain concatenation, and the first has an
    // empty connector.
    auto cond = [](std::u16string conn, std::u16string field, std::u16string op,
                   std::u16string value, std::u16string type, std::u16string mode) {
        std::u16string s;
        for (const auto& f : {conn, field, op, value, type, mode})
            s += f + u"\x1f";
        return s + u"\x1e";
    };
    // The declared type decides how values compare. The counts are 1, 3, 12 and 2: as integers 3
    // and 12 exceed 2, giving records 2 and 3, but as text 12 sorts before 2, leaving record 2. An
    // empty mode makes like search anywhere in the value, while the mode given in the prefix cases
    // ties it to the start.
    struct Case {
        const char* what;
        std::u16string filter;
        std::set<std::u16string> isbns;
    } cases[] = {
        {"no filter", u"", {u"1", u"2", u"3", u"4"}},
        {"equal", cond(u"", u"iStatus", u"=", u"已查重", u"ftString", u""), {u"1", u"4"}},
        {"like prefix",
         cond(u"", u"iStatus", u"like", u"已", u"ftString", u"前方一致"),
         {u"1", u"4"}},
        {"like contains",
         cond(u"", u"iStatus", u"like", u"查", u"ftString", u""),
         {u"1", u"2", u"4"}},
        {"like takes % literally", cond(u"", u"title", u"like", u"%", u"ftString", u""), {}},
        {"like takes _ literally", cond(u"", u"title", u"like", u"A_pha", u"ftString", u""), {}},
        {"like takes _ literally in a prefix",
         cond(u"", u"title", u"like", u"Alph_", u"ftString", u"前方一致"),
         {}},
        {"integer comparison",
         cond(u"", u"iBookCount", u">", u"2", u"ftInteger", u""),
         {u"2", u"3"}},
        {"text comparison of the same",
         cond(u"", u"iBookCount", u">", u"2", u"ftString", u""),
         {u"2"}},
        {"and / or",
         cond(u"", u"iStatus", u"=", u"已查重", u"ftString", u"") +
             cond(u"OR", u"title", u"=", u"Gamma", u"ftString", u""),
         {u"1", u"3", u"4"}},
        {"injection probe in a value",
         cond(u"", u"title", u"=", u"x' OR '1'='1'--", u"ftString", u""),
         {}},
        // A condition that cannot be run never widens the selection.
        {"unknown column matches nothing",
         cond(u"", u"title\" OR 1=1 --", u"=", u"Alpha", u"ftString", u""),
         {}},
        {"column missing from the table matches nothing",
         cond(u"", u"iStatus", u"=", u"已查重", u"ftString", u"") +
             cond(u"or", u"Remark", u"=", u"x", u"ftString", u""),
         {}},
        {"operator outside the allowlist matches nothing",
         cond(u"", u"title", u"= 'Alpha' OR 1=1 --", u"Alpha", u"ftString", u"") +
             cond(u"and", u"iBookCount", u"=", u"3", u"ftInteger", u""),
         {}},
        {"connector outside the allowlist matches nothing",
         cond(u"", u"iBookCount", u"=", u"1", u"ftInteger", u"") +
             cond(u"union", u"iBookCount", u"=", u"3", u"ftInteger", u""),
         {}},
    };
    for (const auto& c : cases) {
        // A set, because these cases are about which rows match and not about their order.
        std::set<std::u16string> got;
        TDataAccess s;
        OpenForReading(s, file_, c.filter);
        for (s.First(); !s.Eof(); s.Next()) {
            const std::u16string rec = s.GetCurrentRecord();
            const auto p = rec.find(u"<sf name=\"a\">");
            // The opening tag is 13 characters long. Its first occurrence belongs to field 010,
            // which holds the isbn, because every record here has one and that field comes first.
            got.insert(rec.substr(p + 13, rec.find(u"</sf>", p) - p - 13));
        }
        EXPECT_EQ(got, c.isbns) << c.what;
    }

    TDataAccess s;
    OpenForReading(s, file_, cond(u"", u"iStatus", u"=", u"x", u"ftString", u""));
    // The value is left out of the statement and bound to the placeholder; the column name is put
    // in quotes.
    EXPECT_EQ(s.GetFilterText(), u" WHERE (\"iStatus\" = ?)");
    TDataAccess u;
    OpenForReading(u, file_, cond(u"", u"nosuch", u"=", u"x", u"ftString", u""));
    // One condition that cannot be run turns the whole filter into a test no row passes, instead
    // of being dropped, which would select more rows than were asked for.
    EXPECT_EQ(u.GetFilterText(), u" WHERE 0");
}

// Were the quote not doubled, the second name would end early and declare two columns, x and y, in
// place of one.
TEST_F(DataAccessTest, ColumnNamesWithQuotesAreQuotedWhole) {
    // A double quote in a template column's name must not end the quoted
    // name in the statements that create, fill and filter the table.
    testing::WriteTemplate(tpl_,
                           u"<marc><field name=\"200\"><sf name=\"a\">ti\"tle</sf>"
                           u"<sf name=\"b\">x\" TEXT, \"y</sf></field></marc>");
    const std::u16string record =
        u"<marc><field name=\"200\"><sf name=\"a\">One</sf><sf name=\"b\">Two</sf></field></marc>";
    ASSERT_TRUE(Import({record}, file_));
    RawDb raw(file_);
    EXPECT_EQ(
        raw.Rows("SELECT name FROM pragma_table_info('tbDownload') ORDER BY cid"),
        (std::vector<std::string>{"_PrimaryKey", "ti\"tle", "x\" TEXT, \"y", "_RecordSource"}));
    // Such names are looked up in their coded form, so their values stay
    // blank, as for any column the record lacks.
    EXPECT_EQ(raw.Rows("SELECT \"ti\"\"tle\", \"x\"\" TEXT, \"\"y\" FROM tbDownload"),
              std::vector<std::string>{" | "});
    std::u16string filter;
    // The condition asks for the blank that the append stored under the quoted name, so a filter
    // that finds the column matches the one row.
    for (const auto& f : {u"", u"ti\"tle", u"=", u" ", u"ftString", u""})
        filter += std::u16string(f) + u"\x1f";
    EXPECT_EQ(ReadAll(file_, filter + u"\x1e").size(), 1u);
}

TEST_F(DataAccessTest, TypedColumnsOfAHandMadeTable) {
    {
        // Covers the declared types the store converts for, and two, BOOLEAN and SMALLINT, that it
        // leaves alone. The default of 7 on cnt shows which inputs fall back to it.
        sqlite3* db = nullptr;
        sqlite3_open(file_.c_str(), &db);
        sqlite3_exec(db,
                     "CREATE TABLE tbDownload (\"_PrimaryKey\" INTEGER PRIMARY KEY AUTOINCREMENT, "
                     "title TEXT, qty INTEGER, price REAL, added DATETIME, flag BOOLEAN, "
                     "small SMALLINT, cnt INTEGER DEFAULT 7)",
                     nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    testing::WriteTemplate(tpl_,
                           u"<marc><field name=\"200\"><sf name=\"a\">title</sf><sf "
                           u"name=\"b\">qty</sf><sf name=\"c\">price</sf><sf name=\"d\">added</sf>"
                           u"<sf name=\"e\">flag</sf><sf name=\"f\">cnt</sf></field></marc>");
    // The flag is given as 1 in every record, so its NULL in the file shows that the column was
    // skipped and not merely left empty.
    auto rec = [](std::u16string t, std::u16string q, std::u16string p, std::u16string a,
                  std::u16string c) {
        return u"<marc><field name=\"200\"><sf name=\"a\">" + t + u"</sf><sf name=\"b\">" + q +
               u"</sf><sf name=\"c\">" + p + u"</sf><sf name=\"d\">" + a +
               u"</sf><sf name=\"e\">1</sf>" + u"<sf name=\"f\">" + c + u"</sf></field></marc>";
    };
    TDataAccess s;
    s.LoadTemplate(tpl_);
    s.SetFileName(U16(file_));
    s.SetTableName(u"tbDownload");
    s.BuildColumnsFromTemplate();
    // The template names flag too, but its BOOLEAN type has no field kind, so the column is not
    // written. The order is that of the template.
    EXPECT_EQ(s.DbFields(),
              (std::vector<std::u16string>{u"title", u"qty", u"price", u"added", u"cnt"}));
    EXPECT_EQ(s.FieldKinds(),
              (std::vector<FieldKind>{FieldKind::Text, FieldKind::Integer, FieldKind::Float,
                                      FieldKind::DateTime, FieldKind::Integer}));
    s.PrepareAppend();
    // The digits are taken out of the surrounding text: 12.9 pcs is cut to 12 and CNY25.50 gives
    // 25.5. A date without a time gets midnight.
    EXPECT_TRUE(s.AppendRecord(rec(u"a", u"12.9\x11pcs", u"CNY25.50", u"2008-5-1", u"3")));
    // Nothing aborts: no digits read as 0, a point alone takes the column's default.
    EXPECT_TRUE(s.AppendRecord(rec(u"b", u"-", u".", u"abc", u"x.")));
    // Thirty nines exceed 64 bits and stop at the largest value, 9223372036854775807. Text without
    // digits or a point, such as none, gives 0 and not the column's default.
    EXPECT_TRUE(s.AppendRecord(rec(u"c", std::u16string(30, u'9'), u"-1.5",
                                   u"2008/05/01\x11"
                                   u"13:45",
                                   u"none")));
    // Empty values are stored as 0, 0.0 and 1900-01-01 in typed columns, not as NULL and not as
    // the declared default.
    EXPECT_TRUE(s.AppendRecord(rec(u"d", u"", u"", u"", u"")));
    s.Close();
    EXPECT_FALSE(s.HasError());

    RawDb raw(file_);
    // typeof shows the storage class, which proves that real numbers were bound and not text that
    // merely looks like them.
    EXPECT_EQ(
        raw.Rows("SELECT title, qty, typeof(qty), price, typeof(price), added, flag, small, cnt "
                 "FROM tbDownload ORDER BY rowid"),
        (std::vector<std::string>{
            "a|12|integer|25.5|real|2008-05-01 00:00:00|<null>|<null>|3",
            "b|0|integer|0.0|real|1900-01-01 00:00:00|<null>|<null>|7",
            "c|9223372036854775807|integer|-1.5|real|2008-05-01 13:45:00|<null>|<null>|0",
            "d|0|integer|0.0|real|1900-01-01 00:00:00|<null>|<null>|0"}));

    // Reading typed columns back gives their text.
    TDataAccess r;
    OpenForReading(r, file_);
    // Only 32-bit integer columns are "ftInteger"; the autoincrement key is not.
    EXPECT_EQ(r.ColumnTypes(),
              u"ftString\r\nftString\r\nftInteger\r\nftString\r\nftString\r\nftString\r\n"
              u"ftString\r\nftInteger\r\n");
    ASSERT_EQ(r.RecordCount(), 4);
    // The table has no source column, so the record is rebuilt from the column values: the price
    // reads 25.5 and no longer CNY25.50, and the flag, being NULL, is left out.
    EXPECT_EQ(r.GetRecord(0),
              u"<marc><header>" + std::u16string(TModifier::kDefaultLabel) +
                  u"</header><field name=\"200\"><sf name=\"a\">a</sf><sf name=\"b\">12</sf><sf "
                  u"name=\"c\">25.5</sf><sf name=\"d\">2008-05-01\x11"
                  u"00:00:00</sf><sf name=\"f\">3</sf></field></marc>\r\n");
}

TEST(DataAccessKindsTest, DeclaredTypesAndDates) {
    // An INTEGER primary key has no kind because SQLite makes it the row id and assigns it. A
    // BIGINT key is an ordinary column and keeps its kind. A length in brackets does not matter
    // for varchar or DECIMAL, and CHAR(10) shows that containing the word char is not enough to be
    // text.
    struct Kind {
        std::u16string type;
        bool pk;
        std::optional<FieldKind> kind;
    } kinds[] = {
        {u"LONGTEXT", false, FieldKind::Text},
        {u"varchar(255)", false, FieldKind::Text},
        {u"", false, FieldKind::Text},
        {u"INTEGER", true, std::nullopt},
        {u"INTEGER", false, FieldKind::Integer},
        {u"BIGINT", true, FieldKind::Integer},
        {u"real", false, FieldKind::Float},
        {u"DECIMAL(10,2)", false, FieldKind::Float},
        {u"DATETIME", false, FieldKind::DateTime},
        {u"BOOLEAN", false, std::nullopt},
        {u"SMALLINT", false, std::nullopt},
        {u"BLOB", false, std::nullopt},
        {u"CHAR(10)", false, std::nullopt},
        {u"CURRENCY", false, std::nullopt},
    };
    for (const auto& k : kinds)
        EXPECT_EQ(KindOfDeclaredType(k.type, k.pk), k.kind) << Utf8(k.type);

    // The year needs four digits and both separators must agree, so 2008-1/1 is refused. Outer
    // blanks are ignored, other trailing text is not. Missing seconds, or a missing time, become
    // zeros, and the hour ends at 23.
    struct Date {
        std::u16string text;
        std::optional<std::u16string> value;
    } dates[] = {
        {u"2008-5-1", u"2008-05-01 00:00:00"},
        {u" 2008/12/31 23:59:59 ", u"2008-12-31 23:59:59"},
        {u"2009.2.29 9:05", std::nullopt},  // not a leap year
        {u"2000.2.29 9:05", u"2000-02-29 09:05:00"},
        {u"1900-02-29", std::nullopt},  // centuries are leap years only by 400
        {u"2100-02-29", std::nullopt},
        {u"2400-02-29", u"2400-02-29 00:00:00"},
        {u"2008年5月1日", u"2008-05-01 00:00:00"},
        {u"2008-13-01", std::nullopt},
        {u"2008-1-1 24:00", std::nullopt},
        {u"08-1-1", std::nullopt},
        {u"2008-1/1", std::nullopt},
        {u"abc", std::nullopt},
        {u"", std::nullopt},
        {u"2008-01-01x", std::nullopt},
    };
    for (const auto& d : dates)
        EXPECT_EQ(ParseDateTime(d.text), d.value) << Utf8(d.text);
}

TEST_F(DataAccessTest, SetsOneFieldOfManyRecordsAllOrNone) {
    ASSERT_TRUE(
        Import({Record(u"1", u"", u"A", u"未查重", u"1"), Record(u"2", u"", u"B", u"未查重", u"1"),
                Record(u"3", u"", u"C", u"未查重", u"1")},
               file_));
    TDataAccess s;
    OpenForReading(s, file_);
    // Each pair is a record index, counted from 0, and the new value for that record.
    const std::vector<std::pair<int, std::u16string>> good = {{0, u"已查重"}, {2, u"疑似重复"}};
    EXPECT_TRUE(s.SetFieldValues(good, u"iStatus"));
    // The loaded rows follow the write, so the new value is seen without opening again.
    EXPECT_NE(s.GetRecord(2).find(u"疑似重复"), std::u16string::npos);
    // One record that is not there: nothing of the batch is written.
    const std::vector<std::pair<int, std::u16string>> bad = {{1, u"已查重"}, {3, u"x"}};
    EXPECT_FALSE(s.SetFieldValues(bad, u"iStatus"));
    EXPECT_FALSE(s.SetFieldValues(good, u"nosuch"));
    s.Close();
    RawDb raw(file_);
    EXPECT_EQ(raw.Rows("SELECT isbn, iStatus FROM tbDownload ORDER BY rowid"),
              (std::vector<std::string>{"1|已查重", "2|未查重", "3|疑似重复"}));
}

TEST_F(DataAccessTest, EditsWhileOpenAndASecondWriter) {
    ASSERT_TRUE(
        Import({Record(u"1", u"", u"A", u"未查重", u"1"), Record(u"2", u"", u"B", u"未查重", u"1"),
                Record(u"3", u"", u"C", u"未查重", u"1")},
               file_));
    TDataAccess reader;
    OpenForReading(reader, file_);
    ASSERT_EQ(reader.RecordCount(), 3);
    // These two calls put the cursor on index 1, the record with isbn 2, which the write through
    // index -1 below must hit.
    reader.First();
    reader.Next();

    // A second store appends while the first has its rows loaded: no lock is held.
    ASSERT_TRUE(Import({Record(u"4", u"", u"D", u"未查重", u"1")}, file_));

    // The duplicate check's write: the current record, cursor left in place.
    EXPECT_TRUE(reader.SetFieldValue(-1, u"iBookCount", u"3"));
    // Column names are matched without regard to letter case.
    EXPECT_TRUE(reader.SetFieldValue(0, u"ISTATUS", u"已查重"));
    EXPECT_EQ(reader.RecNo(), 1);
    EXPECT_FALSE(reader.SetFieldValue(0, u"nosuch", u"x"));
    // The fourth row is in the file by now, but this reader loaded three, and indices refer to the
    // loaded rows.
    EXPECT_FALSE(reader.SetFieldValue(3, u"iStatus", u"x"));
    EXPECT_NE(reader.GetCurrentRecord().find(u"<sf name=\"n\">3</sf>"), std::u16string::npos);

    // A deleted record keeps its place among the loaded rows so that other indices do not shift,
    // but a second delete or a write to it is refused.
    EXPECT_TRUE(reader.DeleteRecord(2));
    EXPECT_EQ(reader.RecordCount(), 3);  // until opened again
    EXPECT_FALSE(reader.DeleteRecord(2));
    EXPECT_FALSE(reader.SetFieldValue(2, u"iStatus", u"x"));
    reader.Close();
    EXPECT_FALSE(reader.SetFieldValue(0, u"iStatus", u"x"));  // not open

    RawDb raw(file_);
    EXPECT_EQ(raw.Rows("SELECT isbn, iStatus, iBookCount FROM tbDownload ORDER BY rowid"),
              (std::vector<std::string>{"1|已查重|1", "2|未查重|3", "4|未查重|1"}));

    // Deleting every row: the reading loop then reads nothing.
    TDataAccess s;
    OpenForReading(s, file_);
    ASSERT_EQ(s.RecordCount(), 3);
    // Counting upwards works because deleting does not renumber the rows that are left.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(s.DeleteRecord(i));
    s.Close();
    EXPECT_TRUE(ReadAll(file_).empty());
    OpenForReading(s, file_);
    // A table without rows still opens: being active tells an empty order apart from one that
    // could not be read.
    EXPECT_TRUE(s.IsActive());
    EXPECT_EQ(s.RecordCount(), 0);
    s.First();
    EXPECT_TRUE(s.Eof());
}

// The table is made before the run starts, so the file outlives a rollback while its rows do not.
// Nothing is kept until Close commits.
TEST_F(DataAccessTest, AppendRunIsOneTransaction) {
    {
        TDataAccess s;
        s.LoadTemplate(tpl_);
        s.SetFileName(U16(file_));
        s.SetTableName(u"tbDownload");
        EXPECT_FALSE(s.AppendRecord(Record(u"0", u"", u"x", u"", u"")));  // not prepared
        s.BuildColumnsFromTemplate();
        s.PrepareAppend();
        EXPECT_TRUE(s.AppendRecord(Record(u"1", u"", u"x", u"", u"")));
        EXPECT_TRUE(s.AppendRecord(Record(u"2", u"", u"y", u"", u"")));
        // Destroyed before Close: the run is rolled back.
    }
    EXPECT_TRUE(fs::exists(file_));
    EXPECT_TRUE(ReadAll(file_).empty());
    // A journal left here would mean the transaction was still open when the store went away.
    EXPECT_FALSE(fs::exists(dir_.path() / "order.mdb-journal"));
    // The file must stay usable: a later import succeeds, and its record is the only one, with
    // none of the abandoned run.
    ASSERT_TRUE(Import({Record(u"3", u"", u"z", u"", u"")}, file_));
    EXPECT_EQ(ReadAll(file_).size(), 1u);
}

TEST_F(DataAccessTest, MissingFileOnAReadPathCreatesNothing) {
    ASSERT_TRUE(Import({Record(u"1", u"", u"A", u"", u"")}, file_));
    TDataAccess s;
    s.LoadTemplate(tpl_);
    s.SetFileName(U16(file_));
    // The file goes away after the store has been given its name, so every later call has to cope
    // with a path that no longer leads anywhere.
    fs::remove(file_);  // bound, then deleted under the store
    s.LoadTableNames();
    std::vector<std::u16string> tables;
    s.GetTableNames(tables);
    EXPECT_TRUE(tables.empty());
    s.SetTableName(u"tbDownload");
    s.LoadColumns();
    EXPECT_TRUE(s.HasError());
    // The message joins the system's reason, in the user's wording, with the path.
    EXPECT_EQ(s.ErrorText(),
              u"无法读取订单文件（" +
                  platform::codepage::FromUtf8(platform::errortext::UserText(ENOENT)) + u"）：" +
                  U16(file_));
    // From here on each call must do nothing, including the writes and DropTable; a single open
    // that creates files would bring back an empty order.
    s.Open();
    EXPECT_FALSE(s.IsActive());
    EXPECT_EQ(s.RecordCount(), 0);
    s.First();
    EXPECT_TRUE(s.Eof());
    EXPECT_FALSE(s.SetFieldValue(0, u"title", u"x"));
    EXPECT_FALSE(s.DeleteRecord(0));
    s.DropTable();
    EXPECT_EQ(s.GetFilterText(), u"");
    s.Close();
    EXPECT_FALSE(fs::exists(file_));
    // Listing the whole folder also catches a journal or other side file, which the check of one
    // name would miss.
    std::vector<fs::path> left;
    for (const auto& e : fs::directory_iterator(dir_.path()))
        left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<fs::path>{"cnmarc.xml"});

    // A missing folder on the import path: reported, nothing made.
    TDataAccess w;
    w.LoadTemplate(tpl_);
    w.SetFileName(U16(dir_.path() / "no-folder" / "o"));
    w.SetTableName(u"tbDownload");
    w.BuildColumnsFromTemplate();
    // The message shows the name as it was given, without an added extension.
    EXPECT_EQ(w.ErrorText(), u"无法连接文件: " + U16(dir_.path() / "no-folder" / "o"));
    w.PrepareAppend();
    // The append reports its own failure, and its text takes the place of the earlier one.
    EXPECT_FALSE(w.AppendRecord(Record(u"1", u"", u"A", u"", u"")));
    EXPECT_EQ(w.ErrorText(), u"无法写入记录。");
}

TEST_F(DataAccessTest, AFileThatIsNotADatabaseIsLeftAlone) {
    const std::string junk = "Standard Jet DB\nnot really a database at all\n";
    // The content has no SQLite header, so SQLite refuses it at the first access and not
    // necessarily when the file is opened.
    testing::WriteBytes(file_, junk);

    TDataAccess r;
    OpenForReading(r, file_);
    EXPECT_FALSE(r.IsActive());
    EXPECT_EQ(r.RecordCount(), 0);
    // The reason given is a damaged or foreign file and not a system error, since the disk itself
    // refused nothing.
    EXPECT_EQ(r.ErrorText(), u"无法读取订单文件（文件已损坏，或不是订单文件）：" + U16(file_));

    EXPECT_FALSE(Import({Record(u"1", u"", u"A", u"", u"")}, file_));
    TDataAccess w;
    w.LoadTemplate(tpl_);
    w.SetFileName(U16(file_));
    w.SetTableName(u"tbDownload");
    w.BuildColumnsFromTemplate();
    EXPECT_TRUE(w.HasError());
    w.PrepareAppend();
    EXPECT_FALSE(w.AppendRecord(Record(u"1", u"", u"A", u"", u"")));
    w.Close();
    // Reading, importing and building columns have all been tried by now, and none may have
    // changed a byte.
    EXPECT_EQ(testing::ReadBytes(file_), junk);
}

}  // namespace
}  // namespace core

namespace core {
namespace {

// A disk that runs out of room or refuses writing: every write of the store
// fails, names the system's reason, and leaves the order as it was.
TEST_F(DataAccessTest, WritesThatTheDiskRefusesNameTheDiskAndChangeNothing) {
    platform::testing::SmallDisk disk(dir_.path() / "disk", 512 * 1024);
    // Where the small disk cannot be mounted the test is skipped and the reason shown, as it says
    // nothing about the store then.
    if (!disk.Mounted())
        GTEST_SKIP() << disk.Why();
    const fs::path order = disk.Path() / "order.mdb";
    ASSERT_TRUE(
        Import({Record(u"1", u"", u"A", u"未查重", u"1"), Record(u"2", u"", u"B", u"未查重", u"1")},
               order));
    // The whole file is kept as bytes, so that even a change no query would show is noticed.
    const std::string before = testing::ReadBytes(order);
    for (const platform::testing::Refusal& c : platform::testing::RefusalsOf(disk)) {
        SCOPED_TRACE(c.name);
        // Two error codes are equal only when value and category agree, so the store has to report
        // its cause in the generic category.
        const std::error_code cause(c.cause, std::generic_category());
        TDataAccess s;
        // The rows are loaded while the disk still works, so the failures below come from the
        // writes. The one ASSERT stands before the refusal too: stopping the test after it would
        // leave the disk refusing.
        OpenForReading(s, order);
        ASSERT_EQ(s.RecordCount(), 2);
        c.refuse();
        EXPECT_FALSE(s.SetFieldValue(0, u"iBookCount", u"5"));
        EXPECT_EQ(s.SystemError(), cause);
        // Clearing between the writes makes each one set the cause itself, and a leftover from the
        // previous write cannot satisfy the check.
        s.ClearError();
        EXPECT_FALSE(s.SystemError());
        const std::vector<std::pair<int, std::u16string>> statuses = {{0, u"已查重"}};
        EXPECT_FALSE(s.SetFieldValues(statuses, u"iStatus"));
        EXPECT_EQ(s.SystemError(), cause);
        s.ClearError();
        EXPECT_FALSE(s.DeleteRecord(1));
        EXPECT_EQ(s.SystemError(), cause);
        s.Close();

        // Neither a new order nor records added to this one.
        TDataAccess w;
        w.LoadTemplate(tpl_);
        // The store adds the extension, which is why new.mdb is looked for below.
        w.SetFileName(U16(disk.Path() / "new"));
        w.SetTableName(u"tbDownload");
        w.BuildColumnsFromTemplate();
        EXPECT_TRUE(w.HasError());
        EXPECT_EQ(w.SystemError(), cause);
        EXPECT_FALSE(Import({Record(u"3", u"", u"C", u"", u"")}, order));

        // The disk works again before the files are examined and before the next kind of refusal
        // begins.
        c.allow();
        EXPECT_FALSE(fs::exists(disk.Path() / "new.mdb"));
        EXPECT_EQ(testing::ReadBytes(order), before);
    }
}

// A run of appends that the disk cuts short stores none of its records, also
// in an order that held records before, and says it failed and why.
TEST_F(DataAccessTest, AnAppendRunTheDiskCutsShortStoresNothing) {
    platform::testing::SmallDisk disk(dir_.path() / "disk", 512 * 1024);
    if (!disk.Mounted())
        GTEST_SKIP() << disk.Why();
    const fs::path order = disk.Path() / "order.mdb";
    ASSERT_TRUE(Import({Record(u"1", u"", u"A", u"", u"")}, order));
    disk.Fill(96 * 1024);
    TDataAccess s;
    PrepareImport(s, order);
    // Preparing has to succeed on the filled disk, so that the failure falls in the middle of the
    // run and not before it.
    ASSERT_FALSE(s.HasError());
    int refused = 0;
    for (int i = 0; i < 400; ++i) {
        // Each character takes three bytes in UTF-8, so a title is 4500 bytes and 400 of them come
        // to 1800000, far more than the 524288 bytes of the disk. The character changes with each
        // record.
        const std::u16string title(1500, static_cast<char16_t>(u'甲' + i));
        refused += s.AppendRecord(Record(u"9", u"", title, u"", u"")) ? 0 : 1;
    }
    EXPECT_GT(refused, 0) << "the disk took every record";
    // Records accepted before the disk ran full must not be committed here, and the error has to
    // remain readable after closing.
    s.Close();
    EXPECT_TRUE(s.HasError());
    EXPECT_EQ(s.SystemError(), std::error_code(ENOSPC, std::generic_category()));
    disk.Unfill();
    // Read as the grid reads, by a reader that cannot roll back what a writer left.
    EXPECT_EQ(ReadAll(order).size(), 1u);
    EXPECT_FALSE(fs::exists(disk.Path() / "order.mdb-journal"));
}

TEST_F(DataAccessTest, NewFileFromTheTemplateDatabaseAndWithoutSource) {
    const fs::path seed = dir_.path() / "seed.db";
    {
        sqlite3* db = nullptr;
        sqlite3_open(seed.c_str(), &db);
        sqlite3_exec(db, "CREATE TABLE Extra (x TEXT); INSERT INTO Extra VALUES ('seeded');",
                     nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    TDataAccess s;
    s.LoadTemplate(tpl_);
    // Set before the columns are built, because that step creates the order file and starts it
    // from this database.
    s.SetTemplateDatabase(U16(seed));
    s.SetFileName(U16(file_));
    s.SetTableName(u"tbDownload");
    s.BuildColumnsFromTemplate();  // KeepSource not set
    s.PrepareAppend();
    EXPECT_TRUE(s.AppendRecord(Record(u"1", u"", u"A", u"", u"")));
    s.Close();

    RawDb raw(file_);
    // The table comes over together with its rows.
    EXPECT_EQ(raw.Rows("SELECT x FROM Extra"), std::vector<std::string>{"seeded"});
    EXPECT_EQ(raw.Rows("SELECT count(*) FROM pragma_table_info('tbDownload') "
                       "WHERE name = '_RecordSource'"),
              std::vector<std::string>{"0"});
    s.LoadTableNames();
    // SQLite keeps a table of its own for AUTOINCREMENT, sqlite_sequence, which the list leaves
    // out. For the same reason the list is empty after the drop below.
    EXPECT_EQ(s.GetTableNamesText(), u"Extra\r\ntbDownload\r\n");

    // A template database that does not exist: a fresh file is made instead.
    TDataAccess t;
    t.LoadTemplate(tpl_);
    t.SetTemplateDatabase(U16(dir_.path() / "missing.db"));
    t.SetFileName(U16(dir_.path() / "second"));
    t.SetTableName(u"tbDownload");
    t.BuildColumnsFromTemplate();
    EXPECT_FALSE(t.HasError());
    EXPECT_TRUE(fs::exists(dir_.path() / "second.mdb"));
    t.DropTable();
    // The names are a loaded list, so they are read again after the drop.
    t.LoadTableNames();
    EXPECT_EQ(t.GetTableNamesText(), u"");
}

}  // namespace
}  // namespace core
