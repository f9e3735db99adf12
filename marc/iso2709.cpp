// Conversion between ISO 2709 text (one UTF-16 unit per character) and record
// text, and the recount of an encoded record's lengths in bytes.
#include <algorithm>
#include <array>
#include <cstdio>
#include <iterator>
#include <utility>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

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

// The first `unit` in `text` from `from` on, or npos; the record walk looks
// for terminators and delimiters sixteen bytes at a time.
size_t FindUnit(std::u16string_view text, char16_t unit, size_t from = 0) {
    if (from >= text.size())
        return std::u16string_view::npos;
    const char16_t* p = text.data() + from;
    const char16_t* const end = text.data() + text.size();
#ifdef __SSE2__
    const __m128i wanted = _mm_set1_epi16(static_cast<short>(unit));
    while (end - p >= 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const int hit = _mm_movemask_epi8(_mm_cmpeq_epi16(v, wanted));
        if (hit != 0)
            return static_cast<size_t>(p - text.data()) +
                   static_cast<size_t>(__builtin_ctz(hit)) / 2;
        p += 8;
    }
#endif
    for (; p < end; ++p) {
        if (*p == unit)
            return static_cast<size_t>(p - text.data());
    }
    return std::u16string_view::npos;
}

// Record text is written straight into one growing buffer: a record of
// average size then costs no allocation beyond the buffer's own.
class JineiWriter {
public:
    JineiWriter(std::u16string& out, std::u16string_view label) : out_(out) {
        Literal(u"<marc><header>");
        // Only blanks need a code in a proper label; the other special
        // characters get theirs too so that a damaged label still parses.
        Coded(label);
        Literal(u"</header>");
        counted_ = out_.size() - begin_;
    }

    // Makes room for a counted piece of `size` units; false once the cap is
    // reached (the text is then closed and everything after is dropped).
    bool Room(size_t size, bool insideField) {
        if (closed_)
            return false;
        if (counted_ + size >= kTextCap) {
            if (insideField)
                Literal(u"</field></marc>");
            else
                Literal(u"</marc>");
            closed_ = true;
            return false;
        }
        counted_ += size;
        return true;
    }

    // A fixed text, its size known when compiled.
    template <size_t N>
    void Literal(const char16_t (&text)[N]) {
        out_.append(text, N - 1);
    }

    // Text with the special-character codes applied.
    void Coded(std::u16string_view text) {
        const size_t at = out_.size();
        out_.resize(at + text.size());
        char16_t* dst = out_.data() + at;
        const char16_t* src = text.data();
        const char16_t* const end = src + text.size();
#ifdef __SSE2__
        // Eight units at a time: each special character is swapped for its
        // code, every other unit is kept.
        static constexpr std::pair<char16_t, char16_t> kCodes[] = {
            {u' ', recordtext::kSpace}, {u'&', recordtext::kAmp},
            {u'<', recordtext::kLess},  {u'>', recordtext::kGreater},
            {u'"', recordtext::kQuote}, {u'\'', recordtext::kApostrophe}};
        constexpr size_t kKinds = std::size(kCodes);
        __m128i plains[kKinds];
        __m128i wanted[kKinds];
        if (end - src >= 8) {
            for (size_t k = 0; k < kKinds; ++k) {
                plains[k] = _mm_set1_epi16(static_cast<short>(kCodes[k].first));
                wanted[k] = _mm_set1_epi16(static_cast<short>(kCodes[k].second));
            }
        }
        while (end - src >= 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
            __m128i hit = _mm_setzero_si128();
            __m128i codes = _mm_setzero_si128();
            for (size_t k = 0; k < kKinds; ++k) {
                const __m128i m = _mm_cmpeq_epi16(v, plains[k]);
                hit = _mm_or_si128(hit, m);
                codes = _mm_or_si128(codes, _mm_and_si128(m, wanted[k]));
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst),
                             _mm_or_si128(_mm_andnot_si128(hit, v), codes));
            src += 8;
            dst += 8;
        }
#endif
        while (src < end)
            *dst++ = CodeOf(*src++);
    }

    // A tag goes into an attribute as it stands, but for the characters that
    // would end the attribute or the markup; those travel as their codes,
    // which the way back restores over the whole record.
    void Tag(std::u16string_view tag) {
        for (char16_t c : tag)
            out_ += c == u' ' ? c : CodeOf(c);
    }

    void Finish() {
        if (!closed_)
            Literal(u"</marc>");
    }

private:
    // The codes by table for the units that can have one.
    static char16_t CodeOf(char16_t c) {
        static const auto table = [] {
            std::array<char16_t, 128> t{};
            for (char16_t u = 0; u < t.size(); ++u)
                t[u] = recordtext::CodeOf(u);
            return t;
        }();
        return c < table.size() ? table[c] : c;
    }

    std::u16string& out_;
    const size_t begin_ = out_.size();
    size_t counted_ = 0;
    bool closed_ = false;
};

// Sizes of the counted pieces, from their fixed texts.
constexpr size_t kFieldOpen = std::u16string_view(u"<field name=\"").size();
constexpr size_t kFieldClose = std::u16string_view(u"</field>").size();
constexpr size_t kIndicatorOpen = std::u16string_view(u" indicator=\"").size();
constexpr size_t kSfOpen = std::u16string_view(u"<sf name=\"").size();
constexpr size_t kSfClose = std::u16string_view(u"</sf>").size();

// One field's data (without terminator) as record text; false when the cap ends it.
bool WriteField(JineiWriter& w, std::u16string_view tag, std::u16string_view data) {
    if (recordtext::IsControlTag(tag)) {
        if (!w.Room(kFieldOpen + tag.size() + 2 + data.size() + kFieldClose, false))
            return false;
        w.Literal(u"<field name=\"");
        w.Tag(tag);
        w.Literal(u"\">");
        w.Coded(data);
        w.Literal(u"</field>");
        return true;
    }
    const size_t first = FindUnit(data, kDelimiter);
    const std::u16string_view indicator = data.substr(0, first);
    const size_t indicatorSize = indicator.empty() ? 0 : kIndicatorOpen + indicator.size() + 1;
    if (!w.Room(kFieldOpen + tag.size() + 1 + indicatorSize + 1, false))
        return false;
    w.Literal(u"<field name=\"");
    w.Tag(tag);
    w.Literal(u"\"");
    if (!indicator.empty()) {
        w.Literal(u" indicator=\"");
        w.Coded(indicator);
        w.Literal(u"\"");
    }
    w.Literal(u">");
    if (first != std::u16string_view::npos) {
        size_t pos = first + 1;
        while (true) {
            const size_t next = FindUnit(data, kDelimiter, pos);
            const bool last = next == std::u16string_view::npos;
            const std::u16string_view piece =
                data.substr(pos, last ? std::u16string_view::npos : next - pos);
            // Side-by-side delimiters give nothing; a closing one gives an
            // empty subfield.
            if (!piece.empty() || last) {
                if (!w.Room(kSfOpen + 2 + piece.size() + kSfClose, true))
                    return false;
                w.Literal(u"<sf name=\"");
                w.Coded(piece.substr(0, 1));
                w.Literal(u"\">");
                w.Coded(piece.substr(std::min<size_t>(1, piece.size())));
                w.Literal(u"</sf>");
            }
            if (last)
                break;
            pos = next + 1;
        }
    }
    w.Literal(u"</field>");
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

bool CMarcFile::AppendJinei(std::u16string_view iso, std::u16string& out) {
    if (iso.size() < kLabel)
        return false;
    const size_t p = FindUnit(iso, kFieldEnd, kLabel);
    if (p == std::u16string_view::npos)
        return false;

    // Entries in the order of their data: by the start field, read as text,
    // equal starts in directory order. Most directories are in that order
    // already and are walked as they stand.
    const size_t count = (p - kLabel) / kEntry;
    auto entry = [&](size_t i) { return iso.substr(kLabel + i * kEntry, kEntry); };
    auto byStart = [](std::u16string_view a, std::u16string_view b) {
        return a.substr(7, 5) < b.substr(7, 5);
    };
    std::vector<std::u16string_view> sorted;
    for (size_t i = 1; i < count; ++i) {
        if (byStart(entry(i), entry(i - 1))) {
            sorted.reserve(count);
            for (size_t k = 0; k < count; ++k)
                sorted.push_back(entry(k));
            std::stable_sort(sorted.begin(), sorted.end(), byStart);
            break;
        }
    }

    out.reserve(out.size() + iso.size() + iso.size() / 2 + 64);
    JineiWriter w(out, iso.substr(0, kLabel));
    // The data are paired with the entries by their terminators, not by the
    // lengths and starts in the directory.
    size_t pos = p + 1;
    for (size_t i = 0; i < count; ++i) {
        const size_t end = FindUnit(iso, kFieldEnd, pos);
        if (end == std::u16string_view::npos)
            break;
        const std::u16string_view tag = (sorted.empty() ? entry(i) : sorted[i]).substr(0, 3);
        if (end > pos && !WriteField(w, tag, iso.substr(pos, end - pos)))
            break;
        pos = end + 1;
    }
    w.Finish();
    return true;
}

std::u16string CMarcFile::Iso2Jinei(std::u16string_view iso) {
    std::u16string out;
    AppendJinei(iso, out);
    return out;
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
