// A seeded generator of damaged order files that knows what each file holds:
// realistic records in GBK, UTF-8 and UTF-16 whose every field names its
// record and its tag, notes full of ISBN lists and digit runs shaped like
// labels and directories, and damage of every kind suppliers' files show.
// What must never happen, whatever the damage: a stored record holding
// another record's bytes or a field under another field's tag, an empty or
// ghost row, a record whose numbers agree not stored as it reads alone, an
// all-well answer for a file not stored whole, counts that say more or less
// than the file holds, bytes of the file not accounted for exactly once.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "accounting.h"
#include "fixtures.h"
#include "isounits.h"
#include "lentreader.h"
#include "marc/marcfile.h"
#include "modules/order/fieldedit.h"
#include "modules/order/marccollection.h"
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
    // The kinds above are the first generator's.
    kCutInLabel,       // cut inside the label
    kEntryStart,       // one entry's start is another entry's
    kFieldEndInData,   // a data unit turned field terminator
    kRecordEndInData,  // a data unit turned record terminator
    kSplice,           // cut, and the next record's tail from the same place on
    kAll
};
constexpr uint32_t kFirstKinds = static_cast<uint32_t>(Damage::kEntryLostCounted) + 1;

const char* Name(Damage d) {
    static const char* const kNames[] = {"none",
                                         "cut",
                                         "no terminator",
                                         "glued",
                                         "record length",
                                         "base address",
                                         "entry length",
                                         "entry lost",
                                         "entry lost, recounted",
                                         "cut in label",
                                         "entry start",
                                         "field end in data",
                                         "record end in data",
                                         "splice"};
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
        bool tiles = true;
        for (size_t i = 0; i < entries; ++i) {
            const size_t length = 5 + Below(40);
            char entry[16];
            const uint32_t tag = Below(1000);
            const size_t at = OneIn(2) ? start : Below(500);
            std::snprintf(entry, sizeof entry, "%03u%04zu%05zu", tag, length, at);
            text += entry;
            tiles = tiles && at == start;
            start += length;
        }
        // By chance its numbers agree with each other, as a label's own do.
        if (tiles && std::stoul(text.substr(0, 5)) == 24 + 12 * entries + 1 + start + 1)
            ++selfConsistent_;
        return text;
    }

    // The labels made since the last call whose numbers agree with each other.
    int SelfConsistent() {
        const int n = selfConsistent_;
        selfConsistent_ = 0;
        return n;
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

    // The first generator's damage: a third of the records, kinds alike.
    Damage PickDamage() {
        if (!OneIn(3))
            return Damage::kNone;
        return static_cast<Damage>(1 + Below(kFirstKinds - 1));
    }
    // Every kind.
    Damage PickAnyDamage() {
        if (!OneIn(3))
            return Damage::kNone;
        return static_cast<Damage>(1 + Below(static_cast<uint32_t>(Damage::kAll) - 1));
    }

    // A unit inside the data of the record, after its directory.
    size_t DataUnit(const std::u16string& r) {
        const size_t data = r.find(kUnitFieldEnd) + 1;
        return data + Below(static_cast<uint32_t>(r.size() - 1 - data));
    }

    std::u16string Apply(Damage d, std::u16string r) {
        const size_t entries = (r.find(kUnitFieldEnd) - 24) / 12;
        switch (d) {
            case Damage::kNone:
            case Damage::kAll:
            case Damage::kSplice:
                break;
            case Damage::kCut:
                return r.substr(0, 1 + Below(static_cast<uint32_t>(r.size() - 1)));
            case Damage::kCutInLabel:
                return r.substr(0, 1 + Below(23));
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
            case Damage::kEntryLostCounted: {
                if (entries < 2)
                    return r.substr(0, r.size() - 1);  // nothing to lose: cut the terminator
                const size_t lost = 1 + Below(static_cast<uint32_t>(entries - 1));
                lostLast_ = lost + 1 == entries;
                return LoseEntry(r, lost, d == Damage::kEntryLostCounted);
            }
            case Damage::kEntryStart: {
                const size_t a = Below(static_cast<uint32_t>(entries));
                const size_t b = (a + 1 + Below(static_cast<uint32_t>(entries - 1))) % entries;
                r.replace(24 + 12 * a + 7, 5, r.substr(24 + 12 * b + 7, 5));
                return r;
            }
            case Damage::kFieldEndInData:
                r[DataUnit(r)] = kUnitFieldEnd;
                return r;
            case Damage::kRecordEndInData:
                r[DataUnit(r)] = kUnitRecordEnd;
                return r;
        }
        return r;
    }

    // The last Apply lost the last entry of the directory.
    bool LostLast() {
        const bool last = lostLast_;
        lostLast_ = false;
        return last;
    }

private:
    std::mt19937 random_;
    bool lostLast_ = false;
    int selfConsistent_ = 0;
};

// The record text the import stores for a record read alone: the reader's
// text, stamped as the import stamps it.
std::string StoredText(const std::u16string& record, Charset cs) {
    const std::string bytes = FileBytes(record, cs, cs == Charset::kUtf16);
    ravelt::CMarcFile file;
    static std::vector<char16_t> out(400000);  // made once: the generator reads many records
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

// Whether the record's directory, false entry or not, tiles its fields in
// the counting the file's lengths count: its own units, or those of the
// character set it was converted from.
bool DirectoryAgrees(const std::u16string& record, const UnitFields& fields, Charset counting) {
    size_t start = 0;
    for (size_t k = 0; k < fields.size(); ++k) {
        const size_t length = ToUnits(fields[k].second, counting).size() + 1;
        const std::u16string entry = record.substr(24 + 12 * k + 3, 9);
        if (std::stoul(std::string(entry.begin(), entry.begin() + 4)) != length ||
            std::stoul(std::string(entry.begin() + 4, entry.end())) != start)
            return false;
        start += length;
    }
    return true;
}

// The length of a field's units as the file's lengths count it: in its own
// units, or in those of the character set it was converted from.
size_t Counted(const std::u16string& units, Charset cs, std::optional<Charset> counted) {
    if (!counted)
        return units.size();
    const std::string bytes = FileBytes(units, cs);
    const std::u16string text = cs == Charset::kUtf16 ? units
                                : cs == Charset::kGbk ? platform::codepage::FromGbk(bytes)
                                                      : platform::codepage::FromUtf8(bytes);
    return ToUnits(platform::codepage::ToUtf8(text), *counted).size();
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

// What a file is made of, in order: records (one, or two spliced into one
// piece) and stretches that are no record; padding is not listed.
struct Piece {
    std::vector<std::string> ids;  // empty for bytes that are no record
    bool whole = false;            // its numbers agree: it must be stored
    bool readable = false;         // its label can be read
    bool unended = false;          // whole, but without its record terminator
    bool noted = false;            // whole, but its record length or base address is false
    int unlisted = 0;              // fields after its last entry
    bool telling = false;          // whole, and the fields it names hold text outside ASCII
    int labelsInNotes = 0;         // labels in its notes whose numbers agree with each other
    std::string text;              // whole: the text stored for it
    bool cut = false;              // cut short
    size_t from = 0;               // its units in the file
    size_t to = 0;
};

class FramingFuzzTest : public ::testing::Test {
protected:
    void SetUp() override { MakeProgramDir(dir_.path()); }

    // One generated file: `problems` gets every rule it breaks. `shapes`:
    // every kind of damage and the shapes between records, else the first
    // generator's files draw for draw.
    void RunSeed(uint32_t seed, Charset cs, bool shapes, std::string& problems) {
        Generator g(seed * 3 + static_cast<uint32_t>(cs) + (shapes ? 0x9E3779B9u : 0));
        // Some suppliers' files count lengths in another character set.
        std::optional<Charset> counted;
        if (g.OneIn(4))
            counted = cs == Charset::kGbk ? Charset::kUtf8 : Charset::kGbk;
        const size_t count = 2 + g.Below(14);
        bool bom = cs == Charset::kUtf16;
        std::string label = "nam0 22";
        std::u16string file;
        std::string story;
        if (shapes) {
            // UTF-16 without a byte-order mark, at times after a line end;
            // MARC 21 labels ("a": UTF-8) over GBK bytes.
            if (cs == Charset::kUtf16 && g.OneIn(2)) {
                bom = false;
                if (g.OneIn(2))
                    file += u"\r\n";
            }
            if (cs == Charset::kGbk && g.OneIn(4))
                label = "nam a22";
            story += bom ? "" : " (no mark)";
            story += label == "nam0 22" ? "" : " (MARC 21 label)";
        }
        std::vector<Piece> pieces;
        std::vector<std::string> ids;
        // Reading stands where the toolkit's reader begins a record: at the
        // start, or after a record read whole up to its terminator.
        bool afterTerminator = true;
        for (size_t i = 0; i < count; ++i) {
            char id[8];
            std::snprintf(id, sizeof id, "K%03zuQ", i);
            const UnitFields fields = g.Record(id);
            const int labelsInNotes = g.SelfConsistent();
            const std::u16string record = UnitRecord(fields, cs, label, counted);
            Damage d = shapes ? g.PickAnyDamage() : g.PickDamage();
            // A missing terminator right before a record cut in its label.
            if (shapes && !pieces.empty() && pieces.back().unended && g.OneIn(2))
                d = Damage::kCutInLabel;
            ids.push_back(id);
            Piece piece;
            piece.ids = {id};
            piece.labelsInNotes = labelsInNotes;
            std::u16string damaged = g.Apply(d, record);
            if (d == Damage::kSplice) {
                // The next record's tail from a place in both records' data
                // where their numbers part.
                char next[8];
                std::snprintf(next, sizeof next, "K%03zuQ", i + 1);
                const std::u16string other = UnitRecord(g.Record(next), cs, label, counted);
                const size_t from = std::max(record.find(kUnitFieldEnd), other.find(kUnitFieldEnd));
                const size_t to = std::min(record.size(), other.size()) - 1;
                const size_t at =
                    from + 1 < to ? from + 1 + g.Below(static_cast<uint32_t>(to - from - 1)) : 0;
                // Where the field the splice goes through counts as long as
                // the first record's entry says, the splice's numbers may
                // agree: it is a record by them.
                const size_t fieldStart = record.rfind(kUnitFieldEnd, at - 1) + 1;
                const size_t fieldEnd = record.find(kUnitFieldEnd, at);
                const size_t splicedEnd = other.find(kUnitFieldEnd, at);
                if (at == 0 ||
                    Counted(record.substr(fieldStart, fieldEnd + 1 - fieldStart), cs, counted) ==
                        Counted(record.substr(fieldStart, at - fieldStart) +
                                    other.substr(at, splicedEnd + 1 - at),
                                cs, counted)) {
                    d = Damage::kCut;
                    damaged = record.substr(0, std::max<size_t>(at, 1));
                } else {
                    damaged = record.substr(0, at) + other.substr(at);
                    ids.push_back(next);
                    piece.ids.push_back(next);
                    ++i;
                }
            }
            story += std::string(" ") + id + ":" + Name(d);
            const size_t directoryEnd = record.find(kUnitFieldEnd);
            // Damage that left the record all but its terminator costs it
            // nothing; nor does damage that changed nothing.
            const bool unended =
                d == Damage::kGlued || (damaged.size() + 1 == record.size() &&
                                        record.compare(0, damaged.size(), damaged) == 0);
            // The last entry lost and the numbers recounted: a record with one
            // more field than its directory names, read as its directory says.
            const bool lostLast = g.LostLast();
            piece.unlisted = lostLast && d == Damage::kEntryLostCounted ? 1 : 0;
            // A false length may be the field's length in another counting.
            // A false base address is read past where the toolkit's reader
            // begins a record (every length and start right).
            piece.noted =
                d == Damage::kRecordLength || (d == Damage::kBaseAddress && afterTerminator);
            piece.whole = damaged == record || piece.noted || unended || piece.unlisted > 0 ||
                          (d == Damage::kEntryLength &&
                           DirectoryAgrees(damaged, fields, counted.value_or(cs)));
            piece.unended = unended;
            piece.readable = damaged.size() > directoryEnd;
            for (size_t k = 0; k + piece.unlisted < fields.size(); ++k) {
                const std::string& c = fields[k].second;
                piece.telling = piece.telling ||
                                (piece.whole &&
                                 std::any_of(c.begin(), c.end(), [](char b) { return b & 0x80; }));
            }
            if (piece.whole)
                piece.text = StoredText(
                    damaged.back() == kUnitRecordEnd ? damaged : damaged + kUnitRecordEnd, cs);
            piece.from = file.size();
            file += damaged;
            piece.to = file.size();
            piece.cut = d == Damage::kCut;
            pieces.push_back(piece);
            afterTerminator = piece.whole && !piece.unended;
            if (shapes && g.OneIn(10)) {
                // What stands between records: a byte-order mark (two files
                // joined) is padding; stray bytes and labels are not.
                const uint32_t shape = g.Below(4);
                switch (shape) {
                    case 0:
                        file += cs == Charset::kUtf16 ? std::u16string(1, u'\xFEFF')
                                                      : std::u16string(u"\xEF\xBB\xBF");
                        story += " mark";
                        break;
                    case 1:
                        afterTerminator = false;
                        pieces.push_back({});
                        pieces.back().from = file.size();
                        file += Ascii("GARBAGE!xx");
                        pieces.back().to = file.size();
                        story += " garbage";
                        break;
                    default:
                        afterTerminator = false;
                        pieces.push_back({});
                        pieces.back().from = file.size();
                        file += (shape == 2 ? Ascii("00026nam0 2200025   450 ")
                                            : Ascii("7" + std::string(23, 'x'))) +
                                u"\x1E\x1D";
                        pieces.back().to = file.size();
                        story += shape == 2 ? " bare label" : " stray field";
                        break;
                }
            }
            if (g.OneIn(5))
                file += g.OneIn(2) ? u"\r\n" : std::u16string(1 + g.Below(3), u'\0');
        }
        const std::string bytes = FileBytes(file, cs, bom);
        const std::string name = "s" + std::to_string(seed) + (shapes ? "x" : "") + Name(cs);
        const fs::path source = dir_.path() / (name + ".iso");
        WriteBytes(source, bytes);
        const fs::path db = dir_.path() / "Main" / "已下载" / "Shop" / (name + ".mdb");
        Iso2709Collection reader;
        const ImportResult r = ImportOrder(source, db, dir_.path(), std::make_unique<Lent>(reader));
        const auto rows = ReadRows(db);
        // A record cut short and the stray bytes right after it may make up
        // what was cut, field terminator and record terminator where they
        // stood: then its numbers agree, and it is read with those bytes.
        const int64_t unit = cs == Charset::kUtf16 ? 2 : 1;
        const int64_t mark = bom ? 2 : 0;
        for (const Stretch& s : reader.Accounting()) {
            for (size_t i = 0; i + 1 < pieces.size(); ++i) {
                Piece& p = pieces[i];
                if (p.cut && !p.whole && pieces[i + 1].ids.empty() && pieces[i + 1].from == p.to &&
                    s.kind == Stretch::Kind::Record &&
                    s.from == mark + unit * static_cast<int64_t>(p.from) &&
                    s.to == mark + unit * static_cast<int64_t>(pieces[i + 1].to)) {
                    p.whole = true;
                    p.text = StoredText(file.substr(p.from, pieces[i + 1].to - p.from), cs);
                    pieces.erase(pieces.begin() + static_cast<long>(i) + 1);
                }
            }
        }

        std::string seen;
        const auto fail = [&](const std::string& what) { seen += "  " + what + "\n"; };
        // Where no record shows the file's counting, a damaged record whose
        // numbers agree in some counting is a record: the reader read it as
        // one, from its own first byte, and stored it as that reads alone.
        const auto AgreesSomehow = [&](const Piece& p, const std::string& text) {
            for (const Stretch& s : reader.Accounting()) {
                if (s.kind == Stretch::Kind::Record &&
                    s.from == mark + unit * static_cast<int64_t>(p.from))
                    return StoredText(
                               file.substr(p.from,
                                           static_cast<size_t>((s.to - mark) / unit) - p.from),
                               cs) == text;
            }
            return false;
        };
        // A whole record with text outside ASCII shows how the file's writer
        // counts; without one, its records may be read by their fields.
        const bool anyWhole =
            std::any_of(pieces.begin(), pieces.end(), [](const Piece& p) { return p.telling; });
        // Rows in file order, each its own record's, a whole one as it reads alone.
        size_t next = 0;
        int rowsOfDamaged = 0;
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
            while (next < pieces.size() &&
                   (pieces[next].ids.empty() || pieces[next].ids.front() != id))
                ++next;
            if (next == pieces.size()) {
                fail("a row of an unknown or out-of-order record \"" + id + "\"");
                continue;
            }
            if (pieces[next].whole && pieces[next].text != text)
                fail(id + " not stored as it reads alone");
            if (!pieces[next].whole && (anyWhole || !AgreesSomehow(pieces[next], text)))
                ++rowsOfDamaged;
            ++next;
        }
        for (const Piece& p : pieces) {
            bool stored = false;
            for (const auto& row : rows)
                stored = stored || (!p.ids.empty() && Cell(row, "sId") == p.ids.front());
            if (p.whole && !stored)
                fail("whole record " + p.ids.front() + " not stored");
        }
        // A record read by its fields alone only in a file whose writer
        // counts its own way: here, one of which no record agrees.
        if (rowsOfDamaged > r.byFields || (anyWhole && r.byFields > 0))
            fail(std::to_string(rowsOfDamaged) + " rows of damaged records, " +
                 std::to_string(r.byFields) + " read by their fields");

        // The counts: every damaged stretch counts one, and one more for each
        // record in it after the first whose label can be read.
        int damaged = 0;
        int unlisted = 0;
        int lost = 0;
        int mayCount = 0;  // labels in notes of damaged records, which are readable
        bool inDamage = false;
        for (size_t i = 0; i < pieces.size(); ++i) {
            const Piece& p = pieces[i];
            if (p.whole) {
                unlisted += p.unlisted;
                inDamage = false;
                continue;
            }
            lost += static_cast<int>(p.ids.size());
            mayCount += p.labelsInNotes;
            damaged += !inDamage || (p.readable && !p.ids.empty()) ? 1 : 0;
            inDamage = true;
        }
        if (anyWhole) {
            if (r.damaged < damaged || r.damaged > damaged + mayCount || r.unlisted != unlisted)
                fail("counts " + std::to_string(r.damaged) + " damaged, " +
                     std::to_string(r.unlisted) + " fields left out, for " +
                     std::to_string(damaged) + " and " + std::to_string(unlisted));
        } else if (r.damaged + r.byFields > lost + static_cast<int>(pieces.size())) {
            fail("counts " + std::to_string(r.damaged) + " damaged and " +
                 std::to_string(r.byFields) + " by fields, for " + std::to_string(lost) +
                 " damaged records");
        }
        if (r.failed + r.skipped != 0)
            fail(std::to_string(r.failed + r.skipped) + " failed");
        const bool storedWhole = std::all_of(pieces.begin(), pieces.end(), [](const Piece& p) {
            return p.whole && p.unlisted == 0 && !p.noted;
        });
        const int noted = static_cast<int>(std::count_if(
            pieces.begin(), pieces.end(), [](const Piece& p) { return p.whole && p.noted; }));
        if (anyWhole && r.mislabelled != noted)
            fail(std::to_string(r.mislabelled) +
                 " records with a false record length or base "
                 "address, for " +
                 std::to_string(noted));
        if (r.error.empty() != storedWhole)
            fail("answer \"" + platform::codepage::ToUtf8(r.error) + "\" for a file " +
                 (storedWhole ? "" : "not ") + "stored whole");

        // The accounting: every byte once, in order, and the counts its own.
        if (const std::string wrong = AccountingProblems(reader, static_cast<int64_t>(bytes.size()),
                                                         r.imported + r.failed);
            !wrong.empty())
            fail("accounting:" + wrong);
        if (!seen.empty() && std::getenv("FRAMING_KEEP"))
            fs::copy_file(source, fs::path(std::getenv("FRAMING_KEEP")) / source.filename(),
                          fs::copy_options::overwrite_existing);
        if (!seen.empty()) {
            seen += "  stretches:";
            for (const Stretch& s : reader.Accounting())
                seen += " " + std::string("RBPD").substr(static_cast<size_t>(s.kind), 1) +
                        std::to_string(s.from) + "-" + std::to_string(s.to) +
                        (s.kind == Stretch::Kind::Damaged ? "x" + std::to_string(s.records) : "");
            seen += "\n  rows:";
            for (const auto& row : rows)
                seen += " " + Cell(row, "sId");
            seen += "\n";
        }
        if (!seen.empty())
            problems += "seed " + std::to_string(seed) + (shapes ? " shapes " : " ") + Name(cs) +
                        (counted ? " recounted" : "") + ":" + story + "\n" + seen;
    }

    // Every seed's files in the three character sets; every rule must hold.
    void RunSeeds(const std::vector<uint32_t>& seeds, bool shapes) {
        std::string problems;
        for (const uint32_t seed : seeds) {
            for (const Charset cs : {Charset::kGbk, Charset::kUtf8, Charset::kUtf16})
                RunSeed(seed, cs, shapes, problems);
        }
        EXPECT_TRUE(problems.empty()) << problems;
    }

    TempDir dir_;
};

// Seeds beyond the range run each time whose files broke a rule before the
// faults this generator found were mended (a stored record holding another's
// field, records counted wrong); each fault has a small fixture of its own
// in framing_test.cpp.
const uint32_t kFoundSeeds[] = {155,  221,  595,  681,  713,  963,  997,  1272, 1352, 1582,
                                1600, 1751, 1875, 2026, 2416, 2577, 2847, 2997, 3553, 3563,
                                3605, 3612, 3827, 3871, 3908, 2356, 2552, 5831, 26446};

TEST_F(FramingFuzzTest, NoRecordIsMixedLostOrMiscounted) {
    std::vector<uint32_t> seeds(std::begin(kFoundSeeds), std::end(kFoundSeeds));
    for (uint32_t seed = 1; seed <= 120; ++seed)
        seeds.push_back(seed);
    RunSeeds(seeds, false);
}

// Seeds of files with every shape whose files broke a rule on the way.
const uint32_t kFoundShapeSeeds[] = {302,   565,   686,   1442,  1819,  2725, 2807,
                                     13477, 15907, 19711, 29744, 48063, 1589};

TEST_F(FramingFuzzTest, NoRecordOfAnyShapeIsMixedLostOrMiscounted) {
    std::vector<uint32_t> seeds(std::begin(kFoundShapeSeeds), std::end(kFoundShapeSeeds));
    for (uint32_t seed = 1; seed <= 60; ++seed)
        seeds.push_back(seed);
    RunSeeds(seeds, true);
}

// The generator run wide, outside the suite: FRAMING_SEEDS=first-last, and
// FRAMING_SHAPES=1 for files of every shape, e.g.
//   FRAMING_SEEDS=1-10000 FRAMING_SHAPES=1 qorp_tests --gtest_also_run_disabled_tests
//       --gtest_filter='FramingFuzzTest.DISABLED_Wide'
TEST_F(FramingFuzzTest, DISABLED_Wide) {
    const char* range = std::getenv("FRAMING_SEEDS");
    const char* shapes = std::getenv("FRAMING_SHAPES");
    uint32_t first = 1, last = 1000;
    if (range)
        std::sscanf(range, "%u-%u", &first, &last);
    std::vector<uint32_t> seeds;
    for (uint32_t seed = first; seed <= last; ++seed)
        seeds.push_back(seed);
    RunSeeds(seeds, shapes && shapes[0] == '1');
}

}  // namespace
}  // namespace qorp
