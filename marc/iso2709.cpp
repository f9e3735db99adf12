// Conversion between ISO 2709 text (one UTF-16 unit per character) and record
// text, and the recount of an encoded record's lengths in bytes.
#include <algorithm>
#include <array>
#include <cstdio>

#include "marc/elements-p.h"
#include "marc/marcfile.h"
#include "marc/recordtext.h"

namespace ravelt {

namespace {

constexpr char16_t kFieldEnd = 0x1E;
constexpr char16_t kRecordEnd = 0x1D;
constexpr char16_t kDelimiter = 0x1F;
constexpr size_t kLabel = 24;
constexpr size_t kEntry = 12;
// The counted pieces of a record text stay below this many units.
constexpr size_t kTextCap = 100000;

// Tags go into an attribute as they stand, but for the characters that would
// end the attribute or the markup; those travel as their codes, which the way
// back restores over the whole record.
std::u16string TagText(std::u16string_view tag) {
    std::u16string out(tag);
    for (auto& c : out) {
        if (c != u' ')
            c = recordtext::CodeOf(c);
    }
    return out;
}

class JineiWriter {
public:
    explicit JineiWriter(std::u16string_view label) {
        out_ = u"<marc><header>";
        // Only blanks need a code in a proper label; the other special
        // characters get theirs too so that a damaged label still parses.
        out_ += recordtext::EncodeSpecial(label);
        out_ += u"</header>";
        counted_ = out_.size();
    }

    // Appends a counted piece; false once the cap is reached (the text is then
    // closed and everything after is dropped).
    bool Piece(const std::u16string& piece, bool insideField) {
        if (closed_)
            return false;
        if (counted_ + piece.size() >= kTextCap) {
            out_ += insideField ? u"</field></marc>" : u"</marc>";
            closed_ = true;
            return false;
        }
        out_ += piece;
        counted_ += piece.size();
        return true;
    }

    void Raw(std::u16string_view text) { out_ += text; }

    std::u16string Finish() {
        if (!closed_)
            out_ += u"</marc>";
        return std::move(out_);
    }

private:
    std::u16string out_;
    size_t counted_ = 0;
    bool closed_ = false;
};

// One field's data (without terminator) as record text; false when the cap ends it.
bool WriteField(JineiWriter& w, std::u16string_view tag, std::u16string_view data) {
    std::u16string coded = recordtext::EncodeSpecial(data);
    std::u16string name = TagText(tag);
    if (recordtext::IsControlTag(tag)) {
        return w.Piece(u"<field name=\"" + name + u"\">" + coded + u"</field>", false);
    }
    size_t first = coded.find(kDelimiter);
    std::u16string indicator = coded.substr(0, first);
    std::u16string start = u"<field name=\"" + name + u"\"";
    if (!indicator.empty())
        start += u" indicator=\"" + indicator + u"\"";
    start += u">";
    if (!w.Piece(start, false))
        return false;
    if (first != std::u16string::npos) {
        size_t pos = first + 1;
        while (true) {
            size_t next = coded.find(kDelimiter, pos);
            bool last = next == std::u16string::npos;
            std::u16string_view piece =
                std::u16string_view(coded).substr(pos, last ? std::u16string::npos : next - pos);
            // Side-by-side delimiters give nothing; a closing one gives an
            // empty subfield.
            if (!piece.empty() || last) {
                std::u16string sf = u"<sf name=\"";
                sf += piece.substr(0, 1);
                sf += u"\">";
                if (!piece.empty())
                    sf += piece.substr(1);
                sf += u"</sf>";
                if (!w.Piece(sf, true))
                    return false;
            }
            if (last)
                break;
            pos = next + 1;
        }
    }
    w.Raw(u"</field>");
    return true;
}

template <typename Text>
bool WriteNumber(Text& text, size_t at, size_t digits, long value) {
    if (value < 0)
        return false;
    std::array<char, 16> buf{};
    int n = std::snprintf(buf.data(), buf.size(), "%0*ld", static_cast<int>(digits), value);
    if (n != static_cast<int>(digits))
        return false;  // does not fit its digits
    for (size_t i = 0; i < digits; ++i)
        text[at + i] = buf[i];
    return true;
}

}  // namespace

std::u16string CMarcFile::Iso2Jinei(std::u16string_view iso) {
    if (iso.size() < kLabel)
        return {};
    size_t p = iso.find(kFieldEnd, kLabel);
    if (p == std::u16string_view::npos)
        return {};

    // Entries in the order of their data: by the start field, read as text,
    // equal starts in directory order.
    size_t count = (p - kLabel) / kEntry;
    std::vector<std::u16string_view> entries;
    entries.reserve(count);
    for (size_t i = 0; i < count; ++i)
        entries.push_back(iso.substr(kLabel + i * kEntry, kEntry));
    std::stable_sort(entries.begin(), entries.end(),
                     [](std::u16string_view a, std::u16string_view b) {
                         return a.substr(7, 5) < b.substr(7, 5);
                     });

    JineiWriter w(iso.substr(0, kLabel));
    // The data are paired with the entries by their terminators, not by the
    // lengths and starts in the directory.
    size_t pos = p + 1;
    for (size_t i = 0; i < count; ++i) {
        size_t end = iso.find(kFieldEnd, pos);
        if (end == std::u16string_view::npos)
            break;
        if (end > pos && !WriteField(w, entries[i].substr(0, 3), iso.substr(pos, end - pos)))
            break;
        pos = end + 1;
    }
    return w.Finish();
}

long CMarcFile::Iso2Jinei(char16_t* text, char16_t* /*scratch*/, long length, long capacity) {
    if (!text || length < 0 || capacity <= 0)
        return 0;
    std::u16string jinei = Iso2Jinei(std::u16string_view(text, static_cast<size_t>(length)));
    if (static_cast<long>(jinei.size()) >= capacity)
        jinei.clear();
    std::copy(jinei.begin(), jinei.end(), text);
    text[jinei.size()] = 0;
    return static_cast<long>(jinei.size());
}

std::u16string CMarcFile::Jinei2Iso(CMarc& record) {
    long n = record.GetFieldCount();
    if (n < 1)
        return {};
    const long base = static_cast<long>(kLabel + kEntry * (n - 1) + 1);
    std::u16string out(static_cast<size_t>(base), u' ');

    CField header = record.GetField(0L);
    if (header.IsNull())
        return {};
    std::u16string label = header.ReadContent(false);
    if (!label.empty() && label.back() == kFieldEnd)
        label.pop_back();
    if (label.size() < kLabel)
        label.append(kLabel - label.size(), u'0');
    std::copy_n(label.begin(), kLabel, out.begin());
    if (!WriteNumber(out, 12, 5, base))
        return {};
    out[static_cast<size_t>(base - 1)] = kFieldEnd;

    long start = 0;
    for (long i = 1; i < n; ++i) {
        CField f = record.GetField(i);
        if (f.IsNull())
            return {};
        std::u16string data;
        if (f.IsControl()) {
            data = f.ReadContent(false);  // the text and its terminator
        } else {
            data = f.ReadIndicator(false);
            long sg = f.GetSGCount();
            for (long k = 0; k < sg; ++k) {
                CSubField sf = f.GetSubFld(k);
                if (!sf.IsNull())
                    data += sf.FormatIso(false);
            }
            data += kFieldEnd;
        }
        std::u16string tag = f.GetName();
        tag.resize(3, u' ');
        const long length = static_cast<long>(data.size());
        const size_t entry = kLabel + kEntry * static_cast<size_t>(i - 1);
        std::copy_n(tag.begin(), 3, out.begin() + static_cast<long>(entry));
        if (!WriteNumber(out, entry + 3, 4, length) || !WriteNumber(out, entry + 7, 5, start))
            return {};
        out += data;
        start += length;
    }
    out += kRecordEnd;
    if (!WriteNumber(out, 0, 5, static_cast<long>(out.size())))
        return {};
    return recordtext::DecodeSpecial(out);
}

long CMarcFile::Jinei2Iso(CMarc& record, char16_t* out, long max) {
    if (!out || max <= 0)
        return 0;
    std::u16string iso = Jinei2Iso(record);
    if (iso.empty() || static_cast<long>(iso.size()) >= max)
        return 0;
    std::copy(iso.begin(), iso.end(), out);
    out[iso.size()] = 0;
    return static_cast<long>(iso.size());
}

bool CMarcFile::FixByteLengths(std::span<char> record) {
    const size_t n = record.size();
    if (n < kLabel)
        return false;
    auto begin = record.begin();
    auto dirEnd = std::find(begin + kLabel, record.end(), static_cast<char>(kFieldEnd));
    if (dirEnd == record.end())
        return false;
    const size_t b = static_cast<size_t>(dirEnd - begin);
    const size_t entries = (b - kLabel) / kEntry;

    // Work on a copy so that a record refused half-way is left as it was.
    std::vector<char> fixed(record.begin(), record.end());
    if (!WriteNumber(fixed, 0, 5, static_cast<long>(n)))
        return false;
    if (!WriteNumber(fixed, 12, 5, static_cast<long>(b + 1)))
        return false;
    size_t pos = b + 1;
    long start = 0;
    for (size_t k = 0; k < entries; ++k) {
        auto end = std::find(fixed.begin() + static_cast<long>(pos), fixed.end(),
                             static_cast<char>(kFieldEnd));
        if (end == fixed.end())
            break;
        const long length = static_cast<long>(end - fixed.begin()) + 1 - static_cast<long>(pos);
        const size_t entry = kLabel + kEntry * k;
        if (!WriteNumber(fixed, entry + 3, 4, length) || !WriteNumber(fixed, entry + 7, 5, start))
            return false;
        start += length;
        pos += static_cast<size_t>(length);
    }
    std::copy(fixed.begin(), fixed.end(), record.begin());
    return true;
}

}  // namespace ravelt
