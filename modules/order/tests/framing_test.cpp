// How the import frames the records of damaged files: a stored record never
// holds another record's bytes, its fields stay under their own tags, and
// every record of the file is either stored or counted.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "accounting.h"
#include "fixtures.h"
#include "isounits.h"
#include "lentreader.h"
#include "modules/order/orderimport.h"
#include "platform/codepage.h"

namespace qorp {
namespace {

namespace fs = std::filesystem;
using namespace qorp::testing;

// A record whose every field names it: 001 is the id, the ISBN and the title
// hold it, and `fields` fields in all (at least 3), the later ones notes that
// name their tag too ("@330#").
UnitFields Named(const std::string& id, size_t fields, const std::string& note = "") {
    UnitFields f = BookFields(id, "25.00");
    for (size_t k = 3; k < fields; ++k) {
        const std::string tag = std::to_string(300 + 10 * k);
        f.push_back({tag,
                     "  \x1F"
                     "a附注 " +
                         id + " @" + tag + "# " +
                         (k + 1 == fields && !note.empty() ? note : "9787506312345")});
    }
    return f;
}

// The record with a unit in the data of its fourth field turned into `unit`.
std::u16string DataUnitTurned(const UnitFields& fields, char16_t unit, Charset c) {
    std::u16string r = UnitRecord(fields, c);
    r[CutAfterFields(r, 3).size() + 5] = unit;
    return r;
}

// A file of the whole records "P-id" and "Q-id" and `units` between them.
std::string BetweenTwo(const std::u16string& units, Charset c) {
    return FileBytes(UnitRecord(Named("P-id", 3), c) + units + UnitRecord(Named("Q-id", 4), c), c);
}

// The answer for a file of which `stored` records were stored and `damaged`
// counted as damaged.
std::string Answer(size_t stored, int damaged) {
    if (damaged == 0)
        return "";
    return "导入 " + std::to_string(stored) + " 条记录，" + std::to_string(damaged) +
           " 条损坏的记录已跳过。";
}

class RecordFramingTest : public ::testing::Test {
protected:
    void SetUp() override { MakeProgramDir(dir_.path()); }

    struct Stored {
        ImportResult result;
        std::vector<std::string> ids;
    };
    // Imports the file and checks that no stored row holds a part of another
    // record: its ISBN and title are its own, and no other id of `all` is in
    // its source.
    Stored Import(const std::string& bytes, const std::vector<std::string>& all) {
        const std::string name = "f" + std::to_string(++files_);
        const fs::path source = dir_.path() / (name + ".iso");
        WriteBytes(source, bytes);
        const fs::path db = dir_.path() / "Main" / "已下载" / "Shop" / (name + ".mdb");
        Iso2709Collection reader;
        Stored s{ImportOrder(source, db, dir_.path(), std::make_unique<Lent>(reader)), {}};
        EXPECT_EQ(AccountingProblems(reader, static_cast<int64_t>(bytes.size()),
                                     s.result.imported + s.result.failed),
                  "");
        for (const auto& row : ReadRows(db)) {
            const std::string id = Cell(row, "sId");
            s.ids.push_back(id);
            EXPECT_EQ(Cell(row, "sISBN"), "7-" + id);
            EXPECT_EQ(Cell(row, "sTitle"), "书名 " + id);
            const std::string source = Cell(row, "_RecordSource");
            for (const std::string& other : all) {
                if (other != id) {
                    EXPECT_EQ(source.find(other), std::string::npos) << id << " holds " << other;
                }
            }
            // A note stands under its own tag.
            for (size_t at = source.find("<field name=\""); at != std::string::npos;
                 at = source.find("<field name=\"", at + 1)) {
                const std::string tag = source.substr(at + 13, 3);
                const std::string field = source.substr(at, source.find("</field>", at) - at);
                const size_t marker = field.find(" @");
                if (marker != std::string::npos) {
                    EXPECT_EQ(field.substr(marker + 2, 3), tag) << id << ": " << field;
                }
            }
        }
        return s;
    }

    TempDir dir_;
    int files_ = 0;
};

// Files whose records the reader once stored mixed, moved to other tags, lost
// in silence, miscounted, or did not read at all; each stands for one fault.
// The whole records around the damage are stored as written, the damaged one
// is counted once, and nothing else is stored.
TEST_F(RecordFramingTest, EveryRecordIsStoredAsWrittenOrCountedOnce) {
    using Bytes = std::string (*)(Charset);
    struct Case {
        const char* name;
        std::vector<Charset> charsets;
        Bytes bytes;
        std::vector<std::string> stored;
        int damaged;
        const char* answer = nullptr;  // when it says more than what was stored and damaged
    };
    const std::vector<Charset> all = {Charset::kGbk, Charset::kUtf8, Charset::kUtf16};
    const std::vector<Case> cases = {
        // A missing terminator costs nothing of the record it ends; what
        // follows is counted on its own.
        {"no terminator, then a record cut in its label",
         all,
         [](Charset c) {
             const std::u16string a = UnitRecord(Named("A-id", 4), c);
             return BetweenTwo(
                 a.substr(0, a.size() - 1) + UnitRecord(Named("B-id", 4), c).substr(0, 15), c);
         },
         {"P-id", "A-id", "Q-id"},
         1},
        {"a terminator turned field terminator, then a record cut in its label",
         all,
         [](Charset c) {
             std::u16string a = UnitRecord(Named("A-id", 4), c);
             a.back() = kUnitFieldEnd;
             return BetweenTwo(a + UnitRecord(Named("B-id", 4), c).substr(0, 15), c);
         },
         {"P-id", "A-id", "Q-id"},
         1},
        // A cut inside the title, and the next record's tail from the same
        // offset on: one record's head with another's title and notes.
        {"a record cut in its title and another's tail from there",
         all,
         [](Charset c) {
             const std::u16string a = UnitRecord(Named("A-id", 6), c);
             UnitFields longer = Named("B-id", 6);
             longer[2].second += " 第二卷";
             const std::u16string b = UnitRecord(longer, c);
             const size_t at = a.find(ToUnits("书名", c)) + 1;
             return BetweenTwo(a.substr(0, at) + b.substr(at), c);
         },
         {"P-id", "Q-id"},
         1},
        {"a data unit turned field terminator",
         all,
         [](Charset c) {
             return BetweenTwo(DataUnitTurned(Named("R-id", 7), kUnitFieldEnd, c), c);
         },
         {"P-id", "Q-id"},
         1},
        // 330's start set to 350's: in the order of their starts 340's data
        // comes first.
        {"a false entry start",
         all,
         [](Charset c) {
             std::u16string r = UnitRecord(Named("R-id", 6), c);
             r.replace(24 + 12 * 3 + 7, 5, r.substr(24 + 12 * 5 + 7, 5));
             return BetweenTwo(r, c);
         },
         {"P-id", "Q-id"},
         1},
        // Lengths counted in another character set (iconv-made files), and a
        // note that ends in a label whose numbers agree with the record's
        // last field and terminator.
        {"a note that ends in a label, lengths of another character set",
         all,
         [](Charset c) {
             const Charset counted = c == Charset::kGbk ? Charset::kUtf8 : Charset::kGbk;
             UnitFields a = Named("A-id", 4, "转录 00045nam0 2200037   450 801000700000");
             a.push_back({"801",
                          "  \x1F"
                          "aCN"});
             return FileBytes(UnitRecord(Named("P-id", 3), c, "nam0 22", counted) +
                                  UnitRecord(a, c, "nam0 22", counted) +
                                  UnitRecord(Named("Q-id", 4), c, "nam0 22", counted),
                              c);
         },
         {"P-id", "A-id", "Q-id"},
         0},
        {"a stray digit and 23 letters, terminated",
         all,
         [](Charset c) { return BetweenTwo(Ascii("7" + std::string(23, 'x')) + u"\x1E\x1D", c); },
         {"P-id", "Q-id"},
         1},
        {"a bare label, terminated",
         all,
         [](Charset c) { return BetweenTwo(Ascii("00026nam0 2200025   450 ") + u"\x1E\x1D", c); },
         {"P-id", "Q-id"},
         1},
        // Found by the generator: what was cut and the next record's label
        // and directory are as long as the last field, and the next record's
        // fields follow where the terminator would stand.
        {"a record cut in its last field, the next one's label and directory as long as the cut",
         all,
         [](Charset c) {
             const std::u16string a = UnitRecord(Named("A-id", 5, std::string(120, 'x')), c);
             const std::u16string b = UnitRecord(Named("B-id", 4), c);
             const size_t last = CutAfterFields(a, 4).size();
             const size_t head = b.find(kUnitFieldEnd) + 1;  // label, directory, terminator
             const size_t keep = a.size() - 2 - last - (head - 1);
             return BetweenTwo(a.substr(0, last + keep) + b, c);
         },
         {"P-id", "B-id", "Q-id"},
         1},
        // The title's length with its two Chinese characters counted as
        // another character set counts them: the first record agrees in
        // that counting alone, the file's others in their own bytes.
        {"a first record whose false length is another counting's",
         all,
         [](Charset c) {
             const int by = c == Charset::kUtf8 ? -2 : 2;  // GBK in a UTF-8 file, else UTF-8
             return FileBytes(
                 ChangeNumber(UnitRecord(BookFields("R-id", "25.00"), c), 24 + 12 * 2 + 3, 4, by) +
                     UnitRecord(Named("P-id", 3), c) + UnitRecord(Named("Q-id", 4), c),
                 c);
         },
         {"P-id", "Q-id"},
         1},
        {"bytes that are no record before a record",
         all,
         [](Charset c) {
             return FileBytes(UnitRecord(Named("P-id", 3), c) + Ascii("GARBAGE!xx") +
                                  UnitRecord(Named("Q-id", 4), c) + UnitRecord(Named("R-id", 3), c),
                              c);
         },
         {"P-id", "Q-id", "R-id"},
         1},
        // Its only field outside ASCII, cut and glued to another record's
        // tail, has as many characters as the cut one had bytes: all its
        // numbers agree in characters, which this file's writer does not
        // count in, and nothing else shows that counting.
        {"a record glued to another's tail in its one field outside ASCII",
         {Charset::kUtf8},
         [](Charset c) {
             const std::u16string a = UnitRecord(Named("A-id", 3), c);
             const std::u16string glued = ToUnits(
                 "1 \x1F"
                 "a书名 B-id 第二卷",
                 c);
             return BetweenTwo(
                 a.substr(0, CutAfterFields(a, 2).size()) + glued + kUnitFieldEnd + kUnitRecordEnd,
                 c);
         },
         {"P-id", "Q-id"},
         1},
        // A label of one entry says too little without its record length.
        {"a record of one field whose record length is false",
         all,
         [](Charset c) {
             return BetweenTwo(ChangeNumber(UnitRecord({{"001", "O-id"}}, c), 0, 5, 3), c);
         },
         {"P-id", "Q-id"},
         1},
        {"a label and a directory whose fields are all empty",
         all,
         [](Charset c) {
             return BetweenTwo(
                 Ascii("00052nam0 2200049   450 001000100000200000100001") + u"\x1E\x1E\x1E\x1D",
                 c);
         },
         {"P-id", "Q-id"},
         1},
        // An empty field after the last is no field.
        {"a doubled field terminator at the end, counted by the record length",
         all,
         [](Charset c) {
             std::u16string r = UnitRecord(Named("R-id", 4), c);
             r.insert(r.size() - 1, 1, kUnitFieldEnd);
             return BetweenTwo(ChangeNumber(r, 0, 5, 1), c);
         },
         {"P-id", "R-id", "Q-id"},
         0},
        {"a doubled field terminator at the end, not counted",
         all,
         [](Charset c) {
             std::u16string r = UnitRecord(Named("R-id", 4), c);
             r.insert(r.size() - 1, 1, kUnitFieldEnd);
             return BetweenTwo(r, c);
         },
         {"P-id", "R-id", "Q-id"},
         0},
        // Digits where a label could begin are no field of the record's,
        // whatever its record length says; that length is then false.
        {"a field of digits after the last entry's, counted by the record length",
         all,
         [](Charset c) {
             std::u16string r = UnitRecord(Named("R-id", 4), c);
             r.insert(r.size() - 1, Ascii("012345678901234567890123") + kUnitFieldEnd);
             return BetweenTwo(ChangeNumber(r, 0, 5, 25), c);
         },
         {"P-id", "R-id", "Q-id"},
         1,
         "导入 3 条记录，1 条损坏的记录已跳过，1 "
         "条记录的记录长度或数据基地址与内容不符，已按记录目录读取，请核对。"},
        // Two files joined: the second one's byte-order mark is no damage.
        {"a byte-order mark between records",
         {Charset::kGbk, Charset::kUtf8},
         [](Charset c) {
             return FileBytes(UnitRecord(Named("P-id", 3), c), c) + "\xEF\xBB\xBF" +
                    FileBytes(UnitRecord(Named("Q-id", 4), c), c);
         },
         {"P-id", "Q-id"},
         0},
        {"a byte-order mark between records",
         {Charset::kUtf16},
         [](Charset c) {
             return FileBytes(UnitRecord(Named("P-id", 3), c), c, true) +
                    FileBytes(UnitRecord(Named("Q-id", 4), c), c, true);
         },
         {"P-id", "Q-id"},
         0},
        {"5,000 units without a digit",
         all,
         [](Charset c) { return BetweenTwo(std::u16string(5000, u'x'), c); },
         {"P-id", "Q-id"},
         1},
        {"300,000 units without a record terminator",
         all,
         [](Charset c) {
             std::u16string junk;
             while (junk.size() < 300000)
                 junk += u"ab1 ";
             return FileBytes(
                 UnitRecord(Named("P-id", 3), c) + junk + UnitRecord(Named("Q-id", 4), c), c);
         },
         {"P-id", "Q-id"},
         1},
        {"a last record cut by an odd number of bytes",
         {Charset::kUtf16},
         [](Charset c) {
             const std::string bytes =
                 FileBytes(UnitRecord(Named("P-id", 3), c) + UnitRecord(Named("Q-id", 4), c) +
                               UnitRecord(Named("T-id", 5), c),
                           c, true);
             return bytes.substr(0, bytes.size() - 41);
         },
         {"P-id", "Q-id"},
         1},
        {"a data unit turned record terminator",
         all,
         [](Charset c) {
             return BetweenTwo(DataUnitTurned(Named("R-id", 5), kUnitRecordEnd, c), c);
         },
         {"P-id", "Q-id"},
         1},
        // UTF-16 without a byte-order mark, known by its bytes.
        {"a line end first",
         {Charset::kUtf16},
         [](Charset c) {
             return FileBytes(
                 u"\r\n" + UnitRecord(Named("P-id", 3), c) + UnitRecord(Named("Q-id", 4), c), c);
         },
         {"P-id", "Q-id"},
         0},
        {"a damaged first label",
         {Charset::kUtf16},
         [](Charset c) {
             return FileBytes(Ascii("#####nam0 22#####   450 ") + u"\x1E\x1D" +
                                  UnitRecord(Named("P-id", 3), c) + UnitRecord(Named("Q-id", 4), c),
                              c);
         },
         {"P-id", "Q-id"},
         1},
        // MARC 21 converted to GBK keeps "a" (UTF-8) at label position 9.
        {"a label that says UTF-8 over GBK bytes",
         {Charset::kGbk},
         [](Charset c) {
             return FileBytes(UnitRecord(Named("P-id", 3), c, "nam a22") +
                                  UnitRecord(Named("Q-id", 4), c, "nam a22"),
                              c);
         },
         {"P-id", "Q-id"},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const Charset cs : c.charsets) {
            SCOPED_TRACE(Name(cs));
            const Stored s = Import(c.bytes(cs), {"P-id", "A-id", "B-id", "R-id", "Q-id", "T-id"});
            EXPECT_EQ(s.ids, c.stored);
            EXPECT_EQ(s.result.damaged, c.damaged);
            EXPECT_EQ(platform::codepage::ToUtf8(s.result.error),
                      c.answer ? c.answer : Answer(c.stored.size(), c.damaged));
        }
    }
}

// A record as a writer that counts its own way writes it: its lengths leave
// out the field terminators, its starts and record length follow them.
std::u16string OwnWay(const UnitFields& fields, Charset c) {
    std::u16string r = UnitRecord(fields, c);
    const size_t entries = (r.find(kUnitFieldEnd) - 24) / 12;
    for (size_t k = 0; k < entries; ++k) {
        r = ChangeNumber(r, 24 + 12 * k + 3, 4, -1);
        r = ChangeNumber(r, 24 + 12 * k + 7, 5, -static_cast<int>(k));
    }
    return ChangeNumber(r, 0, 5, -static_cast<int>(entries));
}

// In a file whose records agree in no counting, the writer counts its own
// way: its records are read by their fields in turn, and the answer says how
// many, so that the librarian checks them.
TEST_F(RecordFramingTest, RecordsOfAWriterThatCountsItsOwnWayAreReadByTheirFieldsAndNamed) {
    for (const Charset cs : {Charset::kGbk, Charset::kUtf8, Charset::kUtf16}) {
        SCOPED_TRACE(Name(cs));
        const std::vector<std::string> ids = {"P-id", "A-id", "Q-id"};
        {
            const Stored s =
                Import(FileBytes(OwnWay(Named("P-id", 3), cs) + OwnWay(Named("A-id", 5), cs) +
                                     OwnWay(Named("Q-id", 4), cs),
                                 cs),
                       ids);
            EXPECT_EQ(s.ids, ids);
            EXPECT_EQ(s.result.byFields, 3);
            EXPECT_EQ(platform::codepage::ToUtf8(s.result.error),
                      "导入 3 条记录，3 条记录的长度数字与内容不符，已按字段顺序读取，请核对。");
        }
        {
            // A cut record among them: the damage runs on to where a record
            // agrees, and counts the next one's label; in a note, a label
            // followed by as many fields as it has entries looks the same.
            const std::u16string a = OwnWay(Named("A-id", 5), cs);
            const Stored s =
                Import(FileBytes(OwnWay(Named("P-id", 3), cs) + a.substr(0, a.size() - 20) +
                                     OwnWay(Named("Q-id", 4), cs),
                                 cs),
                       ids);
            EXPECT_EQ(s.ids, (std::vector<std::string>{"P-id"}));
            EXPECT_EQ(platform::codepage::ToUtf8(s.result.error),
                      "导入 1 条记录，2 条损坏的记录已跳过，1 "
                      "条记录的长度数字与内容不符，已按字段顺序读取，请核对。");
        }
    }
}

// The record with its base address one too small.
std::u16string BaseShort(const std::u16string& record) {
    return ChangeNumber(record, 12, 5, -1);
}

// The record with every entry's start left at 0.
std::u16string StartsAtZero(std::u16string record) {
    for (size_t e = 24; record[e] != kUnitFieldEnd; e += 12)
        record.replace(e + 7, 5, u"00000");
    return record;
}

// Records the toolkit's reader reads, where their numbers do not prove a
// splice, among records that agree as well: by their directory when only the
// base address is false, by their fields in turn when the writer left every
// start at 0 or counted its own way; and named in the answer. A record whose
// record length is all that is left of a record lost before it is read by
// its directory, and named too. Where the toolkit's reader begins no record
// (behind one it cannot read) they are counted with the damage; a record in
// which some lengths agree and others do not is what a splice looks like.
TEST_F(RecordFramingTest, RecordsTheToolkitsReaderReadsAreReadWhereTheirNumbersProveNoSplice) {
    struct Case {
        const char* name;
        std::u16string (*units)(Charset);
        std::vector<std::string> stored;
        const char* answer;
    };
    const std::vector<Case> cases = {
        {"a base address one too small, every length and start right",
         [](Charset c) {
             return BaseShort(UnitRecord(Named("P-id", 3), c)) +
                    BaseShort(UnitRecord(Named("A-id", 5), c)) +
                    BaseShort(UnitRecord(Named("Q-id", 4), c));
         },
         {"P-id", "A-id", "Q-id"},
         "导入 3 条记录，3 条记录的记录长度或数据基地址与内容不符，已按记录目录读取，请核对。"},
        {"every start left at 0, every length right",
         [](Charset c) {
             return UnitRecord(Named("P-id", 3), c) +
                    StartsAtZero(UnitRecord(Named("A-id", 5), c)) + UnitRecord(Named("Q-id", 4), c);
         },
         {"P-id", "A-id", "Q-id"},
         "导入 3 条记录，1 条记录的长度数字与内容不符，已按字段顺序读取，请核对。"},
        {"one record whose writer counted its own way",
         [](Charset c) {
             return UnitRecord(Named("P-id", 3), c) + OwnWay(Named("A-id", 5), c) +
                    UnitRecord(Named("Q-id", 4), c);
         },
         {"P-id", "A-id", "Q-id"},
         "导入 3 条记录，1 条记录的长度数字与内容不符，已按字段顺序读取，请核对。"},
        {"a record cut after ten units of its label, the next one's tail glued to it",
         [](Charset c) {
             return UnitRecord(Named("P-id", 3), c) +
                    UnitRecord(Named("A-id", 4), c).substr(0, 10) +
                    UnitRecord(Named("B-id", 6), c).substr(10) + UnitRecord(Named("Q-id", 4), c);
         },
         {"P-id", "B-id", "Q-id"},
         "导入 3 条记录，1 条记录的记录长度或数据基地址与内容不符，已按记录目录读取，请核对。"},
        {"every length right but one",
         [](Charset c) {
             return UnitRecord(Named("P-id", 3), c) +
                    ChangeNumber(UnitRecord(Named("A-id", 5), c), 24 + 12 * 2 + 3, 4, 3) +
                    UnitRecord(Named("Q-id", 4), c);
         },
         {"P-id", "Q-id"},
         "导入 2 条记录，1 条损坏的记录已跳过。"},
        // Its second part's fields, paired with the first part's entries,
        // all have lengths of their own: so would a writer's own counting,
        // but where the other records agree that is a splice.
        {"a record glued to the next one's data early on, not one length agreeing",
         [](Charset c) {
             const std::u16string a = UnitRecord(Named("A-id", 5), c);
             const std::u16string b = UnitRecord(Named("BB-id", 5, "另一个附注"), c);
             const size_t at = a.find(kUnitFieldEnd) + 3;
             return UnitRecord(Named("P-id", 3), c) + a.substr(0, at) + b.substr(at) +
                    UnitRecord(Named("Q-id", 4), c);
         },
         {"P-id", "Q-id"},
         "导入 2 条记录，1 条损坏的记录已跳过。"},
        {"starts left at 0 behind a record cut short",
         [](Charset c) {
             const std::u16string b = UnitRecord(Named("B-id", 5), c);
             return UnitRecord(Named("P-id", 3), c) + b.substr(0, b.size() - 30) +
                    StartsAtZero(UnitRecord(Named("A-id", 5), c)) + UnitRecord(Named("Q-id", 4), c);
         },
         {"P-id", "Q-id"},
         "导入 2 条记录，1 条损坏的记录已跳过。"},
        // Its own numbers agree with each other: a label to count.
        {"a base address one too small behind a record cut short",
         [](Charset c) {
             const std::u16string b = UnitRecord(Named("B-id", 5), c);
             return UnitRecord(Named("P-id", 3), c) + b.substr(0, b.size() - 30) +
                    BaseShort(UnitRecord(Named("A-id", 5), c)) + UnitRecord(Named("Q-id", 4), c);
         },
         {"P-id", "Q-id"},
         "导入 2 条记录，2 条损坏的记录已跳过。"},
        // A's three fields, B's label and directory and B's three fields
        // are as many as A's entries, then B's record terminator: read by
        // its fields, A would hold B. B's label is readable, and so is Q's:
        // no record agrees after them.
        {"a writer's own way: cut after three fields of seven, then a record of three",
         [](Charset c) {
             return OwnWay(Named("P-id", 3), c) + CutAfterFields(OwnWay(Named("A-id", 7), c), 3) +
                    OwnWay(Named("B-id", 3), c) + OwnWay(Named("Q-id", 4), c);
         },
         {"P-id"},
         "导入 1 条记录，3 条损坏的记录已跳过，1 "
         "条记录的长度数字与内容不符，已按字段顺序读取，请核对。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const Charset cs : {Charset::kGbk, Charset::kUtf8, Charset::kUtf16}) {
            SCOPED_TRACE(Name(cs));
            const Stored s = Import(FileBytes(c.units(cs), cs), {"P-id", "A-id", "B-id", "Q-id"});
            EXPECT_EQ(s.ids, c.stored);
            EXPECT_EQ(platform::codepage::ToUtf8(s.result.error), c.answer);
        }
    }
}

// Files that join several writers' files: each record agrees in its own
// writer's counting and is read in its own character set, whatever the
// records before it were. Each record here has several fields outside
// ASCII, which prove its counting.
TEST_F(RecordFramingTest, FilesJoiningSeveralWritersAreReadRecordByRecord) {
    const auto characters = [](const std::string& t) { return Characters(t); };
    const auto units = [](const std::string& t) { return ToUnits(t, Charset::kUtf16).size(); };
    const std::string astral = "\U00020000\U0001D11E 谱";
    struct Case {
        const char* name;
        std::function<std::string()> bytes;
        std::vector<std::string> stored;
    };
    const std::vector<Case> cases = {
        {"UTF-8 counted in characters, then in bytes",
         [&] {
             return FileBytes(CountedRecord(Named("P-id", 5), Charset::kUtf8, characters) +
                                  UnitRecord(Named("Q-id", 5), Charset::kUtf8),
                              Charset::kUtf8);
         },
         {"P-id", "Q-id"}},
        {"UTF-8 counted in bytes, then in characters",
         [&] {
             return FileBytes(UnitRecord(Named("P-id", 5), Charset::kUtf8) +
                                  CountedRecord(Named("Q-id", 5), Charset::kUtf8, characters),
                              Charset::kUtf8);
         },
         {"P-id", "Q-id"}},
        // Each with one field outside ASCII: the file shows both countings
        // alike.
        {"a record of UTF-8 counted in characters, then one in bytes",
         [&] {
             return FileBytes(
                 CountedRecord(BookFields("P-id", "25.00"), Charset::kUtf8, characters) +
                     UnitRecord(BookFields("Q-id", "25.00"), Charset::kUtf8),
                 Charset::kUtf8);
         },
         {"P-id", "Q-id"}},
        {"a record of UTF-8 counted in bytes, then one in characters",
         [&] {
             return FileBytes(
                 UnitRecord(BookFields("P-id", "25.00"), Charset::kUtf8) +
                     CountedRecord(BookFields("Q-id", "25.00"), Charset::kUtf8, characters),
                 Charset::kUtf8);
         },
         {"P-id", "Q-id"}},
        {"UTF-8, then GBK, both counted in characters",
         [&] {
             return FileBytes(CountedRecord(Named("P-id", 5), Charset::kUtf8, characters),
                              Charset::kUtf8) +
                    FileBytes(CountedRecord(Named("Q-id", 5), Charset::kGbk, characters),
                              Charset::kGbk);
         },
         {"P-id", "Q-id"}},
        {"UTF-8 with its byte-order mark, then GBK",
         [&] {
             return "\xEF\xBB\xBF" +
                    FileBytes(UnitRecord(Named("P-id", 5), Charset::kUtf8), Charset::kUtf8) +
                    FileBytes(UnitRecord(Named("Q-id", 5), Charset::kGbk), Charset::kGbk);
         },
         {"P-id", "Q-id"}},
        {"characters beyond the BMP in UTF-8 counted in bytes, characters and UTF-16 units",
         [&] {
             return FileBytes(
                 UnitRecord(Named("P-id", 5, astral), Charset::kUtf8) +
                     CountedRecord(Named("Q-id", 5, astral), Charset::kUtf8, characters) +
                     CountedRecord(Named("R-id", 5, astral), Charset::kUtf8, units),
                 Charset::kUtf8);
         },
         {"P-id", "Q-id", "R-id"}},
        {"characters beyond the BMP in UTF-16 counted in units, characters and UTF-8 bytes",
         [&] {
             return FileBytes(
                 UnitRecord(Named("P-id", 5, astral), Charset::kUtf16) +
                     CountedRecord(Named("Q-id", 5, astral), Charset::kUtf16, characters) +
                     UnitRecord(Named("R-id", 5, astral), Charset::kUtf16, "nam0 22",
                                Charset::kUtf8),
                 Charset::kUtf16, true);
         },
         {"P-id", "Q-id", "R-id"}},
        {"the euro sign in UTF-8 counted in GBK bytes",
         [&] {
             return FileBytes(
                 UnitRecord(Named("P-id", 5, "定价 €25"), Charset::kUtf8, "nam0 22",
                            Charset::kGbk) +
                     UnitRecord(Named("Q-id", 5, "€"), Charset::kUtf8, "nam0 22", Charset::kGbk),
                 Charset::kUtf8);
         },
         {"P-id", "Q-id"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Stored s = Import(c.bytes(), {"P-id", "Q-id", "R-id"});
        EXPECT_EQ(s.ids, c.stored);
        EXPECT_EQ(platform::codepage::ToUtf8(s.result.error), "");
    }
}

// A record read by its fields is stored as one row, or counted as damaged,
// never both. This one's bytes alone look like UTF-16 (a field of digits and
// NULs), though the file is not: each record is read in the file's form.
TEST_F(RecordFramingTest, ARecordReadByItsFieldsIsARowOrDamagedNeverBoth) {
    std::string field = "X";
    for (int i = 0; i < 32; ++i)
        field += std::string("1\0", 2);
    // Its one entry says 50; the field is 66 bytes.
    const std::string byFields = "00104nam0 2200037   450 001005000000\x1E" + field + "\x1E\x1D";
    const std::string plain = FileBytes(
        UnitRecord(Named("P-id", 12, std::string(700, 'x')), Charset::kGbk), Charset::kGbk);
    const std::string bytes = byFields + plain;
    const fs::path source = dir_.path() / "fields.iso";
    WriteBytes(source, bytes);
    const fs::path db = dir_.path() / "Main" / "已下载" / "Shop" / "fields.mdb";
    Iso2709Collection reader;
    const ImportResult r = ImportOrder(source, db, dir_.path(), std::make_unique<Lent>(reader));
    EXPECT_EQ(AccountingProblems(reader, static_cast<int64_t>(bytes.size()), r.imported), "");
    EXPECT_EQ(r.imported, 2);
    EXPECT_EQ(r.failed + r.skipped + r.damaged, 0);
    EXPECT_EQ(platform::codepage::ToUtf8(r.error),
              "导入 2 条记录，1 条记录的长度数字与内容不符，已按字段顺序读取，请核对。");
    const auto rows = ReadRows(db);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_NE(Cell(rows[0], "_RecordSource").find(">X1"), std::string::npos);
}

// UTF-16 files as they come: a careless conversion of line ends adds a byte
// here and there, so records after it begin on odd bytes; no byte-order mark;
// NUL bytes first; lengths counted in the file's bytes.
TEST_F(RecordFramingTest, Utf16RecordsAreReadWhereverTheirUnitsBegin) {
    const auto inBytes = [](const std::string& id, size_t fields) {
        return CountedRecord(
            Named(id, fields), Charset::kUtf16,
            [](const std::string& t) { return 2 * ToUnits(t, Charset::kUtf16).size(); }, "nam0 22",
            2);
    };
    const auto bytesOf = [](const std::u16string& units) {
        return FileBytes(units, Charset::kUtf16);
    };
    const std::string pq = bytesOf(UnitRecord(Named("P-id", 3), Charset::kUtf16) +
                                   UnitRecord(Named("Q-id", 4), Charset::kUtf16));
    // A byte added in the middle of a record's data.
    const auto oneMore = [&](const std::u16string& record) {
        std::string b = bytesOf(record);
        return b.insert(b.size() / 2 + 1, "\r");
    };
    struct Case {
        const char* name;
        std::function<std::string()> bytes;
        std::vector<std::string> stored;
        const char* answer;
    };
    std::vector<std::string> sixteen;
    std::string everyFifth;
    for (int i = 0; i < 20; ++i) {
        const std::string id = "K" + std::to_string(10 + i) + "-id";
        const std::u16string record = UnitRecord(Named(id, 3 + i % 4), Charset::kUtf16);
        if (i % 5 == 4) {
            everyFifth += oneMore(record);
        } else {
            everyFifth += bytesOf(record);
            sixteen.push_back(id);
        }
    }
    const std::vector<Case> cases = {
        {"every fifth record a byte longer", [&] { return "\xFF\xFE" + everyFifth; }, sixteen,
         "导入 16 条记录，4 条损坏的记录已跳过。"},
        {"no byte-order mark, the first record a byte longer",
         [&] { return oneMore(UnitRecord(Named("A-id", 5), Charset::kUtf16)) + pq; },
         {"P-id", "Q-id"},
         "导入 2 条记录，1 条损坏的记录已跳过。"},
        {"1,900 NUL bytes first",
         [&] { return std::string(1900, '\0') + pq; },
         {"P-id", "Q-id"},
         ""},
        {"1,901 NUL bytes first",
         [&] { return std::string(1901, '\0') + pq; },
         {"P-id", "Q-id"},
         ""},
        {"lengths counted in the file's bytes",
         [&] {
             return "\xFF\xFE" +
                    bytesOf(inBytes("P-id", 3) + inBytes("A-id", 5) + inBytes("Q-id", 4));
         },
         {"P-id", "A-id", "Q-id"},
         ""},
        {"lengths counted in the file's bytes, two records cut in their first field",
         [&] {
             const std::u16string a = inBytes("A-id", 5);
             const std::u16string b = inBytes("B-id", 6);
             return bytesOf(inBytes("P-id", 3) + a.substr(0, a.find(kUnitFieldEnd) + 5) +
                            b.substr(0, b.find(kUnitFieldEnd) + 5) + inBytes("Q-id", 4));
         },
         {"P-id", "Q-id"},
         "导入 2 条记录，2 条损坏的记录已跳过。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> all = sixteen;
        all.insert(all.end(), {"P-id", "A-id", "B-id", "Q-id"});
        const Stored s = Import(c.bytes(), all);
        EXPECT_EQ(s.ids, c.stored);
        EXPECT_EQ(platform::codepage::ToUtf8(s.result.error), c.answer);
    }
}

TEST_F(RecordFramingTest, ACutRecordIsCountedAndTheRecordsAroundItAreStoredWhole) {
    struct Case {
        const char* name;
        // The damaged stretch between the whole records "P-id" and "Q-id".
        std::u16string (*damaged)(Charset);
        std::vector<std::string> stored;  // besides P-id and Q-id, in order
        int damagedCount;
    };
    const std::vector<Case> cases = {
        // A's three fields, B's label and directory and B's three fields add
        // up to A's seven entries.
        {"seven fields cut after the third, then a record of three",
         [](Charset c) {
             return CutAfterFields(UnitRecord(Named("A-id", 7), c), 3) +
                    UnitRecord(Named("B-id", 3), c);
         },
         {"B-id"},
         1},
        {"five fields cut inside the second, then a record of three",
         [](Charset c) {
             const std::u16string a = UnitRecord(Named("A-id", 5), c);
             return a.substr(0, CutAfterFields(a, 1).size() + 3) + UnitRecord(Named("B-id", 3), c);
         },
         {"B-id"},
         1},
        // A missing terminator costs A nothing; B's base address does not
        // agree with its directory, and in a file whose records agree that is
        // damage.
        {"no record terminator, then a record whose base address is wrong",
         [](Charset c) {
             const std::u16string a = UnitRecord(Named("A-id", 4), c);
             return a.substr(0, a.size() - 1) +
                    ChangeNumber(UnitRecord(Named("B-id", 4), c), 12, 5, 7);
         },
         {"A-id"},
         1},
        // B's own numbers agree with each other: a label to count.
        {"cut, then a record whose base address is one off",
         [](Charset c) {
             const std::u16string a = UnitRecord(Named("A-id", 6), c);
             return a.substr(0, a.size() - 9) +
                    ChangeNumber(UnitRecord(Named("B-id", 4), c), 12, 5, 1);
         },
         {},
         2},
        // The note's last words pass for a label whose base address fits the
        // entry after it, and a field follows them.
        {"cut after a note ending in a label and a directory",
         [](Charset c) {
             const std::u16string a =
                 UnitRecord(Named("A-id", 6, "转录 01234nam0 2200037   450 001001300000"), c);
             return a.substr(0, a.size() - 4) + UnitRecord(Named("B-id", 4), c);
         },
         {"B-id"},
         1},
        // Found by the generator of damaged files: each once mixed two
        // records, stored a note's tail as a record, or lost one in silence.
        {"cut, then a record that lost an entry, its numbers recounted",
         [](Charset c) {
             const std::u16string a = UnitRecord(Named("A-id", 6), c);
             return a.substr(0, a.size() - 30) +
                    LoseEntry(UnitRecord(Named("B-id", 5), c), 3, true);
         },
         {},
         2},
        {"cut, then a record that lost an entry, its numbers as they were",
         [](Charset c) {
             const std::u16string a = UnitRecord(Named("A-id", 6), c);
             return a.substr(0, a.size() - 30) +
                    LoseEntry(UnitRecord(Named("B-id", 5), c), 3, false);
         },
         {},
         2},
        {"cut, then a record with one false field length",
         [](Charset c) {
             const std::u16string a = UnitRecord(Named("A-id", 6), c);
             return a.substr(0, a.size() - 30) +
                    ChangeNumber(UnitRecord(Named("B-id", 5), c), 24 + 12 * 3 + 3, 4, 5);
         },
         {},
         2},
        {"a record terminator turned field terminator, then the next",
         [](Charset c) {
             std::u16string a = UnitRecord(Named("A-id", 5), c);
             a.back() = kUnitFieldEnd;
             return a + UnitRecord(Named("B-id", 4), c);
         },
         {"A-id", "B-id"},
         0},
        {"no terminator, then a record cut inside its directory, then the next",
         [](Charset c) {
             const std::u16string a = UnitRecord(Named("A-id", 5), c);
             return a.substr(0, a.size() - 1) + UnitRecord(Named("B-id", 6), c).substr(0, 50) +
                    UnitRecord(Named("C-id", 4), c);
         },
         {"A-id", "C-id"},
         1},
        // A's three fields, B's label and directory and B's three fields
        // fill A's seven entries, and B's label is not one to read on from.
        {"seven fields cut after the third, then a record of three with a false length",
         [](Charset c) {
             return CutAfterFields(UnitRecord(Named("A-id", 7), c), 3) +
                    ChangeNumber(UnitRecord(Named("B-id", 3), c), 24 + 12 * 1 + 3, 4, 5);
         },
         {},
         2},
        {"a record terminator turned field terminator, then a record cut inside its directory",
         [](Charset c) {
             std::u16string a = UnitRecord(Named("A-id", 5), c);
             a.back() = kUnitFieldEnd;
             return a + UnitRecord(Named("B-id", 6), c).substr(0, 50);
         },
         {"A-id"},
         1},
        {"cut to its first units, then a record that lost an entry",
         [](Charset c) {
             return UnitRecord(Named("A-id", 6), c).substr(0, 12) +
                    LoseEntry(UnitRecord(Named("B-id", 5), c), 2, false);
         },
         {},
         2},
        {"two records cut one after the other",
         [](Charset c) {
             const std::u16string a = UnitRecord(Named("A-id", 6), c);
             const std::u16string b = UnitRecord(Named("B-id", 5), c);
             return a.substr(0, a.size() - 20) + b.substr(0, b.size() - 30) +
                    UnitRecord(Named("C-id", 3), c);
         },
         {"C-id"},
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const Charset cs : {Charset::kGbk, Charset::kUtf8, Charset::kUtf16}) {
            SCOPED_TRACE(Name(cs));
            const std::u16string units =
                UnitRecord(Named("P-id", 3), cs) + c.damaged(cs) + UnitRecord(Named("Q-id", 5), cs);
            std::vector<std::string> expected = {"P-id"};
            expected.insert(expected.end(), c.stored.begin(), c.stored.end());
            expected.push_back("Q-id");
            const Stored s = Import(FileBytes(units, cs, cs == Charset::kUtf16),
                                    {"P-id", "A-id", "B-id", "C-id", "Q-id"});
            EXPECT_EQ(s.ids, expected);
            EXPECT_EQ(s.result.damaged, c.damagedCount);
            EXPECT_EQ(s.result.skipped + s.result.failed, 0);
            EXPECT_EQ(platform::codepage::ToUtf8(s.result.error),
                      Answer(expected.size(), c.damagedCount));
        }
    }
}

TEST_F(RecordFramingTest, ANoteThatReadsAsALabelAndDirectoryDoesNotSplitAWholeRecord) {
    // The note ends in a label whose record length is its base address, its
    // one entry's length and the terminator: numbers that agree, as a
    // record's own do. The file's lengths count another character set, so
    // the record's own numbers do not agree with its bytes.
    // Or a label of digits only whose numbers agree so, before a control
    // field's entry. Or a label whose base address fits its entry, and the
    // field after the note is as long as that entry says.
    const UnitFields holdings = {{"330",
                                  "  \x1F"
                                  "a转录 01234nam0 2200037   450 001002100000"},
                                 {"905",
                                  "  \x1F"
                                  "aCN\x1F"
                                  "dI247.5\x1F"
                                  "e1234"}};
    UnitFields noted = Named("A-id", 3);
    noted.insert(noted.end(), holdings.begin(), holdings.end());
    const std::vector<UnitFields> records = {
        Named("A-id", 6, "附注 00072cam  2200037   450 431003400000"),
        Named("A-id", 6, "附注 000490000000000370000000001001100000"),
        noted,
    };
    for (const UnitFields& a : records) {
        SCOPED_TRACE(a.back().second);
        for (const auto& [cs, counted] :
             {std::pair{Charset::kGbk, Charset::kUtf8}, std::pair{Charset::kUtf8, Charset::kGbk},
              std::pair{Charset::kUtf16, Charset::kGbk}}) {
            SCOPED_TRACE(Name(cs));
            const std::u16string units = UnitRecord(Named("P-id", 3), cs, "nam0 22", counted) +
                                         UnitRecord(a, cs, "nam0 22", counted) +
                                         UnitRecord(Named("Q-id", 4), cs, "nam0 22", counted);
            const Stored s = Import(FileBytes(units, cs, true), {"P-id", "A-id", "Q-id"});
            EXPECT_EQ(s.ids, (std::vector<std::string>{"P-id", "A-id", "Q-id"}));
            EXPECT_EQ(platform::codepage::ToUtf8(s.result.error), "");
        }
    }
}

TEST_F(RecordFramingTest, ACutTailOfAnyLengthIsCountedOnce) {
    for (const Charset cs : {Charset::kGbk, Charset::kUtf8, Charset::kUtf16}) {
        SCOPED_TRACE(Name(cs));
        const std::u16string whole =
            UnitRecord(Named("P-id", 3), cs) + UnitRecord(Named("Q-id", 4), cs);
        const std::u16string last = UnitRecord(Named("T-id", 5), cs);
        for (const size_t keep : {size_t{1}, size_t{5}, size_t{20}, size_t{23}, size_t{24},
                                  size_t{30}, size_t{70}, last.size() - 2}) {
            SCOPED_TRACE(keep);
            const Stored s =
                Import(FileBytes(whole + last.substr(0, keep), cs, true), {"P-id", "Q-id", "T-id"});
            EXPECT_EQ(s.ids, (std::vector<std::string>{"P-id", "Q-id"}));
            EXPECT_EQ(s.result.damaged, 1);
            EXPECT_EQ(platform::codepage::ToUtf8(s.result.error),
                      "导入 2 条记录，1 条损坏的记录已跳过。");
        }
        // Cut right before its terminator, the last record lost nothing.
        {
            const Stored s = Import(FileBytes(whole + last.substr(0, last.size() - 1), cs, true),
                                    {"P-id", "Q-id", "T-id"});
            EXPECT_EQ(s.ids, (std::vector<std::string>{"P-id", "Q-id", "T-id"}));
            EXPECT_EQ(platform::codepage::ToUtf8(s.result.error), "");
        }
        // A record without its terminator, then one cut inside its
        // directory at the end of the file: the first is whole.
        {
            const std::u16string a = UnitRecord(Named("A-id", 4), cs);
            const Stored s = Import(FileBytes(whole + a.substr(0, a.size() - 1) +
                                                  UnitRecord(Named("T-id", 6), cs).substr(0, 50),
                                              cs, true),
                                    {"P-id", "Q-id", "A-id", "T-id"});
            EXPECT_EQ(s.ids, (std::vector<std::string>{"P-id", "Q-id", "A-id"}));
            EXPECT_EQ(s.result.damaged, 1);
        }
        // Padding at the end is no damage, however long.
        for (const std::u16string& padding :
             {std::u16string(u"\r\n"), std::u16string(3000, u'\0'), std::u16string(u"\x1A"),
              std::u16string(u"\r\n   \r\n\x1A")}) {
            const Stored s = Import(FileBytes(whole + padding, cs, true), {"P-id", "Q-id"});
            EXPECT_EQ(s.ids, (std::vector<std::string>{"P-id", "Q-id"}));
            EXPECT_EQ(platform::codepage::ToUtf8(s.result.error), "");
        }
    }
}

// A record whose directory lost an entry has a gap in its starts: read by its
// starts it would lack a field, read in turn its fields would stand under
// other tags. It is counted, whether its record length and base address were
// recounted or not.
TEST_F(RecordFramingTest, ARecordWhoseDirectoryLostAnEntryIsCountedNotStoredWithoutAField) {
    for (const Charset cs : {Charset::kGbk, Charset::kUtf8, Charset::kUtf16}) {
        SCOPED_TRACE(Name(cs));
        // The directory lost its entry for the ISBN (010), between 001 and 200.
        const std::u16string lost = UnitRecord(Named("A-id", 5), cs);
        const std::u16string p = UnitRecord(Named("P-id", 3), cs);
        const std::u16string q = UnitRecord(Named("Q-id", 3), cs);
        for (const bool recounted : {true, false}) {
            SCOPED_TRACE(recounted);
            const Stored s = Import(FileBytes(p + LoseEntry(lost, 1, recounted) + q, cs, true),
                                    {"P-id", "A-id", "Q-id"});
            EXPECT_EQ(s.ids, (std::vector<std::string>{"P-id", "Q-id"}));
            EXPECT_EQ(s.result.damaged, 1);
            EXPECT_EQ(platform::codepage::ToUtf8(s.result.error), Answer(2, 1));
        }
    }
}

}  // namespace
}  // namespace qorp
