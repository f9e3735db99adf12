// A generator of order files made by writers rather than by damage. Each
// writer is an encoding and a way of counting lengths: GBK counted in its
// bytes, in characters or in UTF-8 bytes; UTF-8 in its bytes, in characters
// or in GBK bytes; UTF-16 in units or in the file's bytes; MARC-8 with EACC
// and extended Latin in its bytes. A file joins the files of one to three
// writers (byte-order marks and all), now and then with records whose
// numbers only the toolkit's reader, pairing fields with entries in turn,
// reads them by (a base address one too small, starts left at 0, or one
// record whose writer miscounted every field), NUL bytes before a UTF-16
// file, and one damage: bytes added to or lost from a UTF-16 record (an
// odd number, so the records after it begin on odd bytes), a record cut,
// or a record whose head was glued to the next record's tail.
//
// For every file: every record a writer wrote whole is stored exactly as
// yaz-marcdump reads it alone (written so that it can: in its own bytes,
// UTF-16 as UTF-8); no row holds two records, or a field under another tag;
// "" only for a file stored whole, and for every such file; the answer's
// counts are those of the rows; the reader's accounting covers the file
// once and its records are the rows.
//
// OSTREL_WRITER_SEEDS=first-last runs that range of seeds instead of the
// suite's; OSTREL_WRITER_DUMP=<folder> keeps every file that broke a rule.
// OSTREL_LANDED_QORP=<libQorp.so> (with the disabled test Landed) imports
// every file with that build as well and names each record it stored whole
// that this one does not.
#include <gtest/gtest.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "accounting.h"
#include "fieldsread.h"
#include "fixtures.h"
#include "lentreader.h"
#include "marc/marcfile.h"
#include "modules/order/marccollection.h"
#include "modules/order/orderimport.h"
#include "platform/codepage.h"
#include "seeded.h"

namespace qorp {
namespace {

namespace fs = std::filesystem;
namespace cp = platform::codepage;
using namespace qorp::testing;

// ---- Writers ----

enum class Encoding { kGbk, kUtf8, kUtf16, kMarc8 };
enum class Counting { kBytes, kCharacters, kUtf8Bytes, kGbkBytes, kUnits, kFileBytes };
// How a writer's numbers stand besides its lengths.
enum class Shape {
    kWhole,       // every number right
    kBaseShort,   // the base address one too small
    kStartsZero,  // every entry's start left at 0
    kOwnWay,      // every length without its field terminator, the starts and record length so
};

struct Writer {
    const char* name;
    Encoding encoding;
    Counting counting;
    Shape shape = Shape::kWhole;
};

const Writer kEightBitWriters[] = {
    {"GBK in bytes", Encoding::kGbk, Counting::kBytes},
    {"GBK in characters", Encoding::kGbk, Counting::kCharacters},
    {"GBK in UTF-8 bytes", Encoding::kGbk, Counting::kUtf8Bytes},
    {"UTF-8 in bytes", Encoding::kUtf8, Counting::kBytes},
    {"UTF-8 in characters", Encoding::kUtf8, Counting::kCharacters},
    {"UTF-8 in GBK bytes", Encoding::kUtf8, Counting::kGbkBytes},
    {"MARC-8 in bytes", Encoding::kMarc8, Counting::kBytes},
};
const Writer kUtf16Writers[] = {
    {"UTF-16 in units", Encoding::kUtf16, Counting::kUnits},
    {"UTF-16 in bytes", Encoding::kUtf16, Counting::kFileBytes},
};

const char* Name(Shape s) {
    static const char* const kNames[] = {"whole", "base address one short", "starts at 0",
                                         "every length its own way"};
    return kNames[static_cast<int>(s)];
}

// The text a writer's character set holds: GBK none beyond the BMP (and the
// euro sign as its one byte), MARC-8 EACC ideographs, ASCII and extended
// Latin only.
bool HoldsAstral(const Writer& w) {
    return (w.encoding == Encoding::kUtf8 && w.counting != Counting::kGbkBytes) ||
           w.encoding == Encoding::kUtf16;
}
bool HoldsEuro(const Writer& w) {
    return w.encoding != Encoding::kMarc8;
}
bool HoldsLatin(const Writer& w) {
    return w.encoding == Encoding::kMarc8 || HoldsAstral(w);
}

// ---- Records ----

struct Field {
    std::string tag;
    std::string indicators;  // empty for a control field
    std::u16string content;  // subfields with their delimiters, or a control field's value
};

struct Record {
    std::string id;
    std::string type;  // label positions 5 to 11
    std::string end;   // positions 17 to 23
    std::vector<Field> fields;
};

// Words a writer's character set holds, drawn one at a time (the order in
// which a call's arguments are made is the compiler's).
std::u16string Words(Random& r, const Writer& w, size_t n) {
    static const char* const kHan[] = {"图书", "馆藏", "中国", "文学", "历史",   "研究",
                                       "北京", "出版", "社会", "科学", "计算机", "教育"};
    static const char* const kAscii[] = {"Theory", " and ", "vol. ", "ISBN ", "p. ", "2024", " "};
    static const char* const kAstral[] = {"\U00020000", "\U0001D11E", "\U0001F600", "\U00020BB7"};
    static const char* const kLatin[] = {"Café", "Müller", "Łódź", "España", "Øresund", "naïve"};
    std::u16string text;
    for (size_t i = 0; i < n; ++i) {
        switch (r.Below(8)) {
            case 0:
            case 1:
                text += cp::FromUtf8(r.Pick(kAscii));
                break;
            case 2:
                if (HoldsAstral(w)) {
                    text += cp::FromUtf8(r.Pick(kAstral));
                    break;
                }
                [[fallthrough]];
            case 3:
                if (HoldsLatin(w)) {
                    text += cp::FromUtf8(r.Pick(kLatin));
                    break;
                }
                [[fallthrough]];
            case 4:
                if (HoldsEuro(w)) {
                    text += u"定价€";
                    break;
                }
                [[fallthrough]];
            default:
                text += cp::FromUtf8(r.Pick(kHan));
                break;
        }
    }
    return text;
}

Record MakeRecord(Random& r, const Writer& w, const std::string& id) {
    const bool marc21 = w.encoding == Encoding::kMarc8 || r.OneIn(3);
    Record rec{id, marc21 ? "nam  22" : "nam0 22", marc21 ? " a 4500" : "   450 ", {}};
    const auto data = [&](const std::string& tag, const std::string& indicators) {
        rec.fields.push_back({tag, indicators,
                              u"\x1F"
                              u"a" +
                                  Marker(id, tag)});
        return &rec.fields.back().content;
    };
    rec.fields.push_back({"001", {}, Marker(id, "001")});
    *data(marc21 ? "020" : "010", "  ") += cp::FromUtf8("978" + r.Digits(10));
    *data(marc21 ? "245" : "200", "1 ") += Words(r, w, 1 + r.Below(4));
    // A MARC-8 record shows what it is by its EACC escapes.
    if (w.encoding == Encoding::kMarc8)
        rec.fields.back().content += u" 中文";
    rec.fields.back().content +=
        u"\x1F"
        u"e" +
        Words(r, w, 1 + r.Below(3));
    static const char* const kCn[] = {"210", "300", "330", "606", "701", "801"};
    static const char* const kM21[] = {"260", "500", "520", "650", "700", "856"};
    for (uint32_t i = 0, n = r.Below(6); i < n; ++i) {
        const std::string tag = marc21 ? r.Pick(kM21) : r.Pick(kCn);
        *data(tag, r.OneIn(2) ? "  " : "10") += Words(r, w, 1 + r.Below(12));
    }
    return rec;
}

// The length of `text` as counting `c` counts it (kBytes: in `e`).
size_t Length(std::u16string_view text, Encoding e, Counting c) {
    switch (c) {
        case Counting::kBytes:
            return e == Encoding::kGbk ? cp::ToGbk(text).size() : cp::ToUtf8(text).size();
        case Counting::kCharacters: {
            size_t n = text.size();
            for (size_t i = 0; i + 1 < text.size(); ++i)
                n -= text[i] >= 0xD800 && text[i] < 0xDC00 ? 1 : 0;
            return n;
        }
        case Counting::kUtf8Bytes:
            return cp::ToUtf8(text).size();
        case Counting::kGbkBytes:
            // Text that GBK lacks a character of is no GBK writer's.
            return cp::FromGbk(cp::ToGbk(text)) == text ? cp::ToGbk(text).size() : 0;
        case Counting::kUnits:
            return text.size();
        case Counting::kFileBytes:
            return 2 * text.size();
    }
    return 0;
}

std::string Encode(std::u16string_view text, Encoding e) {
    switch (e) {
        case Encoding::kGbk:
            return cp::ToGbk(text);
        case Encoding::kUtf16:
            return cp::EncodeUtf16Le(text, false);
        default:
            return cp::ToUtf8(text);
    }
}

std::u16string Number(size_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*zu", digits, value);
    return cp::FromUtf8(text);
}

// The record as its writer writes it.
std::string Write(const Record& rec, const Writer& w) {
    if (w.encoding == Encoding::kMarc8) {
        // Written as UTF-16 units, then encoded in MARC-8 with escapes of
        // three bytes, every number recounted in bytes (the toolkit's writer).
        return ravelt::CMarcFile::EncodeRecord(
            cp::DecodeUtf16Le(Write(rec, {"", Encoding::kUtf16, Counting::kUnits})), -2, 3);
    }
    const size_t ascii = w.counting == Counting::kFileBytes ? 2 : 1;
    std::u16string directory;
    std::u16string data;
    size_t start = 0;
    for (const Field& f : rec.fields) {
        const std::u16string body = cp::FromUtf8(f.indicators) + f.content + u'\x1E';
        size_t length = Length(body, w.encoding, w.counting);
        if (w.shape == Shape::kOwnWay)
            length -= ascii;
        directory += cp::FromUtf8(f.tag) + Number(length, 4) +
                     Number(w.shape == Shape::kStartsZero ? 0 : start, 5);
        data += body;
        start += length;
    }
    directory += u'\x1E';
    const size_t base = ascii * (24 + directory.size());
    const size_t said = w.shape == Shape::kBaseShort ? base - 1 : base;
    const std::u16string label = Number(base + start + ascii, 5) + cp::FromUtf8(rec.type) +
                                 Number(said, 5) + cp::FromUtf8(rec.end);
    return Encode(label + directory + data + u'\x1D', w.encoding);
}

// What a record's lengths, as its writer wrote them, show a reader.
struct Agreement {
    // The ways of counting they agree in (bits: its own units, UTF-16
    // units, the other character set's bytes, characters; in UTF-16: units,
    // bytes, UTF-8 bytes, GBK bytes, characters).
    unsigned countings = 0;
    int outside = 0;  // fields that hold text outside ASCII
    // Fields that tell its writer's counting apart: in UTF-16 every field
    // (its bytes are twice its units); in an 8-bit file those to which no
    // other counting gives the same length ("é" is two bytes in UTF-8 and
    // in GBK, "\U00020000" one character and one GBK byte).
    int proof = 0;
};

Agreement AgreementOf(const Record& rec, const Writer& w) {
    Agreement a;
    if (w.encoding == Encoding::kMarc8) {
        // Its ideographs are ASCII bytes in EACC runs: only its extended
        // Latin tells countings apart.
        for (const Field& f : rec.fields)
            a.outside += std::any_of(f.content.begin(), f.content.end(),
                                     [](char16_t c) { return c >= 0x80 && c < 0x2E80; });
        a.countings = 1;
        a.proof = a.outside;
        return a;
    }
    static const Counting kEightBit[] = {Counting::kBytes, Counting::kUnits, Counting::kUtf8Bytes,
                                         Counting::kCharacters};
    static const Counting kWide[] = {Counting::kUnits, Counting::kFileBytes, Counting::kUtf8Bytes,
                                     Counting::kGbkBytes, Counting::kCharacters};
    const bool wide = w.encoding == Encoding::kUtf16;
    const size_t n = wide ? std::size(kWide) : std::size(kEightBit);
    a.countings = (1u << n) - 1;
    for (const Field& f : rec.fields) {
        const std::u16string body = cp::FromUtf8(f.indicators) + f.content + u'\x1E';
        const size_t written = Length(body, w.encoding, w.counting);
        bool apart = true;
        for (size_t k = 0; k < n; ++k) {
            Counting c = wide ? kWide[k] : kEightBit[k];
            if (c == Counting::kUtf8Bytes && w.encoding == Encoding::kUtf8)
                c = Counting::kGbkBytes;  // the other character set's
            const size_t length = Length(body, w.encoding, c);
            if (length != written)
                a.countings &= ~(1u << k);
            else if (c != w.counting && !(c == Counting::kBytes && w.counting == Counting::kBytes))
                apart = false;
        }
        const bool outside =
            std::any_of(body.begin(), body.end(), [](char16_t c) { return c >= 0x80; });
        a.outside += outside ? 1 : 0;
        a.proof += wide || (apart && outside) ? 1 : 0;
    }
    return a;
}

// What yaz-marcdump reads the record from: the record written in its own
// bytes, every number right; UTF-16 as UTF-8. Its character set for yaz.
std::pair<std::string, std::string> Original(const Record& rec, const Writer& w) {
    switch (w.encoding) {
        case Encoding::kGbk:
            return {Write(rec, {"", Encoding::kGbk, Counting::kBytes}), "gbk"};
        case Encoding::kMarc8:
            return {Write(rec, {"", Encoding::kMarc8, Counting::kBytes}), "marc8"};
        default:
            return {Write(rec, {"", Encoding::kUtf8, Counting::kBytes}), "utf-8"};
    }
}

// ---- Files ----

enum class Damage { kNone, kOddAdded, kOddLost, kCut, kGlued };

const char* Name(Damage d) {
    static const char* const kNames[] = {"none", "odd bytes added", "an odd byte lost", "cut",
                                         "head glued to the next tail"};
    return kNames[static_cast<int>(d)];
}

// One record in the file.
struct Placed {
    Record record;
    Writer writer;
    std::string original;  // what yaz-marcdump reads it from
    std::string charset;   // its character set for yaz-marcdump
    int64_t from = 0;      // its bytes in the file
    int64_t to = 0;
    bool whole = true;             // its bytes stand in the file as written
    bool afterTerminator = false;  // right after the file's start or a record's terminator
    bool gluedOn = false;          // its head is another record's: its record length is false
    Agreement shows;               // what its lengths show
    bool unproven = false;         // see Unproven
};

struct File {
    uint32_t seed = 0;
    std::string bytes;
    std::vector<Placed> records;
    std::string story;
    Damage damage = Damage::kNone;
};

// A writer of records that only the toolkit's reader reads whole, in the
// encoding of `of`, its lengths in that encoding's units.
Writer ToolkitWriter(const Writer& of, Shape shape) {
    const Encoding e = of.encoding == Encoding::kMarc8 ? Encoding::kGbk : of.encoding;
    return {"", e, e == Encoding::kUtf16 ? Counting::kUnits : Counting::kBytes, shape};
}

std::string Padding(Random& r, bool utf16) {
    static const char16_t* const kPadding[] = {u"\r\n", u"\0", u"\x1A", u"\n  "};
    const std::u16string units = r.Pick(kPadding)[0] == 0 ? std::u16string(1 + r.Below(3), u'\0')
                                                          : std::u16string(r.Pick(kPadding));
    return utf16 ? cp::EncodeUtf16Le(units, false) : cp::ToUtf8(units);
}

File MakeFile(uint32_t seed) {
    Random r(seed * 2654435761u + 7u);
    File f;
    f.seed = seed;
    const bool utf16 = r.OneIn(4);
    // The writers whose files are joined, each with a block of records.
    std::vector<Writer> blocks;
    for (uint32_t i = 0, n = 1 + r.Below(3); i < n; ++i)
        blocks.push_back(utf16 ? r.Pick(kUtf16Writers) : r.Pick(kEightBitWriters));
    if (r.OneIn(3)) {
        const Shape shape = r.OneIn(2) ? Shape::kBaseShort : Shape::kStartsZero;
        blocks.insert(blocks.begin() + r.Below(static_cast<uint32_t>(blocks.size() + 1)),
                      ToolkitWriter(blocks.front(), shape));
    }
    // One record of a block whose writer miscounted every field.
    const int ownWayBlock =
        r.OneIn(4) ? static_cast<int>(r.Below(static_cast<uint32_t>(blocks.size()))) : -1;
    if (utf16 && r.OneIn(5)) {
        const size_t nuls = r.OneIn(2) ? 1900 + r.Below(2) : 1 + r.Below(3000);
        f.bytes.append(nuls, '\0');
        f.story += std::to_string(nuls) + " NULs;";
    }
    unsigned next = r.Below(9000);
    bool afterEnd = true;
    for (size_t b = 0; b < blocks.size(); ++b) {
        const Writer& w = blocks[b];
        f.story += std::string(" ") + (w.shape == Shape::kWhole ? w.name : Name(w.shape));
        if ((w.encoding == Encoding::kUtf8 || w.encoding == Encoding::kUtf16) && r.OneIn(3)) {
            f.bytes += w.encoding == Encoding::kUtf16 ? "\xFF\xFE" : "\xEF\xBB\xBF";
            f.story += " (marked)";
        }
        const uint32_t count = 1 + r.Below(4);
        const uint32_t ownWay = static_cast<int>(b) == ownWayBlock ? r.Below(count) : count;
        for (uint32_t i = 0; i < count; ++i) {
            Placed p;
            p.writer = i == ownWay ? ToolkitWriter(w, Shape::kOwnWay) : w;
            // A record whose GBK bytes happen to be UTF-8 as well is UTF-8 by
            // every proof its bytes give: no reader can tell.
            do {
                p.record = MakeRecord(r, p.writer, MakeId(next++));
            } while (p.writer.encoding == Encoding::kGbk &&
                     cp::IsValidUtf8(Write(p.record, p.writer)));
            std::tie(p.original, p.charset) = Original(p.record, p.writer);
            p.shows = AgreementOf(p.record, p.writer);
            const std::string bytes = Write(p.record, p.writer);
            p.from = static_cast<int64_t>(f.bytes.size());
            f.bytes += bytes;
            p.to = static_cast<int64_t>(f.bytes.size());
            p.afterTerminator = afterEnd;
            if (p.writer.shape != Shape::kWhole)
                f.story += std::string(" [") + Name(p.writer.shape) + "]";
            f.records.push_back(std::move(p));
            afterEnd = true;
            if (r.OneIn(4))
                f.bytes += Padding(r, utf16);
        }
    }
    return f;
}

// The file with one damage done to it.
void Spoil(File& f, Random& r) {
    const bool utf16 = f.records.front().writer.encoding == Encoding::kUtf16;
    static const Damage kEightBit[] = {Damage::kCut, Damage::kGlued};
    static const Damage kWide[] = {Damage::kOddAdded, Damage::kOddAdded, Damage::kOddLost,
                                   Damage::kCut, Damage::kGlued};
    const Damage d = utf16 ? r.Pick(kWide) : r.Pick(kEightBit);
    const size_t i = r.Below(static_cast<uint32_t>(f.records.size()));
    Placed& p = f.records[i];
    const size_t unit = utf16 ? 2 : 1;
    const size_t size = static_cast<size_t>(p.to - p.from);
    // A byte of the record's data, after its label and directory.
    const size_t data =
        f.bytes.find(utf16 ? std::string("\x1E\0", 2) : "\x1E", static_cast<size_t>(p.from)) + unit;
    const size_t at =
        data + r.Below(static_cast<uint32_t>(static_cast<size_t>(p.to) - unit - data));
    int64_t shift = 0;  // what the bytes after the damage moved by
    switch (d) {
        case Damage::kNone:
            return;
        case Damage::kOddAdded: {
            const size_t n = r.OneIn(2) ? 1 : 3;
            std::string junk;
            for (size_t k = 0; k < n; ++k)
                junk += static_cast<char>(1 + r.Below(255));
            f.bytes.insert(at, junk);
            shift = static_cast<int64_t>(n);
            break;
        }
        case Damage::kOddLost:
            f.bytes.erase(at, 1);
            shift = -1;
            break;
        case Damage::kCut: {
            // Up to a byte of its data, its last field terminator gone with
            // the rest: that record lost a field.
            const size_t cut = at - (at - static_cast<size_t>(p.from)) % unit;
            f.bytes.erase(cut, static_cast<size_t>(p.to) - cut);
            shift = static_cast<int64_t>(cut) - p.to;
            break;
        }
        case Damage::kGlued: {
            // The record cut after 10 units of its label, and the next
            // record's tail from its own 11th unit on: the next record holds
            // this one's record length, and is whole but for that.
            if (i + 1 >= f.records.size() || f.records[i + 1].from != p.to ||
                f.records[i + 1].writer.encoding != p.writer.encoding ||
                f.records[i + 1].writer.counting != p.writer.counting)
                return;
            Placed& q = f.records[i + 1];
            if (q.writer.shape == Shape::kBaseShort)
                return;  // two numbers false: damage
            if (f.bytes.compare(static_cast<size_t>(p.from), 5 * unit, f.bytes,
                                static_cast<size_t>(q.from), 5 * unit) == 0)
                return;  // the same record length: nothing is lost that a reader could see
            f.bytes.erase(static_cast<size_t>(p.from) + 10 * unit, size);
            shift = -static_cast<int64_t>(size);
            q.from = p.from;
            q.gluedOn = true;
            break;
        }
    }
    f.damage = d;
    f.story += std::string("; ") + Name(d) + " in " + p.record.id;
    p.whole = false;
    for (size_t k = i + 1; k < f.records.size(); ++k) {
        f.records[k].from += f.records[k].gluedOn && k == i + 1 ? 0 : shift;
        f.records[k].to += shift;
    }
    // The toolkit's reader begins no record after one it could not read, nor
    // after such a record.
    for (size_t k = i + 1; d != Damage::kGlued && k < f.records.size(); ++k) {
        f.records[k].afterTerminator = false;
        if (f.records[k].writer.shape == Shape::kWhole)
            break;
    }
}

// Records whose counting the file may not have shown when they are read: a
// record fewer than two of whose fields tell its counting apart, agreeing
// only in a way of counting that another writer's record of the file does
// not share, looks like a record cut and glued to another's tail inside
// such a field, whose numbers agree in another counting by chance; the
// reader may count it, unless its record length is right and the record
// after it shows that counting too. What follows such a record where the
// toolkit's reader would begin no record then is not read the toolkit's
// way.
void Unproven(File& f) {
    for (size_t i = 0; i < f.records.size(); ++i) {
        Placed& p = f.records[i];
        if (p.shows.outside == 0 || p.shows.proof >= 2 || p.writer.shape != Shape::kWhole)
            continue;
        const Placed* next = i + 1 < f.records.size() ? &f.records[i + 1] : nullptr;
        const bool shows = !p.gluedOn && next && next->whole &&
                           next->writer.shape == Shape::kWhole && next->shows.outside > 0 &&
                           (next->shows.countings & p.shows.countings) != 0;
        p.unproven =
            !shows && std::any_of(f.records.begin(), f.records.end(), [&](const Placed& q) {
                return q.shows.outside > 0 && q.writer.shape == Shape::kWhole &&
                       (q.shows.countings & p.shows.countings) == 0;
            });
        for (size_t k = i + 1;
             p.unproven && k < f.records.size() && f.records[k].writer.shape != Shape::kWhole; ++k)
            f.records[k].afterTerminator = false;
    }
}

File Generate(uint32_t seed) {
    File f = MakeFile(seed);
    Random r(seed ^ 0x51u);
    if (r.OneIn(3))
        Spoil(f, r);
    Unproven(f);
    return f;
}

// ---- What must hold ----

std::string Nfc(const std::string& utf8) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    std::string out;
    nfc->normalize(icu::UnicodeString::fromUTF8(utf8), status).toUTF8String(out);
    return out;
}

// MARC-8 marks are read after their letter and composed: compared composed.
ReadRecord Composed(ReadRecord record) {
    for (ReadField& f : record) {
        f.value = Nfc(f.value);
        for (auto& [code, v] : f.subfields)
            v = Nfc(v);
    }
    return record;
}

struct WriterTally : Tally {
    int records = 0;       // records the rules wanted stored
    int unproven = 0;      // records the rules let the reader count instead
    int unprovenLost = 0;  // and that it counted
};

// The references: yaz-marcdump reading every record alone, by character set.
std::vector<ReadRecord> References(const File& f) {
    std::vector<ReadRecord> refs(f.records.size());
    std::map<std::string, std::vector<size_t>> byCharset;
    for (size_t i = 0; i < f.records.size(); ++i)
        byCharset[f.records[i].charset].push_back(i);
    for (const auto& [charset, which] : byCharset) {
        std::string bytes;
        for (const size_t i : which)
            bytes += f.records[i].original;
        const std::vector<ReadRecord> read = Marcdump(bytes, charset);
        for (size_t k = 0; k < which.size() && k < read.size(); ++k)
            refs[which[k]] = charset == "marc8" ? Composed(read[k]) : read[k];
    }
    return refs;
}

void Check(const File& f, const fs::path& work, WriterTally& tally) {
    const fs::path source = work / ("w" + std::to_string(f.seed) + ".iso");
    WriteBytes(source, f.bytes);
    const fs::path db = work / "Main" / "已下载" / "Shop" / ("w" + std::to_string(f.seed) + ".mdb");
    Iso2709Collection reader;
    const ImportResult result = ImportOrder(source, db, work, std::make_unique<Lent>(reader));
    const auto rows = ReadRows(db);
    const std::string answer = cp::ToUtf8(result.error);
    const std::vector<ReadRecord> refs = References(f);

    std::set<std::string> broken;
    std::string seen;
    const auto fail = [&](const std::string& rule, const std::string& what) {
        broken.insert(rule);
        seen += "    " + rule + ": " + what + "\n";
    };
    std::map<std::string, size_t> index;
    for (size_t i = 0; i < f.records.size(); ++i) {
        index[f.records[i].record.id] = i;
        if (refs[i].empty())
            fail("reference", "yaz-marcdump did not read " + f.records[i].record.id);
    }
    const bool marc8 = std::any_of(f.records.begin(), f.records.end(), [](const Placed& p) {
        return p.writer.encoding == Encoding::kMarc8;
    });

    // Every row one record's, stored as it reads alone.
    std::vector<int> stored(f.records.size(), 0);
    int byFields = 0;
    int mislabelled = 0;
    size_t last = 0;
    for (const auto& row : rows) {
        const std::string text = Cell(row, "_RecordSource");
        const std::set<std::string> ids = Ids(text);
        if (ids.size() != 1 || !index.contains(*ids.begin())) {
            std::string list;
            for (const std::string& id : ids)
                list += " " + id;
            fail("two records in a row", "a row holds" + (list.empty() ? " no id" : list));
            continue;
        }
        const size_t i = index[*ids.begin()];
        const Placed& p = f.records[i];
        if (i < last)
            fail("order", p.record.id + " stored out of the file's order");
        last = i;
        ++stored[i];
        const ReadRecord fields = marc8 ? Composed(StoredFields(text)) : StoredFields(text);
        for (const ReadField& field : fields) {
            const std::string all =
                field.value + (field.subfields.empty() ? "" : field.subfields.front().second);
            const size_t m = all.find("@");
            if (m != std::string::npos && m >= 7 && all.compare(m + 1, 3, field.tag) != 0)
                fail("field under another tag",
                     p.record.id + "'s " + all.substr(m + 1, 3) + " stored as " + field.tag);
        }
        if (fields != refs[i]) {
            std::string diff;
            for (size_t k = 0; k < std::max(fields.size(), refs[i].size()); ++k) {
                const std::string a = k < fields.size() ? fields[k].Text() : "(none)";
                const std::string b = k < refs[i].size() ? refs[i][k].Text() : "(none)";
                if (a != b) {
                    diff = ": stored " + a.substr(0, 160) + " / yaz-marcdump " + b.substr(0, 160);
                    break;
                }
            }
            fail(p.whole || p.gluedOn ? "not stored as read alone" : "a damaged record stored",
                 p.record.id + " (" +
                     (p.writer.shape == Shape::kWhole ? p.writer.name : Name(p.writer.shape)) +
                     ")" + diff);
        }
        byFields += p.writer.shape == Shape::kStartsZero || p.writer.shape == Shape::kOwnWay;
        mislabelled +=
            p.writer.shape == Shape::kBaseShort || (p.gluedOn && p.writer.shape == Shape::kWhole);
    }
    // Every record a writer wrote whole is stored once; one whose numbers
    // only the toolkit's reader reads it by, where that reader begins a
    // record.
    bool all = true;
    bool unprovenLost = false;
    for (size_t i = 0; i < f.records.size(); ++i) {
        const Placed& p = f.records[i];
        unprovenLost = unprovenLost || (p.unproven && stored[i] == 0);
        const bool wanted =
            !p.unproven &&
            (p.gluedOn || (p.whole && (p.writer.shape == Shape::kWhole || p.afterTerminator)));
        if (stored[i] > 1)
            fail("ghost row", p.record.id + " stored " + std::to_string(stored[i]) + " times");
        tally.records += wanted ? 1 : 0;
        tally.unproven += p.unproven ? 1 : 0;
        tally.unprovenLost += p.unproven && stored[i] == 0 ? 1 : 0;
        if (wanted && stored[i] == 0)
            fail("whole record lost",
                 p.record.id + " (" +
                     (p.writer.shape == Shape::kWhole ? p.writer.name : Name(p.writer.shape)) +
                     ")");
        all = all && stored[i] == 1 && p.whole && p.writer.shape == Shape::kWhole;
    }
    // "" for a file stored whole, and only for one.
    const bool whole = all && f.damage == Damage::kNone;
    if (answer.empty() != whole)
        fail("answer", "\"" + answer + "\" for a file " + (whole ? "" : "not ") + "stored whole");
    if (result.imported != static_cast<int>(rows.size()) || result.failed + result.skipped != 0 ||
        result.byFields != byFields || result.mislabelled != mislabelled ||
        (f.damage == Damage::kNone && !unprovenLost && result.damaged != 0))
        fail("counts",
             std::to_string(result.imported) + " imported, " +
                 std::to_string(result.failed + result.skipped) + " failed, " +
                 std::to_string(result.damaged) + " damaged, " + std::to_string(result.byFields) +
                 " by fields (" + std::to_string(byFields) + " rows), " +
                 std::to_string(result.mislabelled) + " mislabelled (" +
                 std::to_string(mislabelled) + " rows), " + std::to_string(rows.size()) + " rows");
    // The accounting: every byte once, its records the rows, and each
    // record stored a stretch of its own bytes.
    std::string problems =
        AccountingProblems(reader, static_cast<int64_t>(f.bytes.size()), result.imported);
    for (size_t i = 0; i < f.records.size(); ++i) {
        const Placed& p = f.records[i];
        if (stored[i] != 1 || !(p.whole || p.gluedOn))
            continue;
        const auto& s = reader.Accounting();
        if (std::none_of(s.begin(), s.end(), [&](const Stretch& x) {
                return x.kind != Stretch::Kind::Padding && x.kind != Stretch::Kind::Damaged &&
                       x.from == p.from && x.to == p.to;
            }))
            problems += " " + p.record.id + "'s bytes " + std::to_string(p.from) + "-" +
                        std::to_string(p.to) + " are no stretch of their own;";
    }
    if (!problems.empty())
        fail("accounting", problems);

    if (tally.Count(broken)) {
        std::string places;
        for (const Placed& p : f.records)
            places += " " + p.record.id + "@" + std::to_string(p.from) + "-" +
                      std::to_string(p.to) + "(" + std::to_string(p.shows.outside) +
                      " outside ASCII, " + std::to_string(p.shows.proof) + " telling, " +
                      std::to_string(p.shows.countings) + ")";
        std::string stretches;
        for (const Stretch& x : reader.Accounting())
            stretches += " " + std::string("RBPD").substr(static_cast<size_t>(x.kind), 1) +
                         std::to_string(x.from) + "-" + std::to_string(x.to);
        tally.report += "  seed " + std::to_string(f.seed) + " (" + f.story + "), answered \"" +
                        answer + "\":\n" + seen + "    records:" + places +
                        "\n    stretches:" + stretches + "\n";
        if (const char* dump = std::getenv("OSTREL_WRITER_DUMP"))
            WriteBytes(fs::path(dump) / ("w" + std::to_string(f.seed) + ".iso"), f.bytes);
    }
    std::error_code ec;
    fs::remove(source, ec);
    fs::remove(db, ec);
}

std::string Summary(const WriterTally& t) {
    return qorp::testing::Summary(t, " (" + std::to_string(t.records) + " records wanted stored, " +
                                         std::to_string(t.unproven) +
                                         " that the file does not prove, " +
                                         std::to_string(t.unprovenLost) + " of them counted)");
}

std::vector<uint32_t> Seeds(uint32_t first, uint32_t last) {
    std::vector<uint32_t> seeds = WideSeeds("OSTREL_WRITER_SEEDS");
    if (seeds.empty()) {
        for (uint32_t s = first; s <= last; ++s)
            seeds.push_back(s);
    }
    return seeds;
}

class WriterGeneratorTest : public GeneratorTest {
protected:
    void Run(const std::vector<uint32_t>& seeds) { RunSeeds<WriterTally>(seeds, Generate, Check); }
};

TEST_F(WriterGeneratorTest, EveryRecordAWriterWroteWholeIsStoredAsItReadsAlone) {
    Run(Seeds(1, 80));
}

// Seeds beyond the suite's range whose files broke a rule on the way: the
// first record of a writer, with one field outside ASCII, was lost when the
// record after it was not looked at for that counting (83); a record read
// with a false base address made the next writer's record prove its
// counting, and its last one, with one field outside ASCII, was lost (143);
// a record whose only false number is its record length was lost where the
// file had shown no counting yet (164).
TEST_F(WriterGeneratorTest, FoundSeeds) {
    Run({83, 143, 164});
}

// For each record of the file, whether a row of `rows` holds it as
// yaz-marcdump reads it alone.
std::vector<bool> StoredAsRead(
    const File& f, const std::vector<ReadRecord>& refs,
    const std::vector<std::vector<std::pair<std::string, std::string>>>& rows) {
    std::vector<bool> whole(f.records.size(), false);
    for (const auto& row : rows) {
        const ReadRecord fields = Composed(StoredFields(Cell(row, "_RecordSource")));
        for (size_t i = 0; i < refs.size(); ++i)
            whole[i] = whole[i] || (!refs[i].empty() && fields == Composed(refs[i]));
    }
    return whole;
}

// Imports a list of files with another build's provider module, in a
// process of its own (so its libraries are its own): each line of `list`
// names a file and the order to import it into.
const char kLandedImport[] = R"(import ctypes, sys
qorp = ctypes.CDLL(sys.argv[1])
qorp.Create.argtypes = [ctypes.c_int32]
qorp.Create(0)
qorp.TypeTrans.restype = ctypes.c_char_p
qorp.TypeTrans.argtypes = [ctypes.c_char_p] * 3
for line in open(sys.argv[2], 'rb'):
    source, order = line.rstrip(b'\n').split(b'\t')
    qorp.TypeTrans(source, order, b'')
)";

// The landed build's import on the same files: every record it stored as
// yaz-marcdump reads it alone that this import does not is named.
// OSTREL_LANDED_QORP=<that build's libQorp.so>; the seeds as above.
TEST_F(WriterGeneratorTest, DISABLED_Landed) {
    const char* landed = std::getenv("OSTREL_LANDED_QORP");
    if (!landed)
        GTEST_SKIP() << "OSTREL_LANDED_QORP names no libQorp.so";
    const fs::path script = dir_.path() / "landed.py";
    WriteBytes(script, kLandedImport);
    ::setenv("OSTREL_APP_DIR", dir_.path().c_str(), 1);
    const fs::path orders = dir_.path() / "Main" / "已下载" / "Shop";
    std::string lost;
    int landedWhole = 0;
    int whole = 0;
    int files = 0;
    const std::vector<uint32_t> seeds = Seeds(1, 120);
    constexpr size_t kBatch = 200;
    for (size_t from = 0; from < seeds.size(); from += kBatch) {
        std::vector<File> batch;
        std::string list;
        for (size_t k = from; k < std::min(seeds.size(), from + kBatch); ++k) {
            batch.push_back(Generate(seeds[k]));
            const std::string name = std::to_string(seeds[k]);
            WriteBytes(dir_.path() / (name + ".iso"), batch.back().bytes);
            list += (dir_.path() / (name + ".iso")).string() + "\t" +
                    (orders / ("landed" + name + ".mdb")).string() + "\n";
        }
        WriteBytes(dir_.path() / "list", list);
        ASSERT_EQ(RunToFile({"python3", script.string(), landed, (dir_.path() / "list").string()},
                            dir_.path() / "landed.out"),
                  0);
        for (const File& f : batch) {
            const std::string name = std::to_string(f.seed);
            const fs::path source = dir_.path() / (name + ".iso");
            const fs::path mine = orders / ("mine" + name + ".mdb");
            ImportOrder(source, mine, dir_.path());
            const std::vector<ReadRecord> refs = References(f);
            const std::vector<bool> before =
                StoredAsRead(f, refs, ReadRows(orders / ("landed" + name + ".mdb")));
            const std::vector<bool> now = StoredAsRead(f, refs, ReadRows(mine));
            for (size_t i = 0; i < f.records.size(); ++i) {
                landedWhole += before[i] ? 1 : 0;
                whole += now[i] ? 1 : 0;
                if (before[i] && !now[i])
                    lost +=
                        "  seed " + name + " (" + f.story + "): " + f.records[i].record.id + "\n";
            }
            ++files;
            std::error_code ec;
            fs::remove(source, ec);
            fs::remove(mine, ec);
            fs::remove(orders / ("landed" + name + ".mdb"), ec);
        }
    }
    std::printf("%d files: the landed import stored %d records as they read alone, this one %d\n",
                files, landedWhole, whole);
    EXPECT_EQ(lost, "") << "records the landed import stored whole and this one does not:\n";
}

}  // namespace
}  // namespace qorp
