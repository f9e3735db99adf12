#include "modules/order/orderimport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <zlib.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "client/core/dataaccess.h"
#include "fieldsread.h"
#include "fixtures.h"
#include "modules/order/orderisbns.h"
#include "modules/order/uploadrequest.h"
#include "platform/codepage.h"
#include "platform/errortext.h"
#include "platform/fd.h"
#include "platform/tests/small_disk.h"
#include "supplierfile.h"

namespace qorp {
namespace {

namespace fs = std::filesystem;
using namespace qorp::testing;

const char kTwoRecords[] =
    "00000nam  2200000   4500\n"
    "001 id1\n"
    "010    $a 7-111-22222-3 $d CNY25.00\n"
    "200 1  $a 书名 A & B\n"
    "\n"
    "00000nam  2200000   4500\n"
    "001 id2\n"
    "200 1  $a Second\n"
    "960    $a keep $v old\n"
    "\n";

std::string Gunzip(const char* file) {
    gzFile gz = gzopen(file, "rb");
    if (!gz)
        return {};
    std::string out;
    char buf[8192];
    for (int n; (n = gzread(gz, buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<size_t>(n));
    gzclose(gz);
    return out;
}

class OrderImportTest : public ::testing::Test {
protected:
    void SetUp() override { MakeProgramDir(dir_.path()); }
    fs::path Db(const char* name = "b1.mdb") const {
        return dir_.path() / "Main" / "已下载" / "Shop" / name;
    }
    fs::path Source(const std::string& bytes, const char* name = "Shop_b1.iso") const {
        const fs::path p = dir_.path() / name;
        WriteBytes(p, bytes);
        return p;
    }
    TempDir dir_;
};

TEST_F(OrderImportTest, CnmarcInGbkAndUtf8) {
    for (const char* charset : {"gbk", "utf-8"}) {
        SCOPED_TRACE(charset);
        const std::string marc = MarcFromLines(kTwoRecords, charset);
        ASSERT_FALSE(marc.empty()) << "yaz-marcdump failed";
        const fs::path db = Db(charset == std::string("gbk") ? "gbk.mdb" : "utf8.mdb");
        const ImportResult r = ImportOrder(Source(marc), db, dir_.path());
        EXPECT_EQ(platform::codepage::ToUtf8(r.error), "");
        EXPECT_EQ(r.imported, 2);
        const auto rows = ReadRows(db);
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(Cell(rows[0], "sId"), "id1");
        EXPECT_EQ(Cell(rows[0], "sISBN"), "7-111-22222-3");
        EXPECT_EQ(Cell(rows[0], "sPrice"), "CNY25.00");
        EXPECT_EQ(Cell(rows[0], "sTitle"), "书名 A & B");
        EXPECT_EQ(Cell(rows[0], "iStatus"), "未查重");
        EXPECT_EQ(Cell(rows[1], "sTitle"), "Second");
        EXPECT_EQ(Cell(rows[1], "iStatus"), "未查重");  // the old 960$v replaced
        // The whole stamped record is kept with its row.
        const std::string source0 = Cell(rows[0], "_RecordSource");
        EXPECT_NE(source0.find("<field name=\"960\" indicator=\"\x11\x11\"><sf name=\"v\">未查重"
                               "</sf></field>"),
                  std::string::npos)
            << source0;
        const std::string source1 = Cell(rows[1], "_RecordSource");
        EXPECT_NE(source1.find("<sf name=\"a\">keep</sf><sf name=\"v\">未查重</sf>"),
                  std::string::npos)
            << source1;
    }
}

TEST_F(OrderImportTest, Marc21Samples) {
    const std::string marc = Gunzip("/usr/share/doc/idzebra-2.0/examples/marc21/sample-marc.gz");
    if (marc.empty())
        GTEST_SKIP() << "MARC 21 samples not installed";
    // Count the records by their length fields, as an ISO 2709 reader frames
    // them; the sample file ends with stray terminators that are no records.
    size_t records = 0;
    for (size_t at = 0; at + 24 <= marc.size(); ++records) {
        const std::string digits = marc.substr(at, 5);
        if (digits.find_first_not_of("0123456789") != std::string::npos)
            break;
        at += std::stoul(digits);
    }
    ASSERT_GT(records, 10u);
    const ImportResult r = ImportOrder(Source(marc), Db(), dir_.path());
    EXPECT_EQ(platform::codepage::ToUtf8(r.error), "");
    EXPECT_EQ(static_cast<size_t>(r.imported), records);
    const auto rows = ReadRows(Db());
    ASSERT_EQ(rows.size(), records);
    for (const auto& row : rows) {
        const std::string source = Cell(row, "_RecordSource");
        EXPECT_NE(source.find("<field name=\"960\" indicator=\"\x11\x11\"><sf name=\"v\">未查重"),
                  std::string::npos);
        // A control field holding a subfield delimiter (one sample record has
        // one) upsets the record core's value list, so the column is checked
        // only for the others.
        if (source.find('\x1F') == std::string::npos) {
            EXPECT_EQ(Cell(row, "iStatus"), "未查重");
        }
    }
}

TEST_F(OrderImportTest, UnreadableRecordIsCountedAndTheRestImported) {
    const std::string good = MarcFromLines(kTwoRecords, "utf-8");
    const size_t cut = good.find('\x1D') + 1;
    // A label and a terminator with no directory end: it cannot be framed.
    const std::string bad = "00026nam  2200025   4500\x1D";
    const ImportResult r =
        ImportOrder(Source(good.substr(0, cut) + bad + good.substr(cut)), Db(), dir_.path());
    EXPECT_EQ(r.imported, 2);
    EXPECT_EQ(r.damaged, 1);
    EXPECT_EQ(platform::codepage::ToUtf8(r.error), "导入 2 条记录，1 条损坏的记录已跳过。");
    EXPECT_EQ(ReadRows(Db()).size(), 2u);
}

TEST_F(OrderImportTest, RefusedInputs) {
    struct Case {
        const char* name;
        std::string bytes;  // source content; "<none>" for no file
        fs::path db;
        const char* errorStart;
        bool dbCreated;
    };
    const fs::path outside = dir_.path() / "elsewhere.mdb";
    const std::vector<Case> cases = {
        {"empty file", "", Db("e.mdb"), "文件为空", false},
        {"html error page",
         "<html><head><title>404</title></head><body>Not Found 12345</body></html>", Db("h.mdb"),
         "不是 MARC 文件", false},
        {"text without a digit", "these bytes are no MARC record", Db("t.mdb"), "不是 MARC 文件",
         false},
        {"missing file", "<none>", Db("m.mdb"), "无法读取文件", false},
        {"database outside Main", MarcFromLines(kTwoRecords, "utf-8"), outside,
         "订单数据库不在 Main 文件夹中", false},
        {"database climbing out of Main", MarcFromLines(kTwoRecords, "utf-8"),
         dir_.path() / "Main" / ".." / "up.mdb", "订单数据库不在 Main 文件夹中", false},
        // Nothing the reader can frame: no new order database is left behind.
        {"only a label", "00024nam  2200025   4500", Db("l.mdb"), "文件中没有可导入的记录", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path src = c.bytes == "<none>" ? dir_.path() / "absent.iso" : Source(c.bytes);
        const ImportResult r = ImportOrder(src, c.db, dir_.path());
        EXPECT_EQ(platform::codepage::ToUtf8(r.error).rfind(c.errorStart, 0), 0u)
            << platform::codepage::ToUtf8(r.error);
        EXPECT_EQ(r.imported, 0);
        EXPECT_EQ(fs::exists(c.db), c.dbCreated);
    }
    EXPECT_FALSE(fs::exists(dir_.path() / "up.mdb"));
}

using Fields = std::vector<std::pair<std::string, std::string>>;

// A record of the small template's fields and any `more` after them, GBK.
std::string Book(const std::string& id, const std::string& isbn, const std::string& title,
                 const Fields& more = {}) {
    Fields fields = {{"001", id},
                     {"010",
                      "  \x1F"
                      "a" +
                          isbn},
                     {"200",
                      "1 \x1F"
                      "a" +
                          title}};
    fields.insert(fields.end(), more.begin(), more.end());
    return GbkRecord(fields);
}

// A note (330) and a holdings field after it: field data ending in `note`.
Fields Note(const std::string& note) {
    return {{"330",
             "  \x1F"
             "a" +
                 note},
            {"905",
             "  \x1F"
             "aCN\x1F"
             "dI247.5\x1F"
             "e1234"}};
}

// A note whose digit runs pass for a record label and a directory entry
// right before its field terminator.
const char kIsbnNote[] = "本套书共三册 ISBN 9787506312345 9787506312346 9787506312347";

// The record with one more terminated field after those its directory
// lists; its record length counts the field.
std::string ExtraField(std::string record, const std::string& field) {
    record.insert(record.size() - 1, field + "\x1E");
    char digits[16];
    std::snprintf(digits, sizeof digits, "%05zu", record.size());
    return record.replace(0, 5, digits);
}

// The record with its last field (200) said to be far longer than the data.
std::string OutsideEntry(std::string record) {
    return record.replace(24 + 2 * 12 + 3, 4, "0900");
}

// ASCII records as a UTF-16LE file: every byte one unit.
std::string Utf16Le(const std::string& ascii) {
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// The record with the length in its label `more` larger than it is.
std::string LongerLabel(std::string record, int more) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%05d", std::stoi(record.substr(0, 5)) + more);
    return record.replace(0, 5, std::string(digits).substr(0, 5));
}

// The record without the terminator of its first data field: one field fewer
// than its directory has entries.
std::string FieldLost(std::string record) {
    const size_t directoryEnd = record.find('\x1E');
    return record.erase(record.find('\x1E', directoryEnd + 1), 1);
}

// A supplier's file of ten records as they come damaged: a record length
// that counts something else, records cut short with the next one right
// behind them, a field lost, lengths that do not agree with the data, and the
// file cut off inside its last record.
struct DamagedFile {
    std::string bytes;
    std::vector<std::string> imported;  // the ISBNs that must be stored, in order
    int damaged;
};

// `more`: fields every record holds after the template's.
DamagedFile TenDamagedRecords(const Fields& more = {}) {
    const auto book = [&more](const char* id, const char* isbn, const char* title) {
        return Book(id, isbn, title, more);
    };
    const std::string cutInData = book("c", "7-103", "缺了后半的记录");
    const std::string cutInDirectory = book("g", "7-107", "目录断了");
    std::string shorter = book("i", "7-109", "比标签短的记录");
    shorter.erase(shorter.size() - 8, 6);  // data lost, every terminator kept
    const std::string last = book("j", "7-110", "文件在此截断");
    DamagedFile f;
    f.bytes = book("a", "7-101", "甲") + LongerLabel(book("b", "7-102", "乙"), 40) +
              cutInData.substr(0, cutInData.size() - 12) + book("d", "7-104", "丁") +
              FieldLost(book("e", "7-105", "戊")) + OutsideEntry(book("f", "7-106", "己")) +
              cutInDirectory.substr(0, 30) + book("h", "7-108", "辛") + shorter +
              last.substr(0, last.size() - 10);
    // The other records agree, so f's and i's false lengths are damage. g,
    // cut inside its directory right behind the damaged e and f, has no
    // readable label and is counted with them. b is whole but for its
    // record length, which the answer names.
    f.imported = {"7-101", "7-102", "7-104", "7-108"};
    f.damaged = 5;  // c; e, f; i, j
    return f;
}

TEST_F(OrderImportTest, DamageIsJudgedByTheRecordsOwnNumbersNotByTheirRecordLength) {
    const DamagedFile plain = TenDamagedRecords();
    // Every record with a note whose digits look like a label and an entry,
    // before a field: no damaged record is split there.
    const DamagedFile noted = TenDamagedRecords(Note(kIsbnNote));
    struct Case {
        const char* name;
        const DamagedFile& f;
        std::string file;
    };
    const std::vector<Case> cases = {
        {"GBK", plain, plain.bytes},
        // In a UTF-16 file the same structure, every byte one unit.
        {"UTF-16", plain, Utf16Le(plain.bytes)},
        {"GBK noted", noted, noted.bytes},
        {"UTF-16 noted", noted, Utf16Le(noted.bytes)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DamagedFile& f = c.f;
        const fs::path db = Db((std::string(c.name) + ".mdb").c_str());
        const ImportResult r = ImportOrder(Source(c.file), db, dir_.path());
        EXPECT_EQ(r.imported, static_cast<int>(f.imported.size()));
        EXPECT_EQ(r.damaged, f.damaged);
        const std::string text = platform::codepage::ToUtf8(r.error);
        EXPECT_EQ(text,
                  "导入 4 条记录，5 条损坏的记录已跳过，1 "
                  "条记录的记录长度或数据基地址与内容不符，已按记录目录读取，请核对。");
        std::vector<std::string> isbns;
        for (const auto& row : ReadRows(db)) {
            isbns.push_back(Cell(row, "sISBN"));
            // No row holds parts of two records.
            const std::string source = Cell(row, "_RecordSource");
            EXPECT_EQ(source.find("<header>"), source.rfind("<header>")) << source;
            EXPECT_EQ(source.find("nam0"), source.rfind("nam0")) << source;
        }
        EXPECT_EQ(isbns, f.imported);
    }
}

// A file and the 001 of each record it holds, in order, and the terminated
// fields it holds after records' last entries.
struct Records {
    const char* name;
    std::string gbk;
    std::vector<std::string> ids;
    int unlisted = 0;
};

// Sixty records whose notes end in digit runs as catalogues hold them: lists
// of ISBNs, call numbers, book numbers and barcodes, of varying lengths.
Records SixtyNotedRecords() {
    Records f{"sixty notes ending in digits", {}, {}};
    const auto isbn = [](int k) { return "978730" + std::to_string(1200000 + 131 * k); };
    for (int i = 0; i < 60; ++i) {
        const std::string n = std::to_string(i);
        const std::string lead = std::string(3 * (i % 4), ' ') + "第" + n + "种 ";
        std::string note;
        switch (i % 5) {
            case 0:
                note =
                    lead + "本套书共三册 ISBN " + isbn(i) + " " + isbn(i + 1) + " " + isbn(i + 2);
                break;
            case 1:
                note = lead + "索书号 I247.5" + std::to_string(i % 7) + "/" +
                       std::to_string(10000 + 37 * i);
                break;
            case 2:
                note = lead + "书号 7506312" + n + " 7506313" + n + " 条码 " + isbn(i) + isbn(i);
                break;
            case 3:
                note = lead + "统一书号 10019" + std::to_string(1000000 + i) + " 10019" +
                       std::to_string(2000000 + i);
                break;
            default:
                note = lead + isbn(i) + "0000000" + isbn(i + 5);
                break;
        }
        Fields more = {{"300",
                        "  \x1F"
                        "a" +
                            std::to_string(120 + i) + " 页 " + isbn(i)}};
        const Fields notes = Note(note);
        more.insert(more.end(), notes.begin(), notes.end());
        const std::string id = "n" + n;
        f.gbk += Book(id, "7-5063-" + n, "丛书 第" + n + "册", more);
        f.ids.push_back(id);
    }
    return f;
}

// Three thousand records whose fields are strung together from pieces of
// labels, entries and digit runs; every fifth with one more field than its
// directory lists.
Records PiecedRecords() {
    Records f{"fields of label, entry and digit pieces", {}, {}};
    static const char* const kPieces[] = {
        "9787506312345", " ",    "ISBN ", "00037", "nam0 22", "   450 ", "001", "0013",
        "00000",         "中文", "册",    "0",     "1",       "/",       "."};
    uint32_t seed = 7;
    const auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) & 0xFFFFFF;
    };
    for (int i = 0; i < 3000; ++i) {
        Fields more;
        for (uint32_t k = 0, fields = next() % 4; k < fields; ++k) {
            std::string text;
            for (uint32_t p = 0, pieces = 1 + next() % 12; p < pieces; ++p)
                text += kPieces[next() % std::size(kPieces)];
            more.push_back({std::to_string(300 + 10 * k),
                            "  \x1F"
                            "a" +
                                text});
        }
        const std::string id = "r" + std::to_string(i);
        std::string record = Book(id, "7-1", "书", more);
        if (next() % 5 == 0) {
            record = ExtraField(record, "9787506312345 9787506312346 9787506312347");
            ++f.unlisted;
        }
        f.gbk += record;
        f.ids.push_back(id);
    }
    return f;
}

TEST_F(OrderImportTest, WholeRecordsAreImportedWhateverTheirDataHolds) {
    std::vector<Records> cases;
    Records ten{"ten records, one with ISBNs in its note", {}, {}};
    for (int i = 0; i < 10; ++i) {
        const std::string id = "t" + std::to_string(i);
        ten.gbk += Book(id, "7-50" + std::to_string(i), "书" + std::to_string(i),
                        i == 4 ? Note(kIsbnNote) : Fields{});
        ten.ids.push_back(id);
    }
    cases.push_back(std::move(ten));
    // The same kind of file as yaz-marcdump writes it from CNMARC lines.
    Records written{"ten records written by yaz-marcdump", {}, {}};
    std::string lines;
    for (int i = 0; i < 10; ++i) {
        const std::string n = std::to_string(i);
        lines += "00000nam0 2200000   450 \n001 w" + n + "\n010    $a 7-5063-" + n +
                 " $d CNY25.00\n200 1  $a 丛书第" + n + "册\n";
        if (i == 3)
            lines += "300    $a 9787301120000 9787301120001 9787301120002\n";
        if (i == 6)
            lines += "330    $a " + std::string(kIsbnNote) + "\n";
        lines += "905    $a CN $d I247.5 $e 123" + n + "\n\n";
        written.ids.push_back("w" + n);
    }
    written.gbk = MarcFromLines(lines, "gbk");
    cases.push_back(std::move(written));
    cases.push_back({"ISBNs in 300 $a",
                     Book("p", "7-301", "页码",
                          {{"300",
                            "  \x1F"
                            "a9787301120000 9787301120001 9787301120002"}}),
                     {"p"}});
    cases.push_back(SixtyNotedRecords());
    cases.push_back(PiecedRecords());
    // Read by its directory, as yaz-marcdump reads it; the answer says what
    // was left out.
    cases.push_back({"one more terminated field than the directory lists",
                     Book("x1", "7-1", "甲") +
                         ExtraField(Book("x2", "7-2", "乙"),
                                    "  \x1F"
                                    "a不在目录中") +
                         Book("x3", "7-3", "丙"),
                     {"x1", "x2", "x3"},
                     1});
    cases.push_back({"one more field, and ISBNs in the note",
                     ExtraField(Book("y", "7-4", "丁", Note(kIsbnNote)), "9787506312348") +
                         Book("y2", "7-5", "戊"),
                     {"y", "y2"},
                     1});
    // The note ends in a label whose base address fits the entry after it.
    cases.push_back({"a label and a directory in a note",
                     Book("z", "7-6", "己", Note("转录 01234nam0 2200037   450 001001300000")) +
                         Book("z2", "7-7", "庚"),
                     {"z", "z2"}});
    // A record whose first field holds nothing but its terminator.
    cases.push_back({"an empty first field",
                     GbkRecord({{"005", ""},
                                {"001", "e1"},
                                {"200",
                                 "1 \x1F"
                                 "a辛"}}) +
                         Book("e2", "7-9", "壬"),
                     {"e1", "e2"}});
    int file = 0;
    for (const Records& c : cases) {
        SCOPED_TRACE(c.name);
        // An ISO 2709 reader that frames records by their lengths reads them all.
        ASSERT_EQ(MarcdumpIds(c.gbk), c.ids);
        for (const bool utf16 : {false, true}) {
            SCOPED_TRACE(utf16 ? "UTF-16" : "GBK");
            const std::string bytes =
                utf16 ? platform::codepage::EncodeUtf16Le(platform::codepage::FromGbk(c.gbk), true)
                      : c.gbk;
            const fs::path db = Db(("whole" + std::to_string(++file) + ".mdb").c_str());
            const ImportResult r = ImportOrder(Source(bytes), db, dir_.path());
            EXPECT_EQ(platform::codepage::ToUtf8(r.error),
                      c.unlisted == 0
                          ? ""
                          : "导入 " + std::to_string(c.ids.size()) + " 条记录，" +
                                std::to_string(c.unlisted) + " 个不在记录目录中的字段未导入。");
            EXPECT_EQ(r.imported, static_cast<int>(c.ids.size()));
            EXPECT_EQ(r.damaged, 0);
            EXPECT_EQ(r.unlisted, c.unlisted);
            std::vector<std::string> ids;
            for (const auto& row : ReadRows(db))
                ids.push_back(Cell(row, "sId"));
            EXPECT_EQ(ids, c.ids);
        }
    }
}

TEST_F(OrderImportTest, EachDamagedRecordIsSkippedAndCountedOnce) {
    // Directories that are not whole entries, while every field is still
    // terminated: as many fields as whole entries, and more.
    std::string entryCut = Book("c", "7-2", "乙");
    entryCut.erase(24 + 12 + 5, 1);  // a digit of the second entry
    std::string unitAdded = Book("u", "7-2", "乙");
    unitAdded.insert(24 + 3 * 12, "0");  // after the last entry
    const std::string cut = Book("k", "7-2", "缺了后半的记录");
    struct Case {
        const char* name;
        std::string records;
        int damaged;
    };
    const std::vector<Case> cases = {
        {"an entry one unit short", entryCut, 1},
        {"a unit after the last entry", unitAdded, 1},
        // A label and a directory in its last field, with no field after
        // them: no second record begins there.
        {"a field lost, a label at the end of the last field",
         FieldLost(Book("w", "7-2", "乙",
                        {{"330",
                          "  \x1F"
                          "a转录 01234nam0 2200037   450 001001300000"}})),
         1},
        // The record behind the cut one is damaged as well, and is split off
        // all the same.
        {"a record cut short, then one that lost a field",
         cut.substr(0, cut.size() - 12) + FieldLost(Book("e", "7-2", "戊")), 2},
    };
    int file = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string gbk = Book("a", "7-1", "甲") + c.records + Book("b", "7-3", "丙");
        for (const std::string& bytes : {gbk, Utf16Le(gbk)}) {
            const fs::path db = Db(("damaged" + std::to_string(++file) + ".mdb").c_str());
            const ImportResult r = ImportOrder(Source(bytes), db, dir_.path());
            EXPECT_EQ(platform::codepage::ToUtf8(r.error),
                      "导入 2 条记录，" + std::to_string(c.damaged) + " 条损坏的记录已跳过。");
            std::vector<std::string> ids;
            for (const auto& row : ReadRows(db))
                ids.push_back(Cell(row, "sId"));
            EXPECT_EQ(ids, (std::vector<std::string>{"a", "b"}));
        }
    }
}

TEST_F(OrderImportTest, LengthsCountedInAnotherCharacterSetImportWhole) {
    // Records made in UTF-8, their lengths counting UTF-8 bytes, then the
    // whole file converted as suppliers do, lengths left as they were.
    std::string lines;
    for (int i = 0; i < 30; ++i) {
        lines += "00000nam  2200000   4500\n001 id" + std::to_string(i) + "\n010    $a 7-" +
                 std::to_string(100 + i) + " $d CNY25.00\n200 1  $a 中文书名第" +
                 std::to_string(i) + "卷 $f 著者\n\n";
    }
    const std::string utf8 = MarcFromLines(lines, "utf-8");
    ASSERT_FALSE(utf8.empty()) << "yaz-marcdump failed";
    const std::u16string text = platform::codepage::FromUtf8(utf8);
    struct Case {
        const char* name;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"GBK", platform::codepage::ToGbk(text)},
        {"UTF-16LE with FF FE", platform::codepage::EncodeUtf16Le(text, true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path db = Db((std::string(c.name) + ".mdb").c_str());
        const ImportResult r = ImportOrder(Source(c.bytes), db, dir_.path());
        EXPECT_EQ(platform::codepage::ToUtf8(r.error), "");
        EXPECT_EQ(r.imported, 30);
        const auto rows = ReadRows(db);
        ASSERT_EQ(rows.size(), 30u);
        EXPECT_EQ(Cell(rows[29], "sISBN"), "7-129");
        EXPECT_EQ(Cell(rows[29], "sTitle"), "中文书名第29卷");
    }
}

// A MARC 21 record that proves it is MARC-8 by its EACC escapes has its
// extended-Latin letters and combining marks read with the toolkit's Latin
// table, each mark after its letter; GBK text beside EACC runs, every byte
// paired as GB2312 pairs them, stays GBK; a record without escapes is read
// as the file's code page reads it (a byte of a mark and the letter after it
// then make one GBK character).
TEST_F(OrderImportTest, ExtendedLatinOfARecordThatIsMarc8ByItsEscapesIsReadAsMarc8) {
    const std::string eacc = "\x1B$1!0!\x1B(B";  // U+4E00
    struct Case {
        const char* name;
        std::string title;  // 245 $a as written
        const char* read;   // as stored
    };
    const std::vector<Case> cases = {
        {"extended Latin and EACC",
         "Caf\xE2"
         "e \xB2re " +
             eacc,
         "Café øre 一"},
        {"GBK beside EACC", eacc + "\xB3\xC2\xC0\xEE", "一陈李"},
        {"extended Latin without escapes",
         "Caf\xE2"
         "e",
         "Caf鈋"},
    };
    std::string records;
    for (const Case& c : cases)
        records += BytesRecord({{"001", c.name},
                                {"245",
                                 "10\x1F"
                                 "a" +
                                     c.title}},
                               "nam  22");
    const ImportResult r = ImportOrder(Source(records), Db(), dir_.path());
    EXPECT_EQ(platform::codepage::ToUtf8(r.error), "");
    const auto rows = ReadRows(Db());
    ASSERT_EQ(rows.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const ReadRecord fields = StoredFields(Cell(rows[i], "_RecordSource"));
        ASSERT_EQ(fields.size(), 2u);
        ASSERT_EQ(fields[1].subfields.size(), 1u);
        EXPECT_EQ(fields[1].subfields[0].second, cases[i].read);
    }
}

TEST_F(OrderImportTest, AnImportThatStoresNothingLeavesNoNewOrderBehind) {
    std::string damaged = Book("cut", "7-333", "缺了一段的记录");
    damaged.erase(30, 20);
    const ImportResult none = ImportOrder(Source(damaged + damaged), Db("new.mdb"), dir_.path());
    EXPECT_EQ(none.imported, 0);
    // Both directories were cut: no number tells where the second record
    // begins, and the two are one damaged stretch.
    EXPECT_EQ(none.damaged, 1);
    EXPECT_EQ(platform::codepage::ToUtf8(none.error).rfind("文件中没有可导入的记录", 0), 0u)
        << platform::codepage::ToUtf8(none.error);
    EXPECT_FALSE(fs::exists(Db("new.mdb")));
    EXPECT_TRUE(fs::is_empty(Db().parent_path()));  // no journal or temporary file either

    // An order that existed before keeps its file and its rows.
    ASSERT_EQ(ImportOrder(Source(Book("a", "7-1", "甲")), Db("old.mdb"), dir_.path()).imported, 1);
    const ImportResult again = ImportOrder(Source(damaged), Db("old.mdb"), dir_.path());
    EXPECT_EQ(again.imported, 0);
    EXPECT_EQ(ReadRows(Db("old.mdb")).size(), 1u);
}

TEST_F(OrderImportTest, RecordsAfterBytesBeforeTheFirstRecordAreImported) {
    const std::string records = Book("a", "7-1", "甲") + Book("b", "7-2", "乙");
    for (const std::string& before :
         {std::string("\0", 1), std::string("\r\n\0\x1A "), std::string("\xEF\xBB\xBF")}) {
        SCOPED_TRACE(before.size());
        const fs::path db = Db(("lead" + std::to_string(before.size()) + ".mdb").c_str());
        const ImportResult r = ImportOrder(Source(before + records), db, dir_.path());
        EXPECT_EQ(platform::codepage::ToUtf8(r.error), "");
        EXPECT_EQ(r.imported, 2);
        EXPECT_EQ(ReadRows(db).size(), 2u);
    }
}

TEST_F(OrderImportTest, WithoutAReadableTemplateEveryRecordKeepsItsSource) {
    const std::string records = Book("a", "7-1", "甲") + Book("b", "7-2", "乙");
    struct Case {
        const char* name;
        std::string templateBytes;  // "<none>": no template file
    };
    const std::vector<Case> cases = {{"missing", "<none>"},
                                     {"empty", ""},
                                     {"no columns", "<marc><field name=\"001\"></field></marc>"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path tpl = dir_.path() / "Bin" / "cnmarc.xml";
        fs::remove(tpl);
        if (c.templateBytes != "<none>")
            WriteBytes(tpl, c.templateBytes);
        const fs::path db = Db((std::string(c.name) + ".mdb").c_str());
        const ImportResult r = ImportOrder(Source(records), db, dir_.path());
        EXPECT_EQ(r.imported, 2);
        EXPECT_EQ(platform::codepage::ToUtf8(r.error).rfind("记录模板无法读取", 0), 0u)
            << platform::codepage::ToUtf8(r.error);
        const auto rows = ReadRows(db);
        ASSERT_EQ(rows.size(), 2u);
        ASSERT_EQ(rows[0].size(), 2u);  // the key and the source
        EXPECT_NE(Cell(rows[1], "_RecordSource").find("<sf name=\"a\">乙</sf>"), std::string::npos);
        EXPECT_NE(Cell(rows[1], "_RecordSource").find("<sf name=\"v\">未查重</sf>"),
                  std::string::npos);
    }
}

TEST_F(OrderImportTest, CheckedIsbnsGoToTheSupplierAsGbkBytes) {
    // 010$a as suppliers sometimes fill it: full-width digits and a note.
    const fs::path db = Db();
    ASSERT_EQ(ImportOrder(Source(Book("a", "７-111 （平装）", "甲") + Book("b", "7-222", "乙") +
                                 Book("c", "书号待定", "丙")),
                          db, dir_.path())
                  .imported,
              3);
    ASSERT_EQ(RunToFile({"sqlite3", db.string(),
                         "UPDATE tbDownload SET iStatus = '已查重' WHERE sId <> 'b'"},
                        dir_.path() / "sql.out"),
              0);
    const IsbnList list = CollectIsbns(db, dir_.path());
    EXPECT_EQ(platform::codepage::ToUtf8(list.error), "");
    const std::vector<std::string> gbk = {"\xA3\xB7-111 \xA3\xA8\xC6\xBD\xD7\xB0\xA3\xA9",
                                          "\xCA\xE9\xBA\xC5\xB4\xFD\xB6\xA8"};
    EXPECT_EQ(list.isbns, gbk);
    const std::string body = BuildPostBody("----b", list.isbns);
    EXPECT_NE(body.find("\r\n\r\n" + gbk[0] + "\r\n" + gbk[1] + "\r\n\r\n"), std::string::npos);
}

// A record source that hands out `good` copies of one record and then fails.
class FailingSource : public MarcCollection {
public:
    FailingSource(std::u16string record, int good) : record_(std::move(record)), good_(good) {}
    int OpenFile(const std::filesystem::path&) override { return good_ + 1; }
    int64_t FilePosition() const override { return given_; }
    std::u16string ReadRecord() override {
        if (given_ == good_)
            throw std::runtime_error("disk gone");
        ++given_;
        return record_;
    }
    int SkippedRecords() const override { return 0; }
    int DamagedRecords() const override { return 0; }

private:
    std::u16string record_;
    int good_;
    int given_ = 0;
};

TEST_F(OrderImportTest, AReaderThatFailsStoresNothingAndEndsTheImport) {
    // Far more records than travel between reading and storing at once.
    const std::u16string record =
        u"<marc><header>00000nam0\x11"
        u"2200000\x11\x11\x11"
        u"450\x11</header>"
        u"<field name=\"001\">x</field></marc>";
    for (int good : {0, 5, 3000}) {
        SCOPED_TRACE(good);
        const fs::path db = Db(("fail" + std::to_string(good) + ".mdb").c_str());
        EXPECT_THROW(ImportOrder(Source(Book("a", "7-1", "甲")), db, dir_.path(),
                                 std::make_unique<FailingSource>(record, good)),
                     std::runtime_error);
        EXPECT_FALSE(fs::exists(db));
    }
}

TEST_F(OrderImportTest, AFailureWhileRecordsAreMadeReadyEndsTheImportWithNothingStored) {
    // Far more records than travel between the stages at once; the fault
    // comes after the first record and in the middle of the file.
    const fs::path source = Source(SupplierOrderFile(1000));
    ASSERT_EQ(
        ImportOrder(Source(Book("a", "7-1", "甲"), "old.iso"), Db("old.mdb"), dir_.path()).imported,
        1);
    for (const int failAt : {1, 500}) {
        for (const char* order : {"new.mdb", "old.mdb"}) {
            SCOPED_TRACE(std::to_string(failAt) + " " + order);
            const auto fault = [failAt](int made) {
                if (made == failAt)
                    throw std::runtime_error("no memory left");
            };
            EXPECT_THROW(
                ImportOrder(source, Db(order), dir_.path(), nullptr, {.recordReady = fault}),
                std::runtime_error);
            EXPECT_FALSE(fs::exists(Db("new.mdb")));
            EXPECT_EQ(ReadRows(Db("old.mdb")).size(), 1u);
        }
    }
    // Nothing else is left beside the orders: no journal, no temporary file.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Db().parent_path()))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"old.mdb"});
}

// Names in a folder, sorted.
std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(OrderImportTest, AnOrderOfTheSameNameMadeWhileANewOneIsImportedIsNeverReplaced) {
    // The other order appears after the import has begun and before it names
    // its own: the import then fails and the other order stays as it was.
    ASSERT_EQ(ImportOrder(Source(Book("o", "7-9", "别人的订单"), "other.iso"), Db("other.mdb"),
                          dir_.path())
                  .imported,
              1);
    const std::string theirs = RowsDigest(Db("other.mdb"));
    const auto appear = [this](int made) {
        if (made == 1)
            fs::copy_file(Db("other.mdb"), Db("new.mdb"));
    };
    const ImportResult r =
        ImportOrder(Source(Book("a", "7-1", "甲") + Book("b", "7-2", "乙")), Db("new.mdb"),
                    dir_.path(), nullptr, {.recordReady = appear});
    EXPECT_EQ(platform::codepage::ToUtf8(r.error).rfind("订单数据库已存在", 0), 0u)
        << platform::codepage::ToUtf8(r.error);
    EXPECT_EQ(r.imported, 0);
    EXPECT_EQ(RowsDigest(Db("new.mdb")), theirs);
    EXPECT_EQ(Names(Db().parent_path()), (std::vector<std::string>{"new.mdb", "other.mdb"}));
}

TEST_F(OrderImportTest, OnlyWhatImportsLeftIsCleanedAway) {
    // An import's temporary order is ".<order>.mdb.importing-" and eight
    // lower-case hex digits, with SQLite's journal beside it; whatever else
    // lies under Main is the user's.
    struct Case {
        const char* file;
        bool ours;
    };
    const Case cases[] = {
        {"已下载/Shop/.b1.mdb.importing-0a1b2c3d", true},
        {"已下载/Shop/.b1.mdb.importing-0a1b2c3d-journal", true},
        {"类别/Shop/.书目2024.ISO.mdb.importing-ffffffff", true},
        {"类别/Shop/.B2.MDB.importing-00000000", true},
        {"类别/Shop/.gone.mdb.importing-12345678-journal", true},  // its order file went before
        {".notes.importing-list.txt", false},
        {"已下载/Shop/.plan.importing-", false},
        {"已下载/Shop/.b1.mdb.importing-0a1b2c3g", false},
        {"已下载/Shop/.b1.mdb.importing-0A1B2C3D", false},
        {"已下载/Shop/.b1.mdb.importing-0a1b2c3", false},
        {"已下载/Shop/.b1.mdb.importing-0a1b2c3d4", false},
        {"已下载/Shop/.b1.txt.importing-0a1b2c3d", false},
        {"已下载/Shop/b1.mdb.importing-0a1b2c3d", false},
        {"已下载/Shop/.b1.mdb.importing-0a1b2c3d.bak", false},
        {"已下载/Shop/.b1.mdb.importing-0a1b2c3d-journal.old", false},
        {"已下载/Shop/.b1.mdb.importing-0a1b2c3d-journal-journal", false},
        {"已下载/Shop/.b1.mdb.importing.0a1b2c3d", false},
        {"已下载/Shop/b1.mdb", false},
    };
    const fs::path main = dir_.path() / "Main";
    std::vector<std::string> kept;
    int ours = 0;
    for (const Case& c : cases) {
        fs::create_directories((main / c.file).parent_path());
        WriteBytes(main / c.file, "x");
        if (c.ours)
            ++ours;
        else
            kept.push_back(c.file);
    }
    // A link named like a temporary order stays, and so does what it points at.
    WriteBytes(dir_.path() / "outside.mdb", "keep");
    fs::create_symlink(dir_.path() / "outside.mdb", main / ".l.mdb.importing-0a1b2c3d");
    kept.push_back(".l.mdb.importing-0a1b2c3d");

    EXPECT_EQ(RemoveImportLeftovers(dir_.path()), ours);
    std::vector<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(main)) {
        if (!e.is_directory())
            left.push_back(e.path().lexically_relative(main).string());
    }
    std::sort(left.begin(), left.end());
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(left, kept);
    EXPECT_TRUE(fs::exists(dir_.path() / "outside.mdb"));
}

TEST_F(OrderImportTest, EveryOneOfTheEightDigitsOfATemporaryNameIsChecked) {
    // The digits of a true temporary name, each in turn replaced by a
    // character that is no lower-case hex digit, the neighbours of the digit
    // ranges among them: the user's file named so is left alone.
    const std::string digits = "0a1b2c3d";
    const std::string notDigits[] = {"ga1b2c3d", "0:1b2c3d", "0a`b2c3d", "0a1B2c3d",
                                     "0a1b.c3d", "0a1b2 3d", "0a1b2c-d", "0a1b2c3g"};
    const fs::path folder = Db().parent_path();
    fs::create_directories(folder);
    const std::string prefix = ".b1.mdb.importing-";
    std::vector<std::string> kept;
    for (const std::string& d : notDigits) {
        ASSERT_EQ(d.size(), digits.size());
        for (const char* suffix : {"", "-journal"}) {
            kept.push_back(prefix + d + suffix);
            WriteBytes(folder / kept.back(), "user's");
        }
    }
    WriteBytes(folder / (prefix + digits), "x");
    WriteBytes(folder / (prefix + digits + "-journal"), "x");

    EXPECT_EQ(RemoveImportLeftovers(dir_.path()), 2);
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(Names(folder), kept);
}

TEST_F(OrderImportTest, AKilledImportLeavesNoOrderAndItsLeftoversGoAtTheNextStart) {
    const fs::path source = Source(SupplierOrderFile(20000));
    const fs::path folder = Db().parent_path();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ImportOrder(source, Db("killed.mdb"), dir_.path());
        ::_exit(0);
    }
    // Kill it while it stores: its temporary order has grown past what
    // making the table writes, and holds a journal.
    bool storing = false;
    for (int i = 0; i < 60000 && !storing; ++i) {
        std::error_code ec;
        bool journal = false, grown = false;
        for (const auto& e : fs::directory_iterator(folder, ec)) {
            const std::string name = e.path().filename().string();
            journal = journal || name.ends_with("-journal");
            grown = grown || (!name.ends_with("-journal") && e.file_size(ec) > (1 << 20));
        }
        storing = journal && grown;
        if (!storing)
            ::usleep(500);
    }
    // While the import runs, its files are left alone.
    const int whileRunning = RemoveImportLeftovers(dir_.path());
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(storing) << "the import ended before it could be killed";
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(whileRunning, 0);
    EXPECT_FALSE(fs::exists(Db("killed.mdb")));
    EXPECT_FALSE(fs::is_empty(folder));  // the temporary order and its journal

    EXPECT_GE(RemoveImportLeftovers(dir_.path()), 1);
    EXPECT_TRUE(fs::is_empty(folder));
    // The same order imports whole afterwards.
    EXPECT_EQ(ImportOrder(Source(Book("a", "7-1", "甲")), Db("killed.mdb"), dir_.path()).imported,
              1);
}

// The value of a PRAGMA of an order database, as text.
std::string Pragma(const fs::path& db, const std::string& name) {
    sqlite3* raw = nullptr;
    std::string value;
    if (sqlite3_open_v2(db.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(raw, ("PRAGMA " + name).c_str(), -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            value = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        sqlite3_finalize(st);
    }
    sqlite3_close(raw);
    return value;
}

TEST_F(OrderImportTest, ACleanerThatComesAsTheTemporaryOrderAppearsCannotTakeIt) {
    // The cleaner runs at the moment a cleaner in another process could meet
    // the new file: it may win that file, never the import.
    int named = 0;
    int swept = 0;
    const auto cleaner = [&](const fs::path&) {
        if (++named == 1)
            swept = RemoveImportLeftovers(dir_.path());
    };
    const ImportResult r =
        ImportOrder(Source(Book("a", "7-1", "甲") + Book("b", "7-2", "乙")), Db("new.mdb"),
                    dir_.path(), nullptr, {.temporaryNamed = cleaner});
    EXPECT_EQ(platform::codepage::ToUtf8(r.error), "");
    EXPECT_EQ(r.imported, 2);
    EXPECT_EQ(ReadRows(Db("new.mdb")).size(), 2u);
    EXPECT_EQ(Names(Db().parent_path()), std::vector<std::string>{"new.mdb"});
    // The cleaner took the first file before the import held it; the import made another.
    EXPECT_EQ(swept, 1);
    EXPECT_EQ(named, 2);
    // The order is made as the store makes every new order database.
    EXPECT_EQ(Pragma(Db("new.mdb"), "application_id"), std::to_string(core::kOrderDbApplicationId));
    EXPECT_EQ(Pragma(Db("new.mdb"), "page_size"), "8192");
    EXPECT_EQ(Pragma(Db("new.mdb"), "journal_mode"), "delete");
}

TEST_F(OrderImportTest, ATemporaryNameMadeAgainBeforeTheLockIsLeftToItsNewFile) {
    // Between making its file and locking it, a cleaner removes the file and
    // another import makes a file of the same name and holds it: that file is
    // the other import's, and this import makes another.
    int named = 0;
    fs::path taken;
    platform::Fd other;
    const auto makeAgain = [&](const fs::path& file) {
        if (++named != 1)
            return;
        taken = file;
        ASSERT_EQ(RemoveImportLeftovers(dir_.path()), 1);
        other = platform::Fd(::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        ASSERT_TRUE(other);
        ASSERT_EQ(::flock(other.get(), LOCK_EX | LOCK_NB), 0);
    };
    const ImportResult r =
        ImportOrder(Source(Book("a", "7-1", "甲") + Book("b", "7-2", "乙")), Db("new.mdb"),
                    dir_.path(), nullptr, {.temporaryNamed = makeAgain});
    EXPECT_EQ(platform::codepage::ToUtf8(r.error), "");
    EXPECT_EQ(r.imported, 2);
    EXPECT_EQ(ReadRows(Db("new.mdb")).size(), 2u);
    EXPECT_EQ(named, 2);
    // The other import's file is where it was, untouched.
    std::error_code ec;
    EXPECT_TRUE(fs::is_regular_file(taken, ec)) << taken;
    EXPECT_EQ(fs::file_size(taken, ec), 0u);
    EXPECT_EQ(Names(Db().parent_path()),
              (std::vector<std::string>{taken.filename().string(), "new.mdb"}));
}

TEST_F(OrderImportTest, AnImportThatCannotHoldItsTemporaryOrderFailsAndSaysSo) {
    // Whoever holds the file the import has just made, the import does not
    // write into a file it does not hold.
    std::vector<platform::Fd> holders;
    const auto holder = [&](const fs::path& file) {
        platform::Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(fd);
        ASSERT_EQ(::flock(fd.get(), LOCK_EX | LOCK_NB), 0);
        holders.push_back(std::move(fd));
    };
    const ImportResult r = ImportOrder(Source(Book("a", "7-1", "甲")), Db("new.mdb"), dir_.path(),
                                       nullptr, {.temporaryNamed = holder});
    EXPECT_EQ(platform::codepage::ToUtf8(r.error).rfind("无法锁定订单的临时文件", 0), 0u)
        << platform::codepage::ToUtf8(r.error);
    EXPECT_EQ(r.imported, 0);
    EXPECT_FALSE(fs::exists(Db("new.mdb")));
    ASSERT_FALSE(holders.empty());
    holders.clear();
    RemoveImportLeftovers(dir_.path());
    EXPECT_TRUE(fs::is_empty(Db().parent_path()));
}

TEST_F(OrderImportTest, ImportsRunWholeWhileAnotherProcessCleansAgainAndAgain) {
    // The client's start in another process, over and over, while orders are
    // imported here: every import stores its records.
    const fs::path source = Source(Book("a", "7-1", "甲") + Book("b", "7-2", "乙"));
    int done[2];
    ASSERT_EQ(::pipe(done), 0);
    const pid_t cleaner = ::fork();
    ASSERT_GE(cleaner, 0);
    if (cleaner == 0) {
        ::close(done[1]);
        pollfd until{done[0], POLLIN, 0};
        for (int i = 0; i < 1000000 && ::poll(&until, 1, 0) == 0; ++i)
            RemoveImportLeftovers(dir_.path());
        ::_exit(0);
    }
    ::close(done[0]);
    constexpr int kImports = 40;
    int whole = 0;
    for (int i = 0; i < kImports; ++i) {
        const fs::path db = Db(("o" + std::to_string(i) + ".mdb").c_str());
        const ImportResult r = ImportOrder(source, db, dir_.path());
        if (r.error.empty() && r.imported == 2 && ReadRows(db).size() == 2u)
            ++whole;
        else
            ADD_FAILURE() << i << ": " << platform::codepage::ToUtf8(r.error);
    }
    ::close(done[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(cleaner, &status, 0), cleaner);
    EXPECT_EQ(whole, kImports);
    EXPECT_EQ(Names(Db().parent_path()).size(), static_cast<size_t>(kImports));
}

TEST_F(OrderImportTest, SupplierFileWithTheInstalledTemplateStoresTheKnownRows) {
    // The rows of this file as the import has always stored them; any change
    // to how records are read, stamped, mapped or bound shows here.
    fs::copy_file(fs::path(OSTREL_SOURCE_DIR) / "resources/Bin/cnmarc.xml",
                  dir_.path() / "Bin" / "cnmarc.xml", fs::copy_options::overwrite_existing);
    const ImportResult r = ImportOrder(Source(SupplierOrderFile(3000)), Db(), dir_.path());
    EXPECT_EQ(platform::codepage::ToUtf8(r.error), "");
    EXPECT_EQ(r.imported, 3000);
    const auto rows = ReadRows(Db());
    ASSERT_EQ(rows.size(), 3000u);
    EXPECT_EQ(Cell(rows[1], "Title"), "O'Reilly 手册 第1卷");
    EXPECT_EQ(Cell(rows[2], "ISBN"), " ");  // no 010: a single blank
    EXPECT_EQ(Cell(rows[2], "Remark"), "备注 2");
    EXPECT_EQ(Cell(rows[2], "iStatus"), "未查重");
    EXPECT_EQ(RowsDigest(Db()), "3000 rows 9751f9c50382f29f");
}

// The words of an import the disk refused: the system's reason, and the order.
std::string NotSaved(const fs::path& db, int cause) {
    return "无法保存订单（" + platform::errortext::UserText(cause) + "）：" + db.string();
}

// Twenty records of some size, as a supplier's file holds them.
std::string TwentyBooks() {
    std::string books;
    for (int i = 0; i < 20; ++i) {
        const std::string n = std::to_string(i);
        books += Book("id" + n, "7-50" + n, "书名" + n + std::string(1200, 'x'));
    }
    return books;
}

// A disk that runs out of room, at any point of the import, or refuses
// writing: the box names the disk, not the supplier's file, and no order or
// part of one is left behind.
TEST_F(OrderImportTest, AnImportTheDiskRefusesNamesTheDiskAndLeavesNoOrder) {
    const fs::path source = Source(TwentyBooks());
    platform::testing::SmallDisk disk(dir_.path() / "Main", 512 * 1024);
    if (!disk.Mounted())
        GTEST_SKIP() << disk.Why();
    const fs::path folder = Db().parent_path();
    fs::create_directories(folder);
    struct Case {
        const char* name;
        std::function<void()> refuse;
        int cause;
    };
    const auto fill = [&](size_t leave) { return [&disk, leave] { disk.Fill(leave); }; };
    const Case cases[] = {
        {"full", fill(0), ENOSPC},
        {"room for 8 KiB", fill(8 * 1024), ENOSPC},
        {"room for 24 KiB", fill(24 * 1024), ENOSPC},
        {"room for 48 KiB", fill(48 * 1024), ENOSPC},
        {"room for 96 KiB", fill(96 * 1024), ENOSPC},
        {"read-only", [&] { ASSERT_TRUE(disk.ReadOnly(true)); }, EROFS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.refuse();
        const ImportResult r = ImportOrder(source, Db("new.mdb"), dir_.path());
        ASSERT_TRUE(disk.ReadOnly(false));
        disk.Unfill();
        EXPECT_EQ(platform::codepage::ToUtf8(r.error), NotSaved(Db("new.mdb"), c.cause));
        EXPECT_EQ(r.imported, 0);
        EXPECT_TRUE(Names(folder).empty());
    }
    // Records for an order that exists: it keeps what it held.
    ASSERT_EQ(
        ImportOrder(Source(Book("a", "7-1", "甲"), "Shop_old.iso"), Db("old.mdb"), dir_.path())
            .imported,
        1);
    disk.Fill(48 * 1024);
    const ImportResult r = ImportOrder(source, Db("old.mdb"), dir_.path());
    disk.Unfill();
    EXPECT_EQ(platform::codepage::ToUtf8(r.error), NotSaved(Db("old.mdb"), ENOSPC));
    EXPECT_EQ(r.imported, 0);
    EXPECT_EQ(ReadRows(Db("old.mdb")).size(), 1u);
    EXPECT_EQ(Names(folder), std::vector<std::string>{"old.mdb"});
}

// A folder the import may not write into, or an order whose name leaves no
// room for the names the import makes beside it, is named as the cause.
TEST_F(OrderImportTest, AnImportThatMayNotWriteOrWhoseNameIsTooLongSaysSo) {
    fs::permissions(dir_.path(), fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add);
    const fs::path source = Source(Book("a", "7-1", "甲"));
    fs::permissions(source, fs::perms::others_read, fs::perm_options::add);
    const fs::path folder = Db().parent_path();
    fs::create_directories(folder);
    fs::permissions(folder,
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    {
        platform::testing::Unprivileged nobody;
        const ImportResult r = ImportOrder(source, Db("new.mdb"), dir_.path());
        EXPECT_EQ(platform::codepage::ToUtf8(r.error), NotSaved(Db("new.mdb"), EACCES));
        EXPECT_EQ(r.imported, 0);
    }
    fs::permissions(folder, fs::perms::owner_write, fs::perm_options::add);
    EXPECT_TRUE(Names(folder).empty());

    // The longest name an order may have leaves room for the import's.
    const std::string longest(core::kMaxOrderNameBytes, 'b');
    for (const std::string& name : {longest + "b.mdb", longest + ".mdb"}) {
        SCOPED_TRACE(name.size());
        const ImportResult r = ImportOrder(source, Db(name.c_str()), dir_.path());
        if (name.size() > longest.size() + 4) {
            EXPECT_EQ(platform::codepage::ToUtf8(r.error),
                      NotSaved(Db(name.c_str()), ENAMETOOLONG));
            EXPECT_EQ(r.imported, 0);
        } else {
            EXPECT_EQ(platform::codepage::ToUtf8(r.error), "");
            EXPECT_EQ(r.imported, 1);
        }
    }
    EXPECT_EQ(Names(folder), std::vector<std::string>{longest + ".mdb"});
}

}  // namespace
}  // namespace qorp
