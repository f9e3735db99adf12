// How the import frames the records of damaged files: a stored record never
// holds another record's bytes, its fields stay under their own tags, and
// every record of the file is either stored or counted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "isounits.h"
#include "modules/order/orderimport.h"
#include "platform/codepage.h"

namespace qorp {
namespace {

namespace fs = std::filesystem;
using namespace qorp::testing;

// A record whose every field names it: 001 is the id, the ISBN and the title
// hold it, and `fields` fields in all (at least 3), the later ones notes.
UnitFields Named(const std::string& id, size_t fields, const std::string& note = "") {
    UnitFields f = BookFields(id, "25.00");
    for (size_t k = 3; k < fields; ++k) {
        f.push_back({std::to_string(300 + 10 * k),
                     "  \x1F"
                     "a附注 " +
                         id + " " + (k + 1 == fields && !note.empty() ? note : "9787506312345")});
    }
    return f;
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
        Stored s{ImportOrder(source, db, dir_.path()), {}};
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
        }
        return s;
    }

    TempDir dir_;
    int files_ = 0;
};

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
        {"no record terminator, then a record whose base address is wrong",
         [](Charset c) {
             const std::u16string a = UnitRecord(Named("A-id", 4), c);
             return a.substr(0, a.size() - 1) +
                    ChangeNumber(UnitRecord(Named("B-id", 4), c), 12, 5, 7);
         },
         {"B-id"},
         1},
        {"cut, then a record whose base address is one off",
         [](Charset c) {
             const std::u16string a = UnitRecord(Named("A-id", 6), c);
             return a.substr(0, a.size() - 9) +
                    ChangeNumber(UnitRecord(Named("B-id", 4), c), 12, 5, 1);
         },
         {"B-id"},
         1},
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
         {"B-id"},
         1},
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
         {"B-id"},
         1},
        {"no terminator, then a record cut inside its directory, then the next",
         [](Charset c) {
             const std::u16string a = UnitRecord(Named("A-id", 5), c);
             return a.substr(0, a.size() - 1) + UnitRecord(Named("B-id", 6), c).substr(0, 50) +
                    UnitRecord(Named("C-id", 4), c);
         },
         {"C-id"},
         2},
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
         {},
         2},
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
                      "导入 " + std::to_string(expected.size()) + " 条记录，" +
                          std::to_string(c.damagedCount) + " 条损坏的记录已跳过。");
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
                                  size_t{30}, size_t{70}, last.size() - 1}) {
            SCOPED_TRACE(keep);
            const Stored s =
                Import(FileBytes(whole + last.substr(0, keep), cs, true), {"P-id", "Q-id", "T-id"});
            EXPECT_EQ(s.ids, (std::vector<std::string>{"P-id", "Q-id"}));
            EXPECT_EQ(s.result.damaged, 1);
            EXPECT_EQ(platform::codepage::ToUtf8(s.result.error),
                      "导入 2 条记录，1 条损坏的记录已跳过。");
        }
        // A record without its terminator, then one cut inside its
        // directory at the end of the file: two damaged records.
        {
            const std::u16string a = UnitRecord(Named("A-id", 4), cs);
            const Stored s = Import(FileBytes(whole + a.substr(0, a.size() - 1) +
                                                  UnitRecord(Named("T-id", 6), cs).substr(0, 50),
                                              cs, true),
                                    {"P-id", "Q-id", "A-id", "T-id"});
            EXPECT_EQ(s.ids, (std::vector<std::string>{"P-id", "Q-id"}));
            EXPECT_EQ(s.result.damaged, 2);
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

TEST_F(RecordFramingTest, FieldsArePairedByTheDirectorysStartsWhereTheyAgreeWithTheData) {
    for (const Charset cs : {Charset::kGbk, Charset::kUtf8, Charset::kUtf16}) {
        SCOPED_TRACE(Name(cs));
        // The directory lost its entry for the ISBN (010), between 001 and 200.
        const std::u16string lost = UnitRecord(Named("A-id", 5), cs);
        const std::u16string p = UnitRecord(Named("P-id", 3), cs);
        const std::u16string q = UnitRecord(Named("Q-id", 3), cs);
        {
            // Its length and base address count what is left: every start
            // still points at its field, and the field 010 is no one's.
            const std::string file = FileBytes(p + LoseEntry(lost, 1, true) + q, cs, true);
            const std::string name = std::string("renumbered ") + Name(cs);
            const fs::path source = dir_.path() / (name + ".iso");
            WriteBytes(source, file);
            const fs::path db = dir_.path() / "Main" / "已下载" / "Shop" / (name + ".mdb");
            const ImportResult r = ImportOrder(source, db, dir_.path());
            EXPECT_EQ(platform::codepage::ToUtf8(r.error), "");
            const auto rows = ReadRows(db);
            ASSERT_EQ(rows.size(), 3u);
            EXPECT_EQ(Cell(rows[1], "sId"), "A-id");
            EXPECT_EQ(Cell(rows[1], "_RecordSource").find("name=\"010\""), std::string::npos);
            EXPECT_EQ(Cell(rows[1], "sTitle"), "书名 A-id");
            EXPECT_EQ(Cell(rows[2], "sId"), "Q-id");
        }
        {
            // Its numbers left as they were: nothing tells which field lost
            // its entry, so the record is not stored.
            const Stored s = Import(FileBytes(p + LoseEntry(lost, 1, false) + q, cs, true),
                                    {"P-id", "A-id", "Q-id"});
            EXPECT_EQ(s.ids, (std::vector<std::string>{"P-id", "Q-id"}));
            EXPECT_EQ(s.result.damaged, 1);
        }
    }
}

}  // namespace
}  // namespace qorp
