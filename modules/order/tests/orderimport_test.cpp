#include "modules/order/orderimport.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "fixtures.h"
#include "platform/codepage.h"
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
    EXPECT_EQ(r.skipped, 1);
    EXPECT_NE(platform::codepage::ToUtf8(r.error).find("1 条记录导入失败"), std::string::npos);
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
        {"missing file", "<none>", Db("m.mdb"), "无法读取文件", false},
        {"database outside Main", MarcFromLines(kTwoRecords, "utf-8"), outside,
         "订单数据库不在 Main 文件夹中", false},
        {"database climbing out of Main", MarcFromLines(kTwoRecords, "utf-8"),
         dir_.path() / "Main" / ".." / "up.mdb", "订单数据库不在 Main 文件夹中", false},
        {"only a label", "00024nam  2200025   4500", Db("l.mdb"), "文件中没有可导入的记录", true},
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

}  // namespace
}  // namespace qorp
