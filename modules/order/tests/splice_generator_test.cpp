// A second generator of damaged order files, made another way than the first:
// records are fields with indicators and subfields, in CNMARC and MARC 21,
// written in GBK, UTF-8 or UTF-16LE, or written in one character set and
// converted whole to another without recounting; the damage is done
// afterwards to the whole file's bytes, and every byte remembers the record
// and the offset it came from. Every field begins with a marker naming its
// record and its tag ("#v0042R@245#"), so a stored row shows where each of its
// fields came from. The reference for a record is yaz-marcdump reading it
// alone; the file goes through the real import into an order database.
//
// OSTREL_WIDE_SEEDS=first-last runs that range of seeds instead of the suite's;
// OSTREL_SPLICE_DUMP=<folder> keeps every file that broke a rule there, with
// the record text of its stored rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "accounting.h"
#include "fieldsread.h"
#include "fixtures.h"
#include "isounits.h"
#include "modules/order/marccollection.h"
#include "modules/order/orderimport.h"
#include "platform/codepage.h"
#include "seeded.h"

namespace qorp {
namespace {

namespace fs = std::filesystem;
namespace cp = platform::codepage;
using namespace qorp::testing;

// ---- Text in a character set ----

std::string Encode(std::u16string_view text, Charset c) {
    switch (c) {
        case Charset::kGbk:
            return cp::ToGbk(text);
        case Charset::kUtf8:
            return cp::ToUtf8(text);
        case Charset::kUtf16:
            return cp::EncodeUtf16Le(text, false);
    }
    return {};
}

std::u16string Decode(std::string_view bytes, Charset c) {
    switch (c) {
        case Charset::kGbk:
            return cp::FromGbk(bytes);
        case Charset::kUtf8:
            return cp::FromUtf8(bytes);
        case Charset::kUtf16:
            return cp::DecodeUtf16Le(bytes);
    }
    return {};
}

size_t UnitBytes(Charset c) {
    return c == Charset::kUtf16 ? 2 : 1;
}

// The unit at byte `at` of bytes in `c`.
unsigned UnitAt(std::string_view bytes, size_t at, Charset c) {
    const auto b = [&](size_t i) {
        return static_cast<unsigned>(static_cast<unsigned char>(bytes[i]));
    };
    return c == Charset::kUtf16 ? b(at) | b(at + 1) << 8 : b(at);
}

std::u16string W(std::string_view ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

// ---- Records as their writer holds them ----

struct Subfield {
    char16_t code;
    std::u16string value;
};

struct Field {
    std::string tag;
    std::string indicators;  // two characters; empty for a control field
    std::u16string value;    // a control field's
    std::vector<Subfield> subfields;

    std::u16string Content() const {
        if (indicators.empty())
            return value;
        std::u16string text = W(indicators);
        for (const Subfield& s : subfields) {
            text += u'\x1F';
            text += s.code;
            text += s.value;
        }
        return text;
    }
};

struct Record {
    std::string id;
    std::string type;               // label positions 5 to 11, lengths left out
    std::string label;              // positions 17 to 23
    std::vector<Field> fields;      // in data order
    std::vector<size_t> directory;  // the order of the entries, as indexes of `fields`
};

// The record written in `c`, every length and start counted in `c`'s units.
std::string Write(const Record& r, Charset c) {
    std::vector<std::string> bodies;
    std::vector<size_t> lengths;
    std::vector<size_t> starts;
    size_t data = 0;
    for (const Field& f : r.fields) {
        bodies.push_back(Encode(f.Content() + u'\x1E', c));
        lengths.push_back(bodies.back().size() / UnitBytes(c));
        starts.push_back(data);
        data += lengths.back();
    }
    std::string directory;
    for (const size_t i : r.directory) {
        char entry[16];
        std::snprintf(entry, sizeof entry, "%.3s%04zu%05zu", r.fields[i].tag.c_str(), lengths[i],
                      starts[i]);
        directory += entry;
    }
    directory += '\x1E';
    const size_t base = 24 + directory.size();
    char leader[40];
    std::snprintf(leader, sizeof leader, "%05zu%.7s%05zu%.7s", base + data + 1, r.type.c_str(),
                  base, r.label.c_str());
    std::string out = Encode(W(std::string(leader) + directory), c);
    for (const std::string& b : bodies)
        out += b;
    return out + Encode(u"\x1D", c);
}

// The record's length and its longest field's, as `c` counts them.
std::pair<size_t, size_t> Lengths(const Record& r, Charset c) {
    size_t total = 24 + 12 * r.fields.size() + 2;
    size_t longest = 0;
    for (const Field& f : r.fields) {
        const size_t n = Encode(f.Content() + u'\x1E', c).size() / UnitBytes(c);
        total += n;
        longest = std::max(longest, n);
    }
    return {total, longest};
}

// ---- The generator ----

class Generator {
public:
    explicit Generator(uint32_t seed) : r_(seed) {}
    Random& R() { return r_; }

    std::u16string Words(size_t n) {
        static const char* const kWords[] = {
            "图书",   "馆藏",   "第",       "卷",        "出版社", "北京",  "丛书", "数据",
            "研究",   "中国",   "文学",     "历史",      "计算机", "程序",  "设计", "导论",
            "教程",   "索引",   "参考文献", "，",        "；",     "：",    "（",   "）",
            "Theory", " and ",  "Practice", " & ",       "<i>",    "\"q\"", "'s",   " ",
            "A-Z",    "vol. ",  "p. ",      "ISBN ",     "定价",   "册",    "页",   "条码",
            "附光盘", "I247.5", "TP311",    "统一书号 ", "·",      "—",     "《",   "》"};
        std::u16string text;
        for (size_t i = 0; i < n; ++i)
            text += cp::FromUtf8(r_.Pick(kWords));
        return text;
    }

    // Every draw below stands in a statement of its own: the order in which
    // a call's arguments, or the operands of +, are made is the compiler's,
    // and a seed makes the same file with every compiler.
    std::string Isbn() {
        if (r_.OneIn(2))
            return "978" + r_.Digits(10);
        std::string isbn = "978-7-" + r_.Digits(3);
        isbn += "-" + r_.Digits(5);
        isbn += "-" + r_.Digits(1);
        return isbn;
    }

    // Digits shaped like a record label with a directory: a base address
    // that fits its entries, starts that follow each other, and a record
    // length that fits the text the entries claim.
    std::string LabelShaped() {
        const size_t entries = 1 + r_.Below(4);
        std::string directory;
        size_t start = 0;
        for (size_t i = 0; i < entries; ++i) {
            static const char* const kTags[] = {"001", "005", "010", "100", "200", "245"};
            const char* tag = r_.Pick(kTags);
            const size_t length = 4 + r_.Below(30);
            const size_t at = r_.OneIn(4) ? r_.Below(99) : start;
            char entry[16];
            std::snprintf(entry, sizeof entry, "%s%04zu%05zu", tag, length, at);
            directory += entry;
            start += length;
        }
        static const char* const kTypes[] = {"nam0 22", "nam a22", "cam  22", "nam  22"};
        static const char* const kEnds[] = {"   450 ", " a 4500", "   4500"};
        const char* type = r_.Pick(kTypes);
        const char* end = r_.Pick(kEnds);
        char label[40];
        std::snprintf(label, sizeof label, "%05zu%s%05zu%s", 24 + directory.size() + 1 + start + 1,
                      type, 24 + directory.size() + 1, end);
        std::string text = label + directory;
        // The field terminator the data cannot hold, as writers print it.
        if (r_.OneIn(2))
            text += r_.OneIn(2) ? "^" : "#";
        return text;
    }

    // Free text of about `units` characters: words, ISBN lists, digit runs,
    // and labels with directories.
    std::u16string Note(size_t units) {
        std::u16string text;
        while (text.size() < units) {
            switch (r_.Below(7)) {
                case 0:
                    for (uint32_t i = 0, n = 1 + r_.Below(6); i < n; ++i) {
                        text += W(Isbn());
                        text += r_.OneIn(2) ? u" " : u"; ";
                    }
                    break;
                case 1:
                    text += W(r_.Digits(1 + r_.Below(30)));
                    break;
                case 2:
                    text += W(LabelShaped());
                    break;
                default:
                    text += Words(1 + r_.Below(8));
                    break;
            }
        }
        return text;
    }

    // A data field whose first subfield begins with the marker.
    static Field Data(const std::string& id, const std::string& tag, std::string indicators,
                      std::u16string first) {
        return {tag, std::move(indicators), {}, {{u'a', Marker(id, tag) + first}}};
    }
    static void Add(Field& f, char16_t code, std::u16string value) {
        f.subfields.push_back({code, std::move(value)});
    }

    static Field Control(const std::string& id, const std::string& tag, std::u16string value) {
        return {tag, {}, Marker(id, tag) + value, {}};
    }

    std::string Indicators() {
        static const char* const kIndicators[] = {"  ", "  ", "0 ", "1 ", "10", " 0", " 1", "04"};
        return r_.Pick(kIndicators);
    }

    // A field of notes, in any of the note tags of the format.
    Field NoteField(const std::string& id, bool marc21, size_t units) {
        static const char* const kCn[] = {"300", "300", "304", "320", "330", "333"};
        static const char* const kM21[] = {"500", "500", "504", "505", "520", "590"};
        const std::string tag = marc21 ? r_.Pick(kM21) : r_.Pick(kCn);
        const std::string indicators = Indicators();
        Field f = Data(id, tag, indicators, Note(units));
        if (r_.OneIn(3))
            Add(f, u'b', Note(1 + units / 4));
        return f;
    }

    // A field of a few words in `first`, another subfield `code` after it.
    Field WordsField(const std::string& id, const std::string& tag, size_t words, char16_t code) {
        const std::string indicators = Indicators();
        Field f = Data(id, tag, indicators, Words(words));
        Add(f, code, Words(1));
        return f;
    }

    Record Cnmarc(const std::string& id) {
        Record rec{id, r_.OneIn(3) ? "cam0 22" : "nam0 22", "   450 ", {}, {}};
        auto& f = rec.fields;
        f.push_back(Control(id, "001", {}));
        if (r_.OneIn(2))
            f.push_back(Control(id, "005", W(r_.Digits(14) + ".0")));
        for (uint32_t i = 0, n = r_.OneIn(4) ? 2 : 1; i < n; ++i) {
            f.push_back(Data(id, "010", "  ", W(Isbn())));
            Add(f.back(), u'b', u"精装");
            Add(f.back(), u'd', W("CNY" + r_.Digits(2) + ".00"));
        }
        f.push_back(Data(id, "100", "  ", W("20240101d2024    em y0chiy50      ea")));
        f.push_back(Data(id, "101", "0 ", u"chi"));
        f.push_back(Data(id, "200", "1 ", u"书名 " + Words(1 + r_.Below(5))));
        Add(f.back(), u'e', Words(2));
        Add(f.back(), u'f', Words(1) + u" 著");
        static const char* const kTags[] = {"205", "210", "215", "225", "606",
                                            "606", "690", "701", "701", "801"};
        for (uint32_t i = 0, n = r_.Below(7); i < n; ++i) {
            const std::string tag = r_.Pick(kTags);
            f.push_back(WordsField(id, tag, 1 + r_.Below(4), u'x'));
            Add(f.back(), u'4', u"070");
        }
        for (uint32_t i = 0, n = r_.Below(3); i < n; ++i)
            f.push_back(NoteField(id, false, 10 + r_.Below(300)));
        if (r_.OneIn(5)) {
            const std::string tag = r_.OneIn(2) ? "CAT" : "9A1";
            f.push_back(Data(id, tag, "  ", Words(2)));
        }
        f.push_back(Data(id, "801", " 0", u"CN"));
        Add(f.back(), u'b', u"SUP");
        Add(f.back(), u'c', W(r_.Digits(8)));
        return rec;
    }

    Record Marc21(const std::string& id) {
        Record rec{id, "nam a22", " a 4500", {}, {}};
        auto& f = rec.fields;
        f.push_back(Control(id, "001", {}));
        f.push_back(Control(id, "003", u"OCoLC"));
        f.push_back(Control(id, "005", W(r_.Digits(14) + ".0")));
        // 008 is forty characters, the marker among them.
        f.push_back(Control(id, "008", W("240101s2024    cc a          000 0 chi d").substr(12)));
        for (uint32_t i = 0, n = 1 + r_.Below(3); i < n; ++i) {
            f.push_back(Data(id, "020", "  ", W(Isbn())));
            Add(f.back(), u'q', u"(pbk.)");
        }
        f.push_back(Data(id, "100", "1 ", Words(2) + u","));
        Add(f.back(), u'd', u"1950-");
        f.push_back(Data(id, "245", "10", Words(1 + r_.Below(6)) + u" :"));
        Add(f.back(), u'b', Words(2) + u" /");
        Add(f.back(), u'c', Words(2) + u".");
        f.push_back(Data(id, "264", " 1", u"北京 :"));
        Add(f.back(), u'b', u"出版社,");
        Add(f.back(), u'c', u"2024.");
        f.push_back(Data(id, "300", "  ", W(r_.Digits(3)) + u" p. ;"));
        Add(f.back(), u'c', u"26 cm");
        static const char* const kTags[] = {"250", "490", "650", "650", "700", "700", "856"};
        for (uint32_t i = 0, n = r_.Below(6); i < n; ++i) {
            const std::string tag = r_.Pick(kTags);
            f.push_back(WordsField(id, tag, 1 + r_.Below(3), u'x'));
        }
        for (uint32_t i = 0, n = r_.Below(3); i < n; ++i)
            f.push_back(NoteField(id, true, 10 + r_.Below(300)));
        if (r_.OneIn(5)) {
            const std::string tag = r_.OneIn(2) ? "LKR" : "CAT";
            f.push_back(Data(id, tag, "  ", Words(1)));
        }
        return rec;
    }

    // A record: CNMARC or MARC 21, now and then near the largest length
    // ISO 2709 allows, as `limit` counts it; its entries in data order or not.
    Record Make(const std::string& id, bool marc21, Charset limit) {
        Record rec = marc21 ? Marc21(id) : Cnmarc(id);
        if (r_.OneIn(12)) {
            const size_t target = 90000 + r_.Below(9900);
            while (true) {
                Field note = NoteField(id, marc21, 800 + r_.Below(1800));
                rec.fields.push_back(note);
                const auto [total, longest] = Lengths(rec, limit);
                if (total > 99999 || longest > 9999) {
                    rec.fields.pop_back();
                    break;
                }
                if (total >= target)
                    break;
            }
        }
        rec.directory.resize(rec.fields.size());
        for (size_t i = 0; i < rec.directory.size(); ++i)
            rec.directory[i] = i;
        if (r_.OneIn(16)) {
            for (size_t i = rec.directory.size(); i > 1; --i)  // the same on every library
                std::swap(rec.directory[i - 1], rec.directory[r_.Below(static_cast<uint32_t>(i))]);
        } else if (r_.OneIn(16)) {
            // The control number's field written last, its entry first.
            std::rotate(rec.fields.begin(), rec.fields.begin() + 1, rec.fields.end());
            std::rotate(rec.directory.rbegin(), rec.directory.rbegin() + 1, rec.directory.rend());
            for (size_t& i : rec.directory)
                i = (i + rec.fields.size() - 1) % rec.fields.size();
        }
        return rec;
    }

private:
    Random r_;
};

// ---- The file, every byte with its provenance ----

struct Source {
    int record = -1;  // -1: a byte no record wrote
    int offset = -1;  // the byte's offset in the record as written
};

struct File {
    Charset charset;
    std::string bytes;
    std::vector<Source> from;

    size_t Unit() const { return UnitBytes(charset); }
    void Insert(size_t at, std::string_view text, const std::vector<Source>* sources = nullptr) {
        bytes.insert(at, text);
        if (sources) {
            from.insert(from.begin() + static_cast<long>(at), sources->begin(), sources->end());
        } else {
            from.insert(from.begin() + static_cast<long>(at), text.size(), Source{});
        }
    }
    void Erase(size_t at, size_t n) {
        n = std::min(n, bytes.size() - at);
        bytes.erase(at, n);
        from.erase(from.begin() + static_cast<long>(at), from.begin() + static_cast<long>(at + n));
    }
    void Replace(size_t at, size_t n, std::string_view text) {
        Erase(at, n);
        Insert(at, text);
    }
    void Copy(size_t at, size_t n, size_t to) {
        const std::string text = bytes.substr(at, n);
        const std::vector<Source> sources(from.begin() + static_cast<long>(at),
                                          from.begin() + static_cast<long>(at + n));
        Insert(to, text, &sources);
    }
    // Where the byte `offset` of record `record` stands now; npos when gone.
    size_t Find(int record, int offset) const {
        for (size_t i = 0; i < from.size(); ++i) {
            if (from[i].record == record && from[i].offset == offset)
                return i;
        }
        return std::string::npos;
    }
    std::string Text(std::string_view ascii) const { return Encode(W(ascii), charset); }
};

// A record as it stands in the file, and what the reference reader makes of it.
struct Written {
    Record record;
    std::string bytes;     // in the file's character set
    std::string original;  // as yaz-marcdump reads it: written in `originalCharset`
    Charset originalCharset;
    size_t unit = 1;                // bytes of a unit in the file
    size_t dirEnd = 0;              // byte offset of the directory's terminator
    std::vector<size_t> fieldEnds;  // byte offsets of the fields' terminators
    std::vector<size_t> markers;    // byte offsets of "#" and the id, wherever they stand

    // The offsets of the terminators from `from` on, counted from there.
    std::vector<size_t> EndsFrom(size_t from) const {
        std::vector<size_t> ends;
        if (dirEnd >= from)
            ends.push_back(dirEnd - from);
        for (const size_t e : fieldEnds) {
            if (e >= from)
                ends.push_back(e - from);
        }
        ends.push_back(bytes.size() - unit - from);  // the record terminator
        return ends;
    }
};

// One generated file and what is true of it.
struct Case {
    uint32_t seed = 0;
    File file{Charset::kGbk, {}, {}};
    Charset counted = Charset::kGbk;  // the character set the lengths count
    std::vector<Written> records;
    std::string story;  // what was made and done, for the report
    bool damaged = false;
};

// Padding between records, as writers and copying leave it.
std::u16string Padding(Random& r) {
    switch (r.Below(5)) {
        case 0:
            return u"\r\n";
        case 1:
            return std::u16string(1 + r.Below(3), u'\0');
        case 2:
            return u"\x1A";
        case 3:
            return u"\x1D";
        default:
            return u"\n  ";
    }
}

// A reader's original must be one yaz-marcdump reads: UTF-16 is not.
Charset Original(Charset counted) {
    return counted == Charset::kUtf16 ? Charset::kUtf8 : counted;
}

// An empty file in `charset` whose writer counted lengths in `counted`.
Case NewCase(uint32_t seed, Charset charset, Charset counted, const std::string& kind) {
    Case c;
    c.seed = seed;
    c.file.charset = charset;
    c.counted = counted;
    c.story = std::string(Name(charset)) + (counted != charset ? " from " : "") +
              (counted != charset ? Name(counted) : "") + " " + kind;
    return c;
}

// Appends a record, written where its lengths were counted and converted as
// a whole file is (record by record gives the same bytes).
void Append(Case& c, Record record) {
    const Charset charset = c.file.charset;
    const Charset original = Original(c.counted);
    Written w;
    w.record = std::move(record);
    const std::string written = Write(w.record, c.counted);
    w.bytes = c.counted == charset ? written : Encode(Decode(written, c.counted), charset);
    w.originalCharset = original;
    w.original = original == c.counted ? written : Write(w.record, original);
    w.unit = UnitBytes(charset);
    const std::string mark = Encode(W("#" + w.record.id), charset);
    for (size_t at = w.bytes.find(mark); at != std::string::npos; at = w.bytes.find(mark, at + 1))
        w.markers.push_back(at);
    for (size_t at = 0; at < w.bytes.size(); at += w.unit) {
        if (UnitAt(w.bytes, at, charset) == 0x1E) {
            if (w.dirEnd == 0)
                w.dirEnd = at;
            else
                w.fieldEnds.push_back(at);
        }
    }
    const int index = static_cast<int>(c.records.size());
    std::vector<Source> sources(w.bytes.size());
    for (size_t k = 0; k < sources.size(); ++k)
        sources[k] = {index, static_cast<int>(k)};
    c.file.Insert(c.file.bytes.size(), w.bytes, &sources);
    c.story += " " + w.record.id;
    if (Lengths(w.record, original).first > 80000)
        c.story += "(big)";
    c.records.push_back(std::move(w));
}

Case MakeCase(uint32_t seed) {
    Generator g(seed * 7919u + 17u);
    Random& r = g.R();
    // The file's character set, and the one its writer counted in before the
    // whole file was converted (the same one when it was not).
    static const std::pair<Charset, Charset> kSets[] = {
        {Charset::kGbk, Charset::kGbk},     {Charset::kGbk, Charset::kGbk},
        {Charset::kUtf8, Charset::kUtf8},   {Charset::kUtf16, Charset::kUtf16},
        {Charset::kUtf16, Charset::kUtf16}, {Charset::kGbk, Charset::kUtf8},
        {Charset::kGbk, Charset::kUtf8},    {Charset::kUtf8, Charset::kGbk},
        {Charset::kGbk, Charset::kUtf16},   {Charset::kUtf16, Charset::kUtf8}};
    const auto [charset, counted] = r.Pick(kSets);
    const bool marc21 = r.OneIn(3);
    Case c = NewCase(seed, charset, counted, marc21 ? "MARC 21" : "CNMARC");
    const size_t count = 1 + r.Below(7);
    const unsigned first = r.Below(9000);
    if (charset != Charset::kGbk && r.OneIn(2)) {
        c.file.Insert(0, charset == Charset::kUtf16 ? "\xFF\xFE" : "\xEF\xBB\xBF");
        c.story += " BOM";
    }
    for (size_t i = 0; i < count; ++i) {
        Append(c, g.Make(MakeId(first + static_cast<unsigned>(i)), marc21, Original(counted)));
        if (r.OneIn(4))
            c.file.Insert(c.file.bytes.size(), Encode(Padding(r), charset));
    }
    return c;
}

// ---- Damage: operations on the whole file's bytes ----

class Damager {
public:
    Damager(Case& c, Random& r) : c_(c), f_(c.file), r_(r), u_(c.file.Unit()) {}

    void Note(const std::string& what) {
        c_.story += "; " + what;
        c_.damaged = true;
    }

    // The record's byte `offset` in the file now, npos when it is gone.
    size_t At(size_t rec, size_t offset) const {
        return f_.Find(static_cast<int>(rec), static_cast<int>(offset));
    }
    size_t Records() const { return c_.records.size(); }
    const Written& Rec(size_t i) const { return c_.records[i]; }

    // A byte offset in record `i`, unit aligned: in its label, its
    // directory, its data, or near its end.
    size_t Spot(size_t i) {
        const Written& w = Rec(i);
        const size_t units = w.bytes.size() / u_;
        size_t unit = 0;
        switch (r_.Below(5)) {
            case 0:
                unit = r_.Below(24);
                break;
            case 1:
                unit = 24 + r_.Below(static_cast<uint32_t>(w.dirEnd / u_ - 23));
                break;
            case 2:
                unit = units - 1 - r_.Below(std::min<uint32_t>(8, static_cast<uint32_t>(units)));
                break;
            default:
                unit = r_.Below(static_cast<uint32_t>(units));
                break;
        }
        return unit * u_;
    }

    // Where record `i` ends now (after its terminator), npos when its
    // terminator is gone.
    size_t EndOf(size_t i) const {
        const size_t last = At(i, Rec(i).bytes.size() - u_);
        return last == std::string::npos ? last : last + u_;
    }

    // Text to insert, in the file's units.
    std::string Junk() {
        junk_ = r_.Below(9);
        switch (junk_) {
            case 0:
                return f_.Text("GARBAGE!xx");
            case 1:
                return f_.Text(r_.Digits(1 + r_.Below(40)));
            case 2:
                return f_.Text(Generator(r_.Below(100000)).LabelShaped());
            case 3:
                return f_.Text("\x1E");
            case 4:
                return f_.Text("\x1D");
            case 5:
                return Encode(u"中文的杂乱文字", f_.charset);
            case 6:
                return f_.Text("7" + std::string(23, 'x') + "\x1E\x1D");
            case 7:
                return f_.Text("00026nam  2200025   4500\x1E\x1D");
            default: {
                std::string bytes;
                for (uint32_t i = 0, n = u_ * (1 + r_.Below(12)); i < n; ++i)
                    bytes += static_cast<char>(r_.Below(256));
                return bytes;
            }
        }
    }

    // A place between two records (or at either end of the file).
    size_t Between() {
        const size_t i = r_.Below(static_cast<uint32_t>(Records() + 1));
        if (i < Records()) {
            const size_t at = At(i, 0);
            if (at != std::string::npos)
                return at;
        }
        return f_.bytes.size() - f_.bytes.size() % u_;
    }

    // Whether record `a`'s head up to `x` followed by record `b`'s tail from
    // `y` has field terminators where `a`'s numbers put them, and none
    // between: such a splice reads as `a` changed, and no reader can tell.
    static bool Agrees(const Written& a, size_t x, const Written& b, size_t y) {
        std::vector<size_t> own = a.EndsFrom(x);
        own.pop_back();  // its record terminator
        if (own.empty())
            return false;  // the splice took no more than `a`'s terminator
        std::vector<size_t> other = b.EndsFrom(y);
        std::erase_if(other, [&](size_t e) { return e > own.back(); });
        return own == other;
    }

    // Whether record `a`'s head up to `x` followed by record `b`'s tail from
    // the same offset, cut inside `b`'s label or directory, keeps every
    // number of `b` that a reader goes by (indicator and subfield code
    // lengths, base address, the entry map's lengths, every entry's length
    // and start): such a splice reads as `b` with other tags or letters, and
    // no reader can tell.
    static bool KeepsNumbers(const Written& a, const Written& b, size_t x) {
        if (x > b.dirEnd)
            return false;
        const size_t u = b.unit;
        const auto same = [&](size_t from, size_t to) {  // units [from, to) before the cut
            const size_t end = std::min(to * u, x);
            return from * u >= end || a.bytes.compare(from * u, end - from * u, b.bytes, from * u,
                                                      end - from * u) == 0;
        };
        if (!same(10, 17) || !same(20, 23))
            return false;
        for (size_t e = 24; e * u < std::min(x, b.dirEnd); e += 12) {
            if (!same(e + 3, e + 12))
                return false;
        }
        return true;
    }

    // Replaces the number of `digits` units at record `i`'s byte `offset`.
    bool SetNumber(size_t i, size_t offset, size_t digits, long value) {
        const size_t at = At(i, offset);
        if (at == std::string::npos || value < 0)
            return false;
        char text[32];
        std::snprintf(text, sizeof text, "%0*ld", static_cast<int>(digits), value);
        f_.Replace(at, digits * u_, f_.Text(std::string(text).substr(0, digits)));
        return true;
    }
    long Number(size_t i, size_t offset, size_t digits) const {
        long v = 0;
        for (size_t k = 0; k < digits; ++k)
            v = v * 10 + (UnitAt(Rec(i).bytes, offset + k * u_, f_.charset) - '0');
        return v;
    }

    void One() {
        const size_t i = r_.Below(static_cast<uint32_t>(Records()));
        const Written& w = Rec(i);
        const size_t entries = (w.dirEnd / u_ - 24) / 12;
        const std::string id = w.record.id;
        switch (r_.Below(16)) {
            case 0: {  // bytes deleted anywhere in a record
                const size_t at = At(i, Spot(i));
                if (at == std::string::npos)
                    return;
                const size_t n = u_ * (r_.OneIn(2) ? 1 + r_.Below(3) : 1 + r_.Below(200));
                f_.Erase(at, n);
                Note("deleted " + std::to_string(n) + " bytes of " + id);
                return;
            }
            case 1: {  // bytes inserted anywhere in a record
                const size_t at = At(i, Spot(i));
                if (at == std::string::npos)
                    return;
                f_.Insert(at, Junk());
                Note("inserted junk " + std::to_string(junk_) + " into " + id);
                return;
            }
            case 2: {  // bytes replaced, by as many or by more or fewer
                const size_t at = At(i, Spot(i));
                if (at == std::string::npos)
                    return;
                std::string junk = Junk();
                size_t n = u_ * (1 + r_.Below(30));
                if (n == junk.size())
                    n += u_;  // as many bytes read as the same record, only changed
                f_.Replace(at, n, junk);
                Note("replaced bytes of " + id + " by junk " + std::to_string(junk_));
                return;
            }
            case 3: {  // a range of bytes copied elsewhere: a ghost fragment
                const size_t from = At(i, Spot(i));
                if (from == std::string::npos)
                    return;
                const size_t n =
                    std::min(f_.bytes.size() - from,
                             u_ * (r_.OneIn(3) ? 24 + 12 * (1 + r_.Below(4)) : 1 + r_.Below(400)));
                f_.Copy(from, n - n % u_, Between());
                Note("a fragment of " + id + " copied between records");
                return;
            }
            case 4: {  // two records spliced at the same offset
                if (i + 1 >= Records())
                    return;
                const Written& next = Rec(i + 1);
                const size_t k = u_ * r_.Below(static_cast<uint32_t>(
                                          std::min(w.bytes.size(), next.bytes.size()) / u_));
                const size_t from = At(i, k);
                const size_t to = At(i + 1, k);
                if (from == std::string::npos || to == std::string::npos || to <= from ||
                    Agrees(w, k, next, k) || KeepsNumbers(w, next, k))
                    return;
                f_.Erase(from, to - from);
                Note(id + " spliced into " + next.record.id + " at " + std::to_string(k / u_));
                return;
            }
            case 5: {  // a data byte turned into a field or record terminator
                if (w.fieldEnds.empty())
                    return;
                const size_t off =
                    w.dirEnd + u_ +
                    u_ * r_.Below(static_cast<uint32_t>((w.bytes.size() - w.dirEnd) / u_ - 2));
                const size_t at = At(i, off);
                if (at == std::string::npos || UnitAt(w.bytes, off, f_.charset) == 0x1E)
                    return;
                const bool record = r_.OneIn(2);
                f_.Replace(at, u_, f_.Text(record ? "\x1D" : "\x1E"));
                Note("a data byte of " + id + (record ? " became 1D" : " became 1E"));
                return;
            }
            case 6: {  // the record terminator lost, or turned into a field terminator
                const size_t at = EndOf(i);
                if (at == std::string::npos)
                    return;
                if (r_.OneIn(2)) {
                    f_.Erase(at - u_, u_);
                    Note(id + " lost its terminator");
                } else {
                    f_.Replace(at - u_, u_, f_.Text("\x1E"));
                    Note(id + "'s terminator became 1E");
                }
                return;
            }
            case 7: {  // a false entry start: another entry's
                if (entries < 2)
                    return;
                const size_t a = r_.Below(static_cast<uint32_t>(entries));
                const size_t b = (a + 1 + r_.Below(static_cast<uint32_t>(entries - 1))) % entries;
                if (SetNumber(i, (24 + 12 * a + 7) * u_, 5, Number(i, (24 + 12 * b + 7) * u_, 5)))
                    Note(id + " entry " + std::to_string(a) + " took entry " + std::to_string(b) +
                         "'s start");
                return;
            }
            case 8: {  // a false entry length, record length or base address
                static const size_t kAt[] = {0, 12, 24 + 3};
                const size_t which = r_.Below(3);
                const size_t entry = which == 2 ? 12 * r_.Below(static_cast<uint32_t>(entries)) : 0;
                const size_t digits = which == 2 ? 4 : 5;
                const size_t offset = (kAt[which] + entry) * u_;
                const long by =
                    r_.OneIn(2) ? 1 + r_.Below(20) : -1 - static_cast<long>(r_.Below(20));
                if (SetNumber(i, offset, digits, Number(i, offset, digits) + by))
                    Note(id + " number at " + std::to_string(offset / u_) + " off by " +
                         std::to_string(by));
                return;
            }
            case 9: {  // an entry lost, the record length and base address recounted
                if (entries < 2)
                    return;
                const size_t e = 1 + r_.Below(static_cast<uint32_t>(entries - 1));
                const size_t at = At(i, (24 + 12 * e) * u_);
                if (at == std::string::npos || At(i, 0) == std::string::npos ||
                    At(i, 12 * u_) == std::string::npos)
                    return;
                const long length = Number(i, 0, 5) - 12;
                const long base = Number(i, 12 * u_, 5) - 12;
                f_.Erase(at, 12 * u_);
                SetNumber(i, 0, 5, length);
                SetNumber(i, 12 * u_, 5, base);
                Note(id + " lost entry " + std::to_string(e) + ", recounted");
                return;
            }
            case 10: {  // a missing terminator, then the next record cut in its label
                if (i + 1 >= Records())
                    return;
                const size_t end = EndOf(i);
                const size_t head = At(i + 1, 0);
                if (end == std::string::npos || head == std::string::npos)
                    return;
                const size_t cut = u_ * (1 + r_.Below(23));
                f_.Erase(head, cut);
                if (r_.OneIn(3)) {
                    f_.Replace(end - u_, u_, f_.Text("\x1E"));
                } else {
                    f_.Erase(end - u_, u_);
                }
                Note(id + " unterminated, then " + Rec(i + 1).record.id + " without its first " +
                     std::to_string(cut / u_));
                return;
            }
            case 11: {  // files joined: a byte-order mark or an end of file between records
                const std::string mark = f_.charset == Charset::kUtf16  ? "\xFF\xFE"
                                         : f_.charset == Charset::kUtf8 ? "\xEF\xBB\xBF"
                                                                        : "\x1A";
                f_.Insert(Between(), mark);
                c_.story += "; joined";  // padding: no damage
                return;
            }
            case 12: {  // a stray label, or a ghost of one, between records
                const bool label = r_.OneIn(2);
                const std::string text =
                    label ? f_.Text(Generator(r_.Below(9999)).LabelShaped()) : Junk();
                f_.Insert(Between(), text);
                Note(label ? "a stray label between records"
                           : "stray junk " + std::to_string(junk_) + " between records");
                return;
            }
            case 13: {  // a whole record copied
                const size_t at = At(i, 0);
                const size_t end = EndOf(i);
                if (at == std::string::npos || end == std::string::npos || end <= at)
                    return;
                f_.Copy(at, end - at, Between());
                Note(id + " copied");
                return;
            }
            case 14: {  // the file's tail cut off, an odd number of bytes in UTF-16
                const size_t at = At(i, Spot(i));
                if (at == std::string::npos)
                    return;
                const size_t odd = f_.charset == Charset::kUtf16 && r_.OneIn(2) ? 1 : 0;
                f_.Erase(at + odd, f_.bytes.size());
                Note("cut after " + std::to_string(at + odd) + " bytes, in " + id);
                return;
            }
            default: {  // bytes deleted across records
                const size_t at = At(i, Spot(i));
                const size_t j = std::min(Records() - 1, i + r_.Below(3));
                const size_t to = At(j, Spot(j));
                if (at == std::string::npos || to == std::string::npos || to <= at ||
                    (f_.from[at].record != f_.from[to].record &&
                     Agrees(Rec(static_cast<size_t>(f_.from[at].record)),
                            static_cast<size_t>(f_.from[at].offset),
                            Rec(static_cast<size_t>(f_.from[to].record)),
                            static_cast<size_t>(f_.from[to].offset))))
                    return;
                f_.Erase(at, to - at);
                Note("deleted from " + id + " to " + Rec(j).record.id);
                return;
            }
        }
    }

private:
    uint32_t junk_ = 0;  // the kind of text Junk made last
    Case& c_;
    File& f_;
    Random& r_;
    size_t u_;
};

// ---- Reading stored rows and yaz-marcdump's records alike ----

// yaz-marcdump's reading of `bytes` (ISO 2709 in `charset`), record by record.
std::vector<ReadRecord> Marcdump(const std::string& bytes, Charset charset) {
    return testing::Marcdump(bytes, charset == Charset::kGbk ? "gbk" : "utf-8");
}

// The markers a text holds: (id, tag), ids that check only.
std::vector<std::pair<std::string, std::string>> Markers(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> found;
    for (size_t at = text.find("#v"); at != std::string::npos; at = text.find("#v", at + 1)) {
        if (at + 12 <= text.size() && text[at + 7] == '@' && text[at + 11] == '#' &&
            IsId(text.substr(at + 1, 6)))
            found.emplace_back(text.substr(at + 1, 6), text.substr(at + 8, 3));
    }
    return found;
}

// yaz-marcdump's fields, read in directory order, put in data order.
ReadRecord InDataOrder(const ReadRecord& read, const Record& r) {
    if (read.size() != r.directory.size())
        return read;
    ReadRecord out(read.size());
    for (size_t k = 0; k < read.size(); ++k)
        out[r.directory[k]] = read[k];
    return out;
}

// ---- What must hold ----

// Padding between records: line ends, blanks, NUL, 0x1A, stray record
// terminators, byte-order marks.
bool IsPaddingStretch(std::string_view bytes, Charset c) {
    const size_t u = UnitBytes(c);
    if (bytes.size() % u != 0)
        return false;
    for (size_t at = 0; at < bytes.size(); at += u) {
        const unsigned x = UnitAt(bytes, at, c);
        if (x == '\r' || x == '\n' || x == ' ' || x == 0 || x == 0x1A || x == 0x1D ||
            (u == 2 && x == 0xFEFF))
            continue;
        if (u == 1 && bytes.substr(at, 3) == "\xEF\xBB\xBF") {
            at += 2;
            continue;
        }
        return false;
    }
    return true;
}

// Places in the stretch that could hold a record label: the record length
// and the base address in digits.
size_t LabelShapes(std::string_view bytes, Charset c) {
    const size_t u = UnitBytes(c);
    const auto digits = [&](size_t at) {
        for (size_t k = 0; k < 5; ++k) {
            const unsigned x = UnitAt(bytes, at + k * u, c);
            if (x < '0' || x > '9')
                return false;
        }
        return true;
    };
    size_t n = 0;
    for (size_t at = 0; at + 17 * u <= bytes.size(); at += u) {
        if (digits(at) && digits(at + 12 * u))
            ++n;
    }
    return n;
}

struct Run {
    int record;
    size_t at;      // in the file
    size_t from;    // the record's first byte offset in it
    size_t length;  // bytes
};

// Maximal stretches of one record's bytes in their order.
std::vector<Run> Runs(const File& f) {
    std::vector<Run> runs;
    for (size_t i = 0; i < f.from.size(); ++i) {
        const Source s = f.from[i];
        if (s.record < 0)
            continue;
        if (!runs.empty() && runs.back().record == s.record &&
            runs.back().at + runs.back().length == i &&
            runs.back().from + runs.back().length == static_cast<size_t>(s.offset)) {
            ++runs.back().length;
        } else {
            runs.push_back({s.record, i, static_cast<size_t>(s.offset), 1});
        }
    }
    return runs;
}

// Tallies of the rules broken over many files.
void Check(const Case& c, const fs::path& work, Tally& tally) {
    const File& f = c.file;
    const fs::path source = work / ("s" + std::to_string(c.seed) + ".iso");
    WriteBytes(source, f.bytes);
    const fs::path db = work / "Main" / "已下载" / "Shop" / ("s" + std::to_string(c.seed) + ".mdb");
    const ImportResult result = ImportOrder(source, db, work);
    const auto rows = ReadRows(db);
    const std::string answer = cp::ToUtf8(result.error);

    std::set<std::string> broken;
    std::string seen;
    const auto fail = [&](const std::string& rule, const std::string& what) {
        broken.insert(rule);
        seen += "    " + rule + ": " + what + "\n";
    };

    // The truth: each record's intact copies, and what else of it is there.
    const std::vector<Run> runs = Runs(f);
    const size_t u = f.Unit();
    std::map<std::string, int> whole;   // intact copies by id
    std::map<std::string, int> pieces;  // runs of its bytes by id
    std::set<std::string> evident;      // records whose id the file still holds
    std::vector<const Run*> intact;
    for (const Run& r : runs) {
        const Written& w = c.records[static_cast<size_t>(r.record)];
        ++pieces[w.record.id];
        for (const size_t m : w.markers) {
            if (r.from <= m && m + 7 * u <= r.from + r.length)
                evident.insert(w.record.id);
        }
        if (r.from == 0 && r.length == w.bytes.size() && r.at % u == 0) {
            ++whole[w.record.id];
            intact.push_back(&r);
        }
    }
    // The reference: yaz-marcdump reading each record alone.
    std::map<std::string, ReadRecord> reference;
    {
        std::string originals;
        for (const Written& w : c.records)
            originals += w.original;
        const std::vector<ReadRecord> read = Marcdump(originals, c.records.front().originalCharset);
        if (read.size() != c.records.size()) {
            fail("reference", "yaz-marcdump read " + std::to_string(read.size()) + " of " +
                                  std::to_string(c.records.size()) + " records");
        } else {
            for (size_t i = 0; i < read.size(); ++i)
                reference[c.records[i].record.id] = read[i];
        }
    }

    std::map<std::string, const Record*> byId;
    for (const Written& w : c.records)
        byId[w.record.id] = &w.record;
    // Every row: one record's id, every field under its own tag.
    std::map<std::string, int> rowsOf;
    std::map<std::string, int> rowsWhole;  // rows equal to the reference
    for (const auto& row : rows) {
        const std::string text = Cell(row, "_RecordSource");
        const std::set<std::string> ids = Ids(text);
        if (ids.empty()) {
            fail("ghost row", "a row holds no record's id: " + text.substr(0, 200));
            continue;
        }
        if (ids.size() > 1) {
            std::string list;
            for (const std::string& id : ids)
                list += " " + id;
            fail("two records in a row", "one row holds" + list);
        }
        const std::string id = *ids.begin();
        ++rowsOf[id];
        const ReadRecord stored = StoredFields(text);
        for (const ReadField& field : stored) {
            std::string all = field.value;
            for (const auto& [code, v] : field.subfields)
                all += v;
            for (const auto& [mid, tag] : Markers(all)) {
                if (tag != field.tag)
                    fail("field under another tag", mid + "'s " + tag + " stored as " + field.tag);
            }
        }
        const auto ref = reference.find(id);
        if (ids.size() == 1 && ref != reference.end()) {
            if (ref->second == stored) {
                ++rowsWhole[id];
            } else if (InDataOrder(ref->second, *byId[id]) == stored) {
                ++rowsWhole[id];
                fail("fields in data order",
                     id + " stored in its fields' order, not its directory's");
            }
        }
    }
    for (const auto& [id, n] : rowsOf) {
        if (!pieces.count(id)) {
            fail("unknown record", "rows of " + id + ", which the file does not hold");
        } else if (n > pieces[id]) {
            fail("ghost row", std::to_string(n) + " rows of " + id + ", from " +
                                  std::to_string(pieces[id]) + " stretches of its bytes");
        }
    }
    // Every intact record stored as yaz-marcdump reads it alone.
    for (const auto& [id, n] : whole) {
        if (rowsWhole[id] >= n)
            continue;
        std::string diff;
        for (const auto& row : rows) {
            const std::string text = Cell(row, "_RecordSource");
            if (Ids(text) != std::set<std::string>{id})
                continue;
            // The first field that differs, in whichever order of the
            // reference's fields is the row's.
            const ReadRecord stored = StoredFields(text);
            size_t furthest = 0;
            for (const ReadRecord& ref : {reference[id], InDataOrder(reference[id], *byId[id])}) {
                for (size_t k = 0; k < std::max(stored.size(), ref.size()); ++k) {
                    const std::string a = k < stored.size() ? stored[k].Text() : "(none)";
                    const std::string b = k < ref.size() ? ref[k].Text() : "(none)";
                    if (a != b) {
                        if (k >= furthest)
                            diff = " stored " + a.substr(0, 120) + " / yaz-marcdump " +
                                   b.substr(0, 120);
                        furthest = std::max(furthest, k);
                        break;
                    }
                }
            }
            break;
        }
        fail("whole record not stored as read alone",
             id + (rowsOf[id] == 0 ? " not stored" : diff));
    }
    // "" only for a file stored whole.
    if (answer.empty()) {
        for (const std::string& id : evident) {
            if (rowsWhole[id] == 0)
                fail("all-well answer", "\"\" though " + id + " was not stored whole");
        }
    }
    if (!c.damaged && (!answer.empty() || result.damaged != 0 ||
                       result.imported != static_cast<int>(c.records.size())))
        fail("clean file", "answered \"" + answer + "\", " + std::to_string(result.imported) +
                               " imported, " + std::to_string(result.damaged) + " damaged");
    if (result.failed != 0 || result.imported != static_cast<int>(rows.size()))
        fail("counts", std::to_string(result.imported) + " imported, " +
                           std::to_string(result.failed) + " failed, " +
                           std::to_string(rows.size()) + " rows");

    // The stretches between intact records: what the damaged count may be.
    int lower = 0;
    int upper = 0;
    size_t gapFrom = 0;
    for (size_t k = 0; k <= intact.size(); ++k) {
        const size_t gapTo = k < intact.size() ? intact[k]->at : f.bytes.size();
        if (gapTo > gapFrom) {
            const std::string_view gap(f.bytes.data() + gapFrom, gapTo - gapFrom);
            if (!IsPaddingStretch(gap, f.charset)) {
                // Rows that came from the stretch, and readable labels of
                // records it holds that no row came from.
                int rowsFrom = 0;
                int lostLabels = 0;
                std::set<int> counted;
                for (const Run& r : runs) {
                    if (r.at < gapFrom || r.at >= gapTo || !counted.insert(r.record).second)
                        continue;
                    const Written& w = c.records[static_cast<size_t>(r.record)];
                    const int extra = rowsOf[w.record.id] - whole[w.record.id];
                    rowsFrom += std::max(0, extra);
                }
                for (const Run& r : runs) {
                    const Written& w = c.records[static_cast<size_t>(r.record)];
                    if (r.at >= gapFrom && r.at < gapTo && r.from == 0 && r.length > w.dirEnd + u &&
                        r.at % u == 0 && rowsOf[w.record.id] <= whole[w.record.id])
                        ++lostLabels;
                }
                size_t first = 0;
                while (
                    first < gap.size() &&
                    IsPaddingStretch(gap.substr(first, std::min(u, gap.size() - first)), f.charset))
                    first += u;
                const size_t shapes =
                    LabelShapes(gap, f.charset) -
                    (first < gap.size() ? LabelShapes(gap.substr(first, 17 * u), f.charset) : 0);
                lower += std::max(rowsFrom == 0 ? 1 : 0, lostLabels);
                upper += rowsFrom + 1 + static_cast<int>(shapes);
            }
        }
        if (k < intact.size())
            gapFrom = intact[k]->at + intact[k]->length;
    }
    const int damaged = result.damaged + result.skipped;
    if (damaged < lower || damaged > upper)
        fail("damaged count", std::to_string(damaged) + " damaged where the file proves " +
                                  std::to_string(lower) + " to " + std::to_string(upper));

    {
        Iso2709Collection reader;
        reader.OpenFile(source);
        int read = 0;
        while (!reader.ReadRecord().empty())
            ++read;
        std::string problems =
            AccountingProblems(reader, static_cast<int64_t>(f.bytes.size()), read);
        // Every intact record is a record stretch of its own.
        for (const Run* r : intact) {
            bool found = false;
            for (const Stretch& s : reader.Accounting()) {
                found = found ||
                        (s.kind == Stretch::Kind::Record && s.from == static_cast<int64_t>(r->at) &&
                         s.to == static_cast<int64_t>(r->at + r->length));
            }
            if (!found)
                problems +=
                    " the whole record at " + std::to_string(r->at) + " is no record stretch;";
        }
        if (!problems.empty())
            fail("accounting", problems);
    }

    if (tally.Count(broken)) {
        tally.report += "  seed " + std::to_string(c.seed) + " (" + c.story + "), answered \"" +
                        answer + "\":\n" + seen;
        // The file and what was stored of it, for a closer look.
        if (const char* dump = std::getenv("OSTREL_SPLICE_DUMP")) {
            const fs::path to = fs::path(dump) / ("s" + std::to_string(c.seed));
            WriteBytes(to.string() + ".iso", f.bytes);
            std::string stored;
            for (const auto& row : rows)
                stored += Cell(row, "_RecordSource") + "\n";
            WriteBytes(to.string() + ".rows", stored);
        }
    }
    std::error_code ec;
    fs::remove(source, ec);
    fs::remove(db, ec);
}

Case Generate(uint32_t seed) {
    Case c = MakeCase(seed);
    Random r(seed ^ 0x5A17u);
    Damager d(c, r);
    if (!r.OneIn(4)) {
        for (uint32_t k = 0, n = 1 + r.Below(3); k < n; ++k)
            d.One();
    }
    return c;
}

class SpliceGeneratorTest : public GeneratorTest {
protected:
    void Run(const std::vector<uint32_t>& seeds) { RunSeeds<Tally>(seeds, Generate, Check); }
};

// Seeds of the suite's range whose files the import failed before it read
// files by agreement; they run in FoundSeeds.
const uint32_t kFailing[] = {1,  2,  3,  4,  5,  13, 14, 15, 17, 18, 19, 20, 21, 22, 24, 27, 30,
                             32, 33, 34, 35, 36, 38, 39, 41, 42, 43, 44, 45, 48, 49, 50, 51, 57};
// Seeds of wide runs whose files broke one rule each on that import: a
// whole record lost (96, 128), fields under other tags (62, 76), an all-well
// answer (90, 115), ghost rows (223, 740), damaged counts (475, 726, 1191),
// two records in one row (105, 855). And on the import that read by
// agreement: a large record of a UTF-8 file with GBK lengths, its entries out
// of data order, stored with fields under other tags (270, 1131); a damaged
// record whose last note ends in a label of one entry that agrees with the
// rest of it, stored as a record of its own (7052); a record of a GBK file
// counted in characters that lost one byte of a character, whose count of
// characters stayed as it was, stored with "" (19788, 21681). And one this
// generator got wrong: a splice inside a directory that changed one tag and
// no number, which no reader can tell from a record written so (40069). And
// on the import that read records the toolkit's way among records that agree:
// a record spliced early into the next one's data, none of its lengths
// agreeing, read by its fields as a writer's own counting (15332).
const uint32_t kFound[] = {96,   128, 62,  76,  90,   115,  223,   740,   475,   726,
                           1191, 105, 855, 270, 1131, 7052, 19788, 21681, 40069, 15332};

std::vector<uint32_t> SeedRange() {
    std::vector<uint32_t> seeds = WideSeeds("OSTREL_WIDE_SEEDS");
    if (!seeds.empty())
        return seeds;
    for (uint32_t s = 1; s <= 60; ++s) {
        if (std::find(std::begin(kFailing), std::end(kFailing), s) == std::end(kFailing))
            seeds.push_back(s);
    }
    return seeds;
}

TEST_F(SpliceGeneratorTest, NoRowMixesRecordsLosesOneOrMiscounts) {
    Run(SeedRange());
}

// The files that the import failed before it read files by agreement.
TEST_F(SpliceGeneratorTest, FoundSeeds) {
    std::vector<uint32_t> seeds(std::begin(kFailing), std::end(kFailing));
    seeds.insert(seeds.end(), std::begin(kFound), std::end(kFound));
    Run(seeds);
}

// A small record: the control number, ISBN and price, title and a note.
Record Small(unsigned n, std::u16string title) {
    const std::string id = MakeId(n);
    Record r{id, "nam0 22", "   450 ", {}, {0, 1, 2, 3}};
    r.fields = {
        {"001", {}, Marker(id, "001"), {}},
        {"010", "  ", {}, {{u'a', Marker(id, "010") + u"978-7-5063-1"}, {u'd', u"CNY25.00"}}},
        {"200", "1 ", {}, {{u'a', Marker(id, "200") + title}}},
        {"330", "  ", {}, {{u'a', Marker(id, "330") + u"本书 ISBN 9787301120000"}}}};
    return r;
}

// Files as small as show one fault each.
struct Crafted {
    const char* name;
    Charset charset;
    Charset counted;
    bool failsToday;  // the import failed it before it read files by agreement
    std::function<void(Case&)> make;
};

const std::vector<Crafted>& CraftedFiles() {
    static const std::vector<Crafted> files = {
        // Stray bytes between two records are a damaged stretch of their own.
        {"stray bytes between records", Charset::kGbk, Charset::kGbk, false,
         [](Case& c) {
             Append(c, Small(1, u"甲书"));
             c.file.Insert(c.file.bytes.size(), "GARBAGE!xx");
             c.damaged = true;
             Append(c, Small(2, u"乙书"));
             Append(c, Small(3, u"丙书"));
         }},
        {"stray bytes between records", Charset::kUtf16, Charset::kUtf16, false,
         [](Case& c) {
             Append(c, Small(1, u"甲书"));
             c.file.Insert(c.file.bytes.size(), c.file.Text("GARBAGE!xx"));
             c.damaged = true;
             Append(c, Small(2, u"乙书"));
             Append(c, Small(3, u"丙书"));
         }},
        // Stored in data order; yaz-marcdump reads them in the directory's.
        {"entries listed in another order than their fields", Charset::kGbk, Charset::kGbk, true,
         [](Case& c) {
             Record a = Small(1, u"甲书");
             a.directory = {0, 2, 1, 3};
             Append(c, a);
             Append(c, Small(2, u"乙书"));
         }},
        // Converted from UTF-16 without recounting: the lengths count
        // characters, and a note ends in a label with its directory.
        {"a GBK file whose lengths count characters", Charset::kGbk, Charset::kUtf16, true,
         [](Case& c) {
             Record a = Small(1, u"中文书名甲");
             a.fields[3].subfields[0].value +=
                 u"页码 00094nam0 2200061   4500001000400000200001600004100001200020";
             Append(c, a);
             Append(c, Small(2, u"中文书名乙"));
         }},
        // Its last entry no longer ends on a field terminator: read by its
        // fields, and said to be whole.
        {"bytes inserted into the last field", Charset::kGbk, Charset::kGbk, true,
         [](Case& c) {
             Append(c, Small(1, u"甲书"));
             c.file.Insert(c.file.bytes.size() - 2, "GARBAGE!xx");
             c.damaged = true;
             Append(c, Small(2, u"乙书"));
         }},
    };
    return files;
}

void RunCrafted(const fs::path& work, bool failingToday) {
    Tally tally;
    uint32_t seed = 1000000;
    for (const Crafted& k : CraftedFiles()) {
        ++seed;
        if (k.failsToday != failingToday)
            continue;
        Case c = NewCase(seed, k.charset, k.counted, k.name);
        k.make(c);
        Check(c, work, tally);
    }
    EXPECT_EQ(tally.failed, 0) << Summary(tally) << tally.report;
}

TEST_F(SpliceGeneratorTest, CraftedFiles) {
    RunCrafted(dir_.path(), false);
}

TEST_F(SpliceGeneratorTest, CraftedFilesTheImportFailedBeforeItReadByAgreement) {
    RunCrafted(dir_.path(), true);
}

}  // namespace
}  // namespace qorp
