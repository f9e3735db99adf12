// A seeded generator of damaged order files that knows what each file holds:
// realistic records in GBK, UTF-8 and UTF-16 whose every field names its
// record and its tag, notes full of ISBN lists and digit runs shaped like
// labels and directories, and damage of every kind suppliers' files show.
// What must never happen, whatever the damage: a stored record holding
// another record's bytes or a field under another field's tag, a whole
// record not stored as written, an all-well answer for a file that lost a
// record, counts that do not add up to the records in the file.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "fixtures.h"
#include "isounits.h"
#include "marc/marcfile.h"
#include "modules/order/fieldedit.h"
#include "modules/order/orderimport.h"
#include "platform/codepage.h"

namespace qorp {
namespace {

namespace fs = std::filesystem;
using namespace qorp::testing;

enum class Damage {
    kNone,
    kCut,               // the rest of the record is gone
    kNoTerminator,      // the record terminator is missing
    kGlued,             // the record terminator became a field terminator
    kRecordLength,      // the label's record length is false
    kBaseAddress,       // the label's base address is false
    kEntryLength,       // one entry's field length is false
    kEntryLost,         // one entry of the directory is gone, numbers left as they were
    kEntryLostCounted,  // the same, with record length and base address recounted
    kCount
};

const char* Name(Damage d) {
    static const char* const kNames[] = {"none",         "cut",           "no terminator",
                                         "glued",        "record length", "base address",
                                         "entry length", "entry lost",    "entry lost, recounted"};
    return kNames[static_cast<int>(d)];
}

class Generator {
public:
    explicit Generator(uint32_t seed) : random_(seed) {}

    uint32_t Below(uint32_t n) { return static_cast<uint32_t>(random_() % n); }
    bool OneIn(uint32_t n) { return Below(n) == 0; }

    std::string Digits(size_t n) {
        std::string d;
        for (size_t i = 0; i < n; ++i)
            d += static_cast<char>('0' + Below(10));
        return d;
    }
    std::string Isbn() { return "978" + Digits(10); }

    // Text shaped like a record label and directory entries: a base address
    // that fits the entries, and now and then starts that follow each other.
    std::string LabelLike() {
        const size_t entries = 1 + Below(3);
        char base[8];
        std::snprintf(base, sizeof base, "%05zu", 24 + 12 * entries + 1);
        // Draws one at a time: the order in which the operands of one
        // expression are made is the compiler's.
        std::string text = Digits(5);
        text += OneIn(2) ? "nam0 22" : "cam  22";
        text += std::string(base) + "   450 ";
        size_t start = 0;
        for (size_t i = 0; i < entries; ++i) {
            const size_t length = 5 + Below(40);
            char entry[16];
            const uint32_t tag = Below(1000);
            const size_t at = OneIn(2) ? start : Below(500);
            std::snprintf(entry, sizeof entry, "%03u%04zu%05zu", tag, length, at);
            text += entry;
            start += length;
        }
        return text;
    }

    // A note as catalogues hold them.
    std::string Note() {
        static const char* const kWords[] = {"本书",  "丛书",  "第",      "册",        "附光盘",
                                             "ISBN ", "定价 ", "索书号 ", "统一书号 ", " ",
                                             "页",    "; ",    "/",       "I247.5",    "条码 "};
        std::string text;
        for (uint32_t i = 0, n = 1 + Below(8); i < n; ++i) {
            switch (Below(5)) {
                case 0:
                    text += Isbn() + " " + Isbn();
                    break;
                case 1:
                    text += Digits(1 + Below(14));
                    break;
                case 2:
                    text += LabelLike();
                    break;
                default:
                    text += kWords[Below(std::size(kWords))];
                    break;
            }
        }
        return text;
    }

    // A record whose every field names it and its tag.
    UnitFields Record(const std::string& id) {
        // One draw after the other, as the fields stand: the order in which
        // a call's arguments are made is the compiler's.
        const std::string price = Digits(2) + ".00";
        const std::string volume = OneIn(3) ? " 第" + Digits(1) + "卷" : "";
        UnitFields f = BookFields(id, price, volume);
        static const char* const kTags[] = {"205", "210", "215", "300", "330",
                                            "606", "690", "701", "801", "905"};
        for (uint32_t i = 0, n = Below(9); i < n; ++i) {
            const std::string tag = kTags[Below(std::size(kTags))];
            std::string content =
                "  \x1F"
                "a#" +
                id + "@" + tag + "# " + Note();
            if (OneIn(3))
                content +=
                    "\x1F"
                    "b" +
                    Note();
            // Field data that ends in a label and a directory.
            if (OneIn(6))
                content += " " + LabelLike();
            f.push_back({tag, content});
        }
        return f;
    }

    Damage PickDamage() {
        if (!OneIn(3))
            return Damage::kNone;
        return static_cast<Damage>(1 + Below(static_cast<uint32_t>(Damage::kCount) - 1));
    }

    std::u16string Apply(Damage d, std::u16string r) {
        const size_t entries = (r.find(kUnitFieldEnd) - 24) / 12;
        switch (d) {
            case Damage::kNone:
            case Damage::kCount:
                break;
            case Damage::kCut:
                return r.substr(0, 1 + Below(static_cast<uint32_t>(r.size() - 1)));
            case Damage::kNoTerminator:
                r.pop_back();
                break;
            case Damage::kGlued:
                r.back() = kUnitFieldEnd;
                break;
            case Damage::kRecordLength:
                return ChangeNumber(r, 0, 5, 1 + static_cast<int>(Below(60)));
            case Damage::kBaseAddress:
                return ChangeNumber(r, 12, 5, OneIn(2) ? 1 : -1 - static_cast<int>(Below(12)));
            case Damage::kEntryLength: {
                const size_t entry = Below(static_cast<uint32_t>(entries));
                return ChangeNumber(r, 24 + 12 * entry + 3, 4, 1 + static_cast<int>(Below(9)));
            }
            case Damage::kEntryLost:
            case Damage::kEntryLostCounted:
                if (entries < 2)
                    return r.substr(0, r.size() - 1);  // nothing to lose: cut the terminator
                return LoseEntry(r, 1 + Below(static_cast<uint32_t>(entries - 1)),
                                 d == Damage::kEntryLostCounted);
        }
        return r;
    }

private:
    std::mt19937 random_;
};

// The record text the import stores for a record read alone: the reader's
// text, stamped as the import stamps it.
std::string StoredText(const std::u16string& record, Charset cs) {
    const std::string bytes = FileBytes(record, cs, cs == Charset::kUtf16);
    ravelt::CMarcFile file;
    std::vector<char16_t> out(400000);
    long long position = 0;
    const long n =
        file.ReadFromIso2709(out.data(), static_cast<long>(out.size()), bytes, 0, position);
    if (n <= 0)
        return {};
    std::u16string stamped;
    SetMarcValueInto(stamped, std::u16string_view(out.data(), static_cast<size_t>(n)), u"960$v",
                     u"未查重");
    return platform::codepage::ToUtf8(stamped);
}

// The ids ("K" three digits "Q") a text holds.
std::vector<std::string> IdsIn(const std::string& text) {
    std::vector<std::string> ids;
    for (size_t at = text.find('K'); at != std::string::npos; at = text.find('K', at + 1)) {
        if (at + 5 <= text.size() && text[at + 4] == 'Q' &&
            text.substr(at + 1, 3).find_first_not_of("0123456789") == std::string::npos)
            ids.push_back(text.substr(at, 5));
    }
    return ids;
}

struct Outcome {
    std::string failures;  // empty when every rule held
};

class FramingFuzzTest : public ::testing::Test {
protected:
    void SetUp() override { MakeProgramDir(dir_.path()); }

    // One generated file: `problems` gets every rule it breaks.
    void RunSeed(uint32_t seed, Charset cs, std::string& problems) {
        Generator g(seed * 3 + static_cast<uint32_t>(cs));
        // Some suppliers' files count lengths in another character set.
        std::optional<Charset> counted;
        if (g.OneIn(4))
            counted = cs == Charset::kGbk ? Charset::kUtf8 : Charset::kGbk;
        const size_t count = 2 + g.Below(14);
        std::u16string file;
        std::vector<std::string> ids;
        std::vector<std::string> whole;  // the stored text of each undamaged record, or ""
        std::string story;
        int mayMerge = 0;
        bool unended = false;
        for (size_t i = 0; i < count; ++i) {
            char id[8];
            std::snprintf(id, sizeof id, "K%03zuQ", i);
            const std::u16string record = UnitRecord(g.Record(id), cs, "nam0 22", counted);
            const Damage d = g.PickDamage();
            ids.push_back(id);
            whole.push_back(d == Damage::kNone ? StoredText(record, cs) : "");
            story += std::string(" ") + id + ":" + Name(d);
            const std::u16string damaged = g.Apply(d, record);
            // A record cut inside its label or directory has no field
            // terminator of its own after its label; right behind a record
            // that does not end at its own terminator, nothing tells where it
            // begins, and the two are counted as one damaged record.
            const bool cutHead =
                d == Damage::kCut && damaged.find(kUnitFieldEnd) == std::u16string::npos;
            if (cutHead && unended)
                ++mayMerge;
            unended = d == Damage::kCut || d == Damage::kNoTerminator || d == Damage::kGlued;
            file += damaged;
            if (g.OneIn(5))
                file += g.OneIn(2) ? u"\r\n" : std::u16string(1 + g.Below(3), u'\0');
        }
        const std::string name = "s" + std::to_string(seed) + Name(cs);
        const fs::path source = dir_.path() / (name + ".iso");
        WriteBytes(source, FileBytes(file, cs, cs == Charset::kUtf16));
        const fs::path db = dir_.path() / "Main" / "已下载" / "Shop" / (name + ".mdb");
        const ImportResult r = ImportOrder(source, db, dir_.path());
        const auto rows = ReadRows(db);

        std::string seen;
        const auto fail = [&](const std::string& what) { seen += "  " + what + "\n"; };
        size_t next = 0;  // the undamaged records are met in file order
        for (const auto& row : rows) {
            const std::string text = Cell(row, "_RecordSource");
            const std::string id = Cell(row, "sId");
            for (const std::string& other : IdsIn(text)) {
                if (other != id)
                    fail(id + " holds " + other);
            }
            // Every field's marker names the tag it stands under.
            for (size_t at = text.find("<field name=\""); at != std::string::npos;
                 at = text.find("<field name=\"", at + 1)) {
                const std::string tag = text.substr(at + 13, 3);
                const size_t end = text.find("</field>", at);
                const std::string field = text.substr(at, end - at);
                for (size_t m = field.find('@'); m != std::string::npos;
                     m = field.find('@', m + 1)) {
                    if (m + 5 <= field.size() && field[m + 4] == '#' &&
                        field.substr(m + 1, 3) != tag)
                        fail(id + ": " + field.substr(m + 1, 3) + " stored as " + tag);
                }
            }
            while (next < ids.size() && ids[next] != id)
                ++next;
            if (next == ids.size()) {
                fail("a row of an unknown or out-of-order record " + id);
            } else if (!whole[next].empty() && whole[next] != text) {
                fail(id + " not stored as written");
            }
            if (next < ids.size())
                ++next;
        }
        for (size_t i = 0; i < ids.size(); ++i) {
            bool stored = false;
            for (const auto& row : rows)
                stored = stored || Cell(row, "sId") == ids[i];
            if (!whole[i].empty() && !stored)
                fail("whole record " + ids[i] + " not stored");
        }
        const int found = r.imported + r.damaged + r.failed + r.skipped;
        if (found > static_cast<int>(count) || found < static_cast<int>(count) - mayMerge)
            fail("counts " + std::to_string(r.imported) + " imported + " +
                 std::to_string(r.damaged) + " damaged + " + std::to_string(r.failed + r.skipped) +
                 " failed for " + std::to_string(count) + " records");
        if (r.error.empty() && rows.size() != count)
            fail("all well, with " + std::to_string(rows.size()) + " of " + std::to_string(count) +
                 " records stored");
        if (!seen.empty())
            problems += "seed " + std::to_string(seed) + " " + Name(cs) +
                        (counted ? " recounted" : "") + ":" + story + "\n" + seen;
    }

    TempDir dir_;
};

// Seeds beyond the range run each time whose files broke a rule before the
// faults this generator found were mended (a stored record holding another's
// field, records counted wrong); each fault has a small fixture of its own
// in framing_test.cpp.
const uint32_t kFoundSeeds[] = {155,  221,  595,  681,  713,  963,  997,  1272, 1352,
                                1582, 1600, 1751, 1875, 2026, 2416, 2577, 2847, 2997,
                                3553, 3563, 3605, 3612, 3827, 3871, 3908};

TEST_F(FramingFuzzTest, NoRecordIsMixedLostOrMiscounted) {
    std::string problems;
    std::vector<uint32_t> seeds(std::begin(kFoundSeeds), std::end(kFoundSeeds));
    for (uint32_t seed = 1; seed <= 120; ++seed)
        seeds.push_back(seed);
    for (const uint32_t seed : seeds) {
        for (const Charset cs : {Charset::kGbk, Charset::kUtf8, Charset::kUtf16})
            RunSeed(seed, cs, problems);
    }
    EXPECT_TRUE(problems.empty()) << problems;
}

}  // namespace
}  // namespace qorp
