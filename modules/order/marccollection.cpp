#include "modules/order/marccollection.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "marc/marcfile.h"
#include "platform/codepage.h"

namespace qorp {
namespace {

// Room for the largest record ISO 2709 can frame (99,999 bytes) as record text.
constexpr long kRecordUnits = 400000;

// The file is read in blocks of this size, front to back.
constexpr size_t kBlockBytes = 1 << 20;
constexpr unsigned kRecordEnd = 0x1D;
constexpr unsigned kFieldEnd = 0x1E;
constexpr size_t kLabel = 24;
constexpr size_t kEntry = 12;
constexpr size_t kNone = static_cast<size_t>(-1);
// The largest base address and record length five digits hold.
constexpr size_t kMaxNumber = 99999;

// How far framing looks, in units of the file. A damaged stretch is scanned
// a chunk at a time; a record read by its fields, or the fields after a
// record's last entry, reach at most kRecordReach units; what a label's
// numbers describe (its directory and 99,999 + 9,999 counted units of data,
// at most four units each) lies within kCountReach units of it.
constexpr size_t kChunk = 64 * 1024;
constexpr size_t kRecordReach = 256 * 1024;
constexpr size_t kCountReach = 640 * 1024;
// Units held past the read position: every place framing looks at lies
// within kChunk + kCountReach + kRecordReach of it, and what is seen from
// there within kCountReach more.
constexpr size_t kAhead = 2 * 1024 * 1024;

// The ways writers count a field's length, as bit numbers. In an 8-bit file:
// its bytes; read as GBK: UTF-16 units, UTF-8 bytes, characters; read as
// UTF-8: UTF-16 units, GBK bytes, characters. In a UTF-16 file: its units,
// its bytes, UTF-8 bytes, GBK bytes, characters.
constexpr size_t kCountings = 7;
constexpr unsigned kAllCountings = (1u << kCountings) - 1;
constexpr unsigned kOwnUnits = 1;           // bit 0: the file's own units
constexpr unsigned kGbkCountings = 0xE;     // an 8-bit file read as GBK
constexpr unsigned kUtf8Countings = 0x70;   // an 8-bit file read as UTF-8
constexpr unsigned kUtf16Countings = 0x1F;  // a UTF-16 file
constexpr unsigned kAscii = 0x100;          // Count's mark for units that are all ASCII
constexpr unsigned kUtf8Text = 0x200;       // Count's mark for bytes that are UTF-8
using Counted = std::array<size_t, kCountings>;

// The factor by which counting `c` counts an ASCII unit: 2 for the bytes of
// a UTF-16 file, 1 otherwise.
template <size_t Step>
constexpr size_t AsciiWidth(size_t c) {
    return Step == 2 && c == 1 ? 2 : 1;
}

size_t Utf8Length(std::u16string_view text) {
    size_t n = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c < 0x80) {
            n += 1;
        } else if (c < 0x800) {
            n += 2;
        } else if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
                   text[i + 1] < 0xE000) {
            n += 4;
            ++i;
        } else {
            n += 3;
        }
    }
    return n;
}

// The bytes of text in GBK as a file converted from GBK holds it: ASCII, the
// euro sign and the replacement character (written as '?') in one byte,
// every other character in two. (A character GBK lacks could not have come
// from such a file.)
size_t GbkLength(std::u16string_view text) {
    size_t n = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            n += 1;  // written as '?'
            ++i;
        } else {
            n += c < 0x80 || c == 0x20AC || c == 0xFFFD ? 1 : 2;
        }
    }
    return n;
}

size_t Characters(std::u16string_view text) {
    size_t n = text.size();
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] >= 0xD800 && text[i] < 0xDC00 && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
            --n;
    }
    return n;
}

// A place in a span of units already searched for a unit: the first one at
// or after any place in [from, at] is at `at` (none before `at` when not
// found).
struct FindCache {
    int64_t from = -1;
    int64_t at = -1;
    bool found = false;
};

}  // namespace

// What framing keeps from read to read; places are in units of the file.
struct Iso2709Collection::Reading {
    bool utf16 = false;
    // The counting in which the file's records agree, once records whose
    // text outside ASCII tells countings apart have shown it: the file's
    // writer counts so, a record agrees only so, and one that does not is
    // damaged. 0 while not known.
    unsigned counting = 0;
    std::vector<Stretch> stretches;
    int damaged = 0;
    int byFields = 0;
    int unlisted = 0;
    int skipped = 0;
    bool labels = false;
    // An open damaged stretch: where it began, what it counts so far, and
    // where scanning it goes on.
    int64_t damageFrom = -1;
    int damageRecords = 0;
    int64_t scanFrom = 0;
    FindCache fieldEnd;
    FindCache recordEnd;
    // The run of whole entries before the field terminator at entriesEnd
    // begins at entriesFrom.
    int64_t entriesEnd = -1;
    int64_t entriesFrom = -1;
    // A record written again in its directory's order, to be read so.
    std::string rebuilt;
    FindCache readable;  // places of readable labels

    void Add(Stretch::Kind kind, int64_t from, int64_t to, int records) {
        if (to <= from)
            return;
        if (kind == Stretch::Kind::Padding && !stretches.empty() &&
            stretches.back().kind == Stretch::Kind::Padding && stretches.back().to == from) {
            stretches.back().to = to;
            return;
        }
        stretches.push_back({kind, from, to, records});
    }
};

namespace {

// What a label's numbers say about the units from it on.
struct Numbers {
    bool readable = false;  // a label to count in a damaged stretch
    bool agrees = false;    // a record that agrees in a counting
    int telling = 0;        // agrees: its fields that hold text outside ASCII
    size_t directoryEnd = 0;
    size_t dataEnd = 0;      // agrees: after its last field's terminator
    unsigned countings = 0;  // agrees: the countings it agrees in
    size_t length = 0;       // its record length
    size_t base = 0;         // the units up to its data
    size_t sum = 0;          // its entries' lengths
};

// One directory entry's numbers.
struct Entry {
    size_t length;
    size_t start;
    size_t order;  // its place in the directory
};

// What a piece of framing found.
struct Piece {
    enum class Kind { kRecord, kByFields, kMoved, kEnd };
    Kind kind = Kind::kMoved;
    int64_t from = 0;  // a record's units
    int64_t to = 0;
    bool rebuilt = false;  // the record is to be read from Reading::rebuilt
};

// The units of the held part of the file, bytes or UTF-16LE pairs, and the
// framing done on them. Places are relative to the held part; `base` is the
// place of its first unit in the file.
template <size_t Step>
class Framer {
public:
    Framer(std::string_view bytes, int64_t base, bool atEnd, Iso2709Collection::Reading& r)
        : bytes_(reinterpret_cast<const unsigned char*>(bytes.data())),
          n_(bytes.size() / Step),
          base_(base),
          atEnd_(atEnd),
          r_(r) {}

    unsigned operator[](size_t i) const {
        if constexpr (Step == 1) {
            return bytes_[i];
        } else {
            return bytes_[2 * i] | static_cast<unsigned>(bytes_[2 * i + 1]) << 8;
        }
    }

    // The first unit `c` in [from, to); `to` when there is none.
    size_t Find(unsigned c, size_t from, size_t to) const {
        if (from >= to)
            return to;
        if constexpr (Step == 1) {
            const void* hit = std::memchr(bytes_ + from, static_cast<int>(c), to - from);
            return hit ? static_cast<size_t>(static_cast<const unsigned char*>(hit) - bytes_) : to;
        } else {
            size_t i = 2 * from;
            const size_t end = 2 * to;
            while (i < end) {
                const void* hit = std::memchr(bytes_ + i, static_cast<int>(c), end - i);
                if (!hit)
                    return to;
                const size_t k =
                    static_cast<size_t>(static_cast<const unsigned char*>(hit) - bytes_);
                if (k % 2 == 0 && bytes_[k + 1] == 0)
                    return k / 2;
                i = k + 1;
            }
            return to;
        }
    }

    // Find through a cache, for searches whose places only move on.
    size_t CachedFind(unsigned c, size_t from, size_t to, FindCache& cache) const {
        const int64_t x = base_ + static_cast<int64_t>(from);
        size_t start = from;
        if (cache.from <= x && x <= cache.at) {
            const size_t at = static_cast<size_t>(cache.at - base_);
            if (cache.found || at >= to)
                return std::min(at, to);
            start = at;
        } else {
            cache.from = x;
        }
        const size_t found = Find(c, start, to);
        cache.at = base_ + static_cast<int64_t>(found);
        cache.found = found < to;
        return found;
    }

    bool Digit(size_t i) const { return (*this)[i] >= '0' && (*this)[i] <= '9'; }
    bool Digits(size_t i, size_t k) const {
        for (size_t j = i; j < i + k; ++j) {
            if (!Digit(j))
                return false;
        }
        return true;
    }
    size_t Number(size_t i, size_t k) const {
        size_t v = 0;
        for (size_t j = i; j < i + k; ++j)
            v = v * 10 + ((*this)[j] - '0');
        return v;
    }
    // A record label at i: the record length and the base address in digits,
    // and no control character in its 24 units.
    bool Label(size_t i) const {
        if (i + kLabel > n_ || !Digits(i, 5) || !Digits(i + 12, 5))
            return false;
        for (size_t k = i; k < i + kLabel; ++k) {
            if ((*this)[k] < 0x20)
                return false;
        }
        return true;
    }
    // A directory entry at i: a tag of three characters, then nine digits.
    bool IsEntry(size_t i) const {
        for (size_t k = i; k < i + 3; ++k) {
            if ((*this)[k] < 0x20)
                return false;
        }
        return Digits(i + 3, 9);
    }
    bool Ascii(size_t from, size_t to) const {
        if constexpr (Step == 1) {
            for (size_t k = from; k < to; ++k) {
                if (bytes_[k] >= 0x80)
                    return false;
            }
        } else {
            for (size_t k = from; k < to; ++k) {
                if ((*this)[k] >= 0x80)
                    return false;
            }
        }
        return true;
    }

    // Padding between records at i: its length in units, 0 when there is none.
    size_t PaddingAt(size_t i) const {
        const unsigned c = (*this)[i];
        if (c == '\r' || c == '\n' || c == ' ' || c == 0 || c == 0x1A || c == kRecordEnd)
            return 1;
        if constexpr (Step == 1) {
            if (c == 0xEF && i + 3 <= n_ && (*this)[i + 1] == 0xBB && (*this)[i + 2] == 0xBF)
                return 3;
        } else {
            if (c == 0xFEFF)
                return 1;
        }
        return 0;
    }

    // The counted lengths of the units [from, to) in the countings `wanted`
    // (the file's own units always); the bits of those that can count them,
    // kAscii for units all ASCII (every counting counts them alike) and
    // kUtf8Text for bytes that are UTF-8. Bytes that are UTF-8 are counted as
    // GBK too: a record is taken as UTF-8 only when all its text is
    // (kGbkCountings are then dropped).
    unsigned Count(size_t from, size_t to, Counted& out, unsigned wanted = kAllCountings) {
        const size_t n = to - from;
        out.fill(n);
        if (Ascii(from, to))
            return (Step == 1 ? kAllCountings : kUtf16Countings) | kAscii;
        if constexpr (Step == 1) {
            const std::string_view bytes(reinterpret_cast<const char*>(bytes_) + from, n);
            // The bytes read in `codePage`, counted from out[at] on: UTF-16
            // units, the bytes of the other character set, characters. False
            // when they are not text of that code page: a byte that pairs with
            // nothing is no character, and counts in no counting of
            // characters (one lost from a two-byte character would leave the
            // characters' count as it was).
            const auto countAs = [&](int codePage, size_t at,
                                     size_t (*other)(std::u16string_view)) {
                platform::codepage::DecodeInto(bytes, codePage, text_);
                out[at] = text_.size();
                out[at + 1] = other(text_);
                out[at + 2] = Characters(text_);
                return text_.find(u'\uFFFD') == std::u16string::npos;
            };
            unsigned mask = kOwnUnits;
            if ((wanted & kGbkCountings) && countAs(platform::codepage::kGbk, 1, Utf8Length))
                mask |= kGbkCountings;
            if (platform::codepage::IsValidUtf8(bytes)) {
                mask |= kUtf8Text;
                if (wanted & kUtf8Countings) {
                    countAs(platform::codepage::kUtf8, 4, GbkLength);
                    mask |= kUtf8Countings;
                }
            }
            return mask;
        } else {
            out[1] = 2 * n;
            text_.resize(n);
            for (size_t k = 0; k < n; ++k)
                text_[k] = static_cast<char16_t>((*this)[from + k]);
            out[2] = Utf8Length(text_);
            out[3] = GbkLength(text_);
            out[4] = Characters(text_);
            return kUtf16Countings;
        }
    }

    // The directory of the label at x: its entries in the order of their
    // starts (equal starts in directory order), and `end` its field
    // terminator. False when the label is none, or no whole entries run from
    // it to the first field terminator after it, or its label's last twelve
    // units would make an entry too: the directory is the whole run of
    // entries before its terminator (no label has digits at positions 15 to
    // 23), so a run of entries is looked at once, from its one label.
    bool Directory(size_t x, std::vector<Entry>& entries, size_t& end) {
        if (!Label(x))
            return false;
        end = CachedFind(kFieldEnd, x + kLabel, n_, r_.fieldEnd);
        if (end == n_ || end == x + kLabel || (end - x - kLabel) % kEntry != 0 ||
            end - x + 1 > kMaxNumber || EntriesBefore(end) != x + kLabel)
            return false;
        entries.clear();
        bool sorted = true;
        for (size_t e = x + kLabel; e < end; e += kEntry) {
            // Whole, as the run above found them.
            entries.push_back({Number(e + 3, 4), Number(e + 7, 5), entries.size()});
            sorted = sorted && (entries.size() == 1 ||
                                entries[entries.size() - 2].start <= entries.back().start);
        }
        if (!sorted) {
            std::stable_sort(entries.begin(), entries.end(),
                             [](const Entry& a, const Entry& b) { return a.start < b.start; });
        }
        return true;
    }

    // Where the run of whole entries that ends at the field terminator `end`
    // begins; found once for each terminator.
    size_t EntriesBefore(size_t end) {
        if (r_.entriesEnd != To(end)) {
            size_t from = end;
            while (from >= kEntry && end - (from - kEntry) < kMaxNumber && IsEntry(from - kEntry))
                from -= kEntry;
            r_.entriesEnd = To(end);
            r_.entriesFrom = To(from);
        }
        return static_cast<size_t>(r_.entriesFrom - base_);
    }

    // Whether entries in the order of their starts follow each other from 0
    // on, none empty; `sum` their lengths.
    static bool Tiles(const std::vector<Entry>& entries, size_t& sum) {
        sum = 0;
        for (const Entry& e : entries) {
            if (e.start != sum || e.length == 0)
                return false;
            sum += e.length;
        }
        return true;
    }

    // What the numbers of the label at x say. `telling` is worked out only
    // while the file's counting is not known.
    Numbers Evaluate(size_t x) {
        Numbers r;
        size_t end = 0;
        if (!Directory(x, entries_, end))
            return r;
        r.directoryEnd = end;
        const size_t base = r.base = end - x + 1;
        const size_t length = r.length = Number(x, 5);
        const size_t said = Number(x + 12, 5);
        size_t& sum = r.sum;
        const bool tiles = Tiles(entries_, sum);
        if (tiles) {
            unsigned mask = 0;
            for (size_t c = 0; c < kCountings; ++c) {
                const size_t w = AsciiWidth<Step>(c);
                // The base address right after the directory; a record of one
                // field agrees by its record length too.
                if (said == w * base && (entries_.size() > 1 || length == w * base + sum + w))
                    mask |= 1u << c;
            }
            if (r_.counting != 0)
                mask &= r_.counting;
            // A label of one entry says too little to be looked for: a note
            // may end in one whose numbers agree with the field after it,
            // and records have more fields. Read where reading stands, it
            // is a record all the same.
            const bool several = entries_.size() > 1;
            if (mask != 0 && Agrees(end + 1, mask, r))
                r.readable = several;
            // Its own numbers agree with each other: a record cut short, or
            // with a false base address.
            if (length == base + sum + 1 || (Step == 2 && length == 2 * base + sum + 2))
                r.readable = r.readable || several;
        }
        if (!r.readable && entries_.size() > 1)
            r.readable = NamedByStarts(end + 1) >= 2;
        return r;
    }

    // Whether the data from `data` on are the fields entries_ name, in one of
    // the countings of `mask`; fills r.agrees, r.dataEnd and r.telling.
    bool Agrees(size_t data, unsigned mask, Numbers& r) {
        const size_t limit = std::min(n_, data + kCountReach);
        bool filled = false;  // a field holds more than its terminator
        if (mask & kOwnUnits) {
            // The file's own units, the usual case, by places alone.
            size_t x = data;
            bool whole = true;
            for (const Entry& e : entries_) {
                const size_t last = x + e.length - 1;
                if (last >= limit || (*this)[last] != kFieldEnd ||
                    Find(kFieldEnd, x, last) != last || Find(kRecordEnd, x, last) != last) {
                    whole = false;
                    break;
                }
                filled = filled || e.length > 1;
                x = last + 1;
            }
            if (whole && filled) {
                r.agrees = true;
                r.countings = kOwnUnits;
                r.dataEnd = x;
                if (r_.counting == 0) {
                    for (size_t f = data; f < x;) {
                        const size_t t = Find(kFieldEnd, f, x);
                        r.telling += Ascii(f, t) ? 0 : 1;
                        f = t + 1;
                    }
                }
                return true;
            }
            mask &= ~kOwnUnits;
        }
        if (mask == 0)
            return false;
        size_t x = data;
        int telling = 0;
        bool utf8 = true;  // all text outside ASCII is UTF-8
        filled = false;
        Counted counted;
        for (const Entry& e : entries_) {
            const size_t t = Find(kFieldEnd, x, std::min(limit, x + 4 * e.length + 4));
            if (t == std::min(limit, x + 4 * e.length + 4) || Find(kRecordEnd, x, t) != t)
                return false;
            const unsigned can = Count(x, t + 1, counted, mask);
            telling += (can & kAscii) ? 0 : 1;
            utf8 = utf8 && (can & (kAscii | kUtf8Text));
            unsigned fits = 0;
            for (size_t c = 0; c < kCountings; ++c) {
                if (counted[c] == e.length)
                    fits |= 1u << c;
            }
            mask &= can & fits;
            if (mask == 0)
                return false;
            filled = filled || t > x;
            x = t + 1;
        }
        if (Step == 1 && telling > 0 && utf8)
            mask &= ~kGbkCountings;  // a record of UTF-8 text is no GBK text
        if (!filled || mask == 0)
            return false;
        r.agrees = true;
        r.countings = mask;
        r.dataEnd = x;
        r.telling = telling;
        return true;
    }

    // The most entries of entries_ that, in one counting, name by their start
    // and length a terminated field of the data from `data` on.
    // The first few fields are looked at: a record that lost one entry, or
    // has one false, still names two of its first four fields, and every
    // label looks at no more than the fields between the next four field
    // terminators.
    size_t NamedByStarts(size_t data) {
        size_t reach = 0;  // where the last entry's field ends, counted
        size_t longest = 0;
        for (const Entry& e : entries_) {
            reach = std::max(reach, e.start + e.length);
            longest = std::max(longest, e.length);
        }
        const size_t limit = std::min(n_, data + kCountReach);
        int fields = 4;
        std::array<size_t, kCountings> offset{};
        std::array<size_t, kCountings> named{};
        std::array<size_t, kCountings> next{};  // the next entry to match, by start
        // Where the file's counting is known, its labels count in it.
        unsigned alive = r_.counting != 0 ? r_.counting : kAllCountings;
        Counted counted;
        for (size_t x = data; x < limit && alive != 0 && fields-- > 0;) {
            const size_t to = std::min(limit, x + 4 * longest + 4);
            const size_t t = Find(kFieldEnd, x, to);
            if (t == to || Find(kRecordEnd, x, t) != t)
                break;
            alive &= Count(x, t + 1, counted, alive);
            bool within = false;
            for (size_t c = 0; c < kCountings; ++c) {
                if (!(alive & (1u << c)))
                    continue;
                // Entries whose start lies before this field name none.
                while (next[c] < entries_.size() && entries_[next[c]].start < offset[c])
                    ++next[c];
                for (size_t k = next[c]; k < entries_.size() && entries_[k].start == offset[c];
                     ++k) {
                    if (entries_[k].length == counted[c]) {
                        ++named[c];
                        break;
                    }
                }
                offset[c] += counted[c];
                within = within || offset[c] < reach;
            }
            if (!within)
                break;
            x = t + 1;
        }
        return *std::max_element(named.begin(), named.end());
    }

    // The first place in [from, to) where a readable label stands; kNone
    // when there is none. Places only move on from search to search, so
    // what was searched is not searched again.
    size_t NextReadable(size_t from, size_t to) {
        FindCache& cache = r_.readable;
        const int64_t x = base_ + static_cast<int64_t>(from);
        size_t y = from;
        if (cache.from <= x && x <= cache.at) {
            const size_t at = static_cast<size_t>(cache.at - base_);
            if (cache.found)
                return at < to ? at : kNone;
            if (at >= to)
                return kNone;
            y = at;
        } else {
            cache.from = x;
        }
        for (; y < to; ++y) {
            if (!Digit(y) || y + kLabel > n_ || !Digit(y + 12))
                continue;
            if (Evaluate(y).readable) {
                cache.at = base_ + static_cast<int64_t>(y);
                cache.found = true;
                return y;
            }
        }
        cache.at = base_ + static_cast<int64_t>(to);
        cache.found = false;
        return kNone;
    }

    // The end of a record read by its fields at p, after its record
    // terminator; kNone when there is none: its directory tiles, one
    // terminated field per entry follows it, then its record terminator, no
    // readable label stands in it, and its numbers are all another
    // writer's: not one field, paired in turn with its entry, has the length
    // the entry gives in any counting. A record spliced from two, or with
    // one false entry, has fields whose lengths agree.
    size_t ByFieldsAt(size_t p) {
        size_t end = 0;
        size_t sum = 0;
        if (!Directory(p, scratchEntries_, end) || !Tiles(scratchEntries_, sum))
            return kNone;
        const size_t limit = std::min(n_, p + kRecordReach);
        const size_t t = CachedFind(kRecordEnd, end + 1, limit, r_.recordEnd);
        if (t == limit || (*this)[t - 1] != kFieldEnd)
            return kNone;
        size_t fields = 0;
        size_t x = end + 1;
        bool filled = false;
        Counted counted;
        for (; x < t && fields < scratchEntries_.size(); ++fields) {
            const size_t f = Find(kFieldEnd, x, t);
            const unsigned can = Count(x, f + 1, counted);
            for (size_t c = 0; c < kCountings; ++c) {
                if ((can & (1u << c)) && counted[c] == scratchEntries_[fields].length)
                    return kNone;
            }
            filled = filled || f > x;
            x = f + 1;
        }
        if (fields != scratchEntries_.size() || x != t || !filled ||
            NextReadable(p + 1, t + 1) != kNone)
            return kNone;
        return t + 1;
    }

    // Where the record at p that agrees ends: after its record terminator;
    // after a field terminator in the terminator's place; after its last
    // field when its terminator is missing; or, when terminated fields stand
    // after its last field up to a record terminator, no record begins among
    // them and the record length counts them, after that terminator, the
    // fields counted as left out.
    size_t RecordEnd(const Numbers& e) {
        const size_t d = e.dataEnd;
        if (d == n_ || (*this)[d] == kRecordEnd)
            return d == n_ ? d : d + 1;
        if (Evaluate(d).agrees)
            return d;
        const size_t g = (*this)[d] == kFieldEnd ? d + 1 : d;
        if (g > d && (g == n_ || Evaluate(g).agrees))
            return g;
        const size_t limit = std::min(n_, d + kRecordReach);
        const size_t t = CachedFind(kRecordEnd, d, limit, r_.recordEnd);
        if (t < limit && (*this)[t - 1] == kFieldEnd && !Label(d) && Counts(e, d, t) &&
            NextReadable(d, t) == kNone) {
            for (size_t x = d; x < t;) {
                const size_t f = Find(kFieldEnd, x, t);
                r_.unlisted += f > x ? 1 : 0;
                x = f + 1;
            }
            return t + 1;
        }
        return g;
    }

    // Whether the record length of the record `e` counts the units [d, t)
    // after its last field, and its terminator after them, in a counting it
    // agrees in.
    bool Counts(const Numbers& e, size_t d, size_t t) {
        Counted extra;
        unsigned can = Count(d, t, extra);
        // Fields of ASCII agree in every counting, not only in the one found.
        if (e.countings != kOwnUnits || !Ascii(e.directoryEnd + 1, e.dataEnd))
            can &= e.countings;
        for (size_t c = 0; c < kCountings; ++c) {
            const size_t w = AsciiWidth<Step>(c);
            if ((can & (1u << c)) && e.length == w * e.base + e.sum + extra[c] + w)
                return true;
        }
        return false;
    }

    // Closes the open damaged stretch at y; padding right before a record
    // there is padding.
    void CloseDamage(size_t y) {
        size_t to = y;
        if (y < n_) {
            const size_t keep =
                r_.damageFrom >= base_ ? static_cast<size_t>(r_.damageFrom - base_) + 1 : 0;
            while (to > keep && PaddingAt(to - 1) == 1)
                --to;
        }
        Add(Stretch::Kind::Damaged, r_.damageFrom, To(to), r_.damageRecords);
        r_.damaged += r_.damageRecords;
        Add(Stretch::Kind::Padding, To(to), To(y), 0);
        r_.damageFrom = -1;
        r_.damageRecords = 0;
    }

    // The file place of a held place.
    int64_t To(size_t i) const { return base_ + static_cast<int64_t>(i); }

    void Add(Stretch::Kind kind, int64_t from, int64_t to, int records) {
        r_.Add(kind, from * static_cast<int64_t>(Step), to * static_cast<int64_t>(Step), records);
    }

    // Frames from the held place p on: a record to read, or the stretches
    // accounted for on the way, or the end.
    Piece Next(size_t p) {
        Piece piece;
        if (r_.damageFrom >= 0) {
            // In a damaged stretch: it ends where a record agrees; readable
            // labels on the way are counted. (A label in a note may be
            // followed by as many fields as it has entries and a record
            // terminator: no record read by its fields ends a damaged
            // stretch.)
            const size_t scanTo = atEnd_ ? n_ : std::min(n_, p + kChunk);
            size_t y = static_cast<size_t>(std::max<int64_t>(r_.scanFrom - base_, p));
            while ((y = NextReadable(y, scanTo)) != kNone) {
                const Numbers e = Evaluate(y);
                if (Begins(e)) {
                    CloseDamage(y);
                    piece.to = To(y);
                    return piece;
                }
                ++r_.damageRecords;
                r_.labels = true;
                y = e.directoryEnd + 1;
            }
            if (scanTo == n_ && atEnd_) {
                CloseDamage(n_);
                piece.to = To(n_);
                return piece;
            }
            r_.scanFrom = To(scanTo);
            piece.to = To(scanTo);
            return piece;
        }
        if (p == n_) {
            piece.kind = Piece::Kind::kEnd;
            return piece;
        }
        size_t q = p;
        for (size_t k; q < n_ && (k = PaddingAt(q)) > 0;)
            q += k;
        if (q > p) {
            Add(Stretch::Kind::Padding, To(p), To(q), 0);
            piece.to = To(q);
            return piece;
        }
        const Numbers e = Evaluate(p);
        if (Begins(e)) {
            if (r_.counting == 0 && e.telling)
                r_.counting = e.countings & (~e.countings + 1);  // the first of them
            const size_t end = RecordEnd(e);
            Add(Stretch::Kind::Record, To(p), To(end), 1);
            r_.labels = true;
            return {Piece::Kind::kRecord, To(p), To(end), InDirectoryOrder(p)};
        }
        if (r_.counting == 0) {
            if (const size_t end = ByFieldsAt(p); end != kNone) {
                Add(Stretch::Kind::ByFields, To(p), To(end), 1);
                ++r_.byFields;
                r_.labels = true;
                return {Piece::Kind::kByFields, To(p), To(end)};
            }
        }
        r_.damageFrom = To(p);
        r_.damageRecords = 1;
        r_.labels = r_.labels || Label(p);
        r_.scanFrom = e.readable ? To(e.directoryEnd + 1) : To(p + 1);
        piece.to = To(p);
        return piece;
    }

    // Looks over the held part for records that agree in telling countings,
    // before anything is read: the counting that the most fields outside
    // ASCII agree in is the file's from its first record on (a record with
    // one false length may agree in another counting by chance, a record of
    // many such fields hardly). On a tie, the earliest record's counting.
    void LearnCounting() {
        constexpr int kEnough = 32;
        const size_t to = atEnd_ ? n_ : n_ - std::min(n_, kCountReach);
        std::array<int, kCountings> fields{};
        std::array<int, kCountings> first{};
        int telling = 0;
        for (size_t y = 0; telling < kEnough && (y = NextReadable(y, to)) != kNone;) {
            const Numbers e = Evaluate(y);
            if (e.telling > 0) {
                ++telling;
                for (size_t c = 0; c < kCountings; ++c) {
                    if ((e.countings >> c) & 1) {
                        first[c] = fields[c] == 0 ? -telling : first[c];
                        fields[c] += e.telling;
                    }
                }
            }
            y = e.agrees ? e.dataEnd : y + 1;
        }
        size_t best = 0;
        for (size_t c = 1; c < kCountings; ++c) {
            if (std::pair(fields[c], first[c]) > std::pair(fields[best], first[best]))
                best = c;
        }
        if (fields[best] > 0)
            r_.counting = 1u << best;
        r_.readable = {};
    }

    // A record that agrees is read as its directory lists its fields: when
    // the directory lists them in another order than their data stands in,
    // the record is written again with its data in the directory's order
    // (Reading::rebuilt). True when it was.
    bool InDirectoryOrder(size_t p) {
        size_t end = 0;
        Directory(p, entries_, end);
        bool inOrder = true;
        for (size_t k = 0; k < entries_.size(); ++k)
            inOrder = inOrder && entries_[k].order == k;
        if (inOrder)
            return false;
        // The fields in data order, then written in the directory's.
        std::vector<std::pair<size_t, size_t>> fields(entries_.size());  // by directory place
        for (size_t k = 0, x = end + 1; k < entries_.size(); ++k) {
            const size_t t = Find(kFieldEnd, x, n_);
            fields[entries_[k].order] = {x, t + 1};
            x = t + 1;
        }
        std::u16string units;
        for (size_t k = p; k < p + kLabel; ++k)
            units += static_cast<char16_t>((*this)[k]);
        std::u16string data;
        for (size_t k = 0; k < fields.size(); ++k) {
            const size_t entry = p + kLabel + k * kEntry;
            for (size_t i = entry; i < entry + 7; ++i)  // tag and length as they stand
                units += static_cast<char16_t>((*this)[i]);
            // Starts in the directory's order: the reader pairs the fields
            // in the order of their starts. (The data, counted in the file's
            // own units, may pass what five digits hold.)
            char start[24];
            std::snprintf(start, sizeof start, "%05zu", k);
            units.append(start, start + 5);
            for (size_t i = fields[k].first; i < fields[k].second; ++i)
                data += static_cast<char16_t>((*this)[i]);
        }
        units += static_cast<char16_t>(kFieldEnd);
        units += data;
        units += static_cast<char16_t>(kRecordEnd);
        if constexpr (Step == 2) {
            r_.rebuilt = platform::codepage::EncodeUtf16Le(units, false);
        } else {
            r_.rebuilt.assign(units.begin(), units.end());  // every unit a byte
        }
        return true;
    }

    // Whether a record that is read begins at the label whose numbers are `e`.
    bool Begins(const Numbers& e) { return e.agrees && !CutIntoALabel(e); }

    // A record that agrees but has no record terminator, whose last field
    // ends in a readable label and its directory: a record cut short, and
    // the label and directory of the next one, whose lengths made up what
    // was cut. The next record's fields follow it.
    bool CutIntoALabel(const Numbers& e) {
        const size_t d = e.dataEnd;
        if (d == n_ || (*this)[d] == kRecordEnd)
            return false;
        size_t last = d - 1;  // the start of the last field
        while (last > e.directoryEnd + 1 && (*this)[last - 1] != kFieldEnd)
            --last;
        for (size_t y = last; (y = NextReadable(y, d)) != kNone; ++y) {
            if (Evaluate(y).directoryEnd == d - 1)
                return true;
        }
        return false;
    }

private:
    const unsigned char* bytes_;
    size_t n_;
    int64_t base_;
    bool atEnd_;
    Iso2709Collection::Reading& r_;
    std::vector<Entry> entries_;
    std::vector<Entry> scratchEntries_;
    std::u16string text_;
};

}  // namespace

const std::vector<Stretch>& MarcCollection::Accounting() const {
    static const std::vector<Stretch> kNoStretches;
    return kNoStretches;
}

Iso2709Collection::Iso2709Collection() = default;

Iso2709Collection::~Iso2709Collection() {
    CloseFile();
}

void Iso2709Collection::CloseFile() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

int Iso2709Collection::SkippedRecords() const {
    return reading_ ? reading_->skipped : 0;
}
int Iso2709Collection::DamagedRecords() const {
    return reading_ ? reading_->damaged : 0;
}
bool Iso2709Collection::FoundLabel() const {
    return reading_ && reading_->labels;
}
const std::vector<Stretch>& Iso2709Collection::Accounting() const {
    return reading_ ? reading_->stretches : MarcCollection::Accounting();
}
int Iso2709Collection::ByFieldsRecords() const {
    return reading_ ? reading_->byFields : 0;
}
int Iso2709Collection::UnlistedFields() const {
    return reading_ ? reading_->unlisted : 0;
}

int Iso2709Collection::OpenFile(const std::filesystem::path& file) {
    CloseFile();
    reading_ = std::make_unique<Reading>();
    ended_ = false;
    heldSize_ = 0;
    heldAt_ = 0;
    atEnd_ = false;
    position_ = 0;
    file_ = std::make_unique<ravelt::CMarcFile>();
    fd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0)
        return -1;
    struct stat st {};
    size_ = ::fstat(fd_, &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
    Hold();
    const std::string_view first(held_.get(), heldSize_);
    // The file's form, as the toolkit finds it at the start of a file; its
    // records are then read wherever they begin.
    long extra = 0;
    const long codePage = ravelt::CMarcFile::DetectForm(first.substr(0, 2048), extra);
    file_->SetAttributeEx(codePage, 0, extra);
    reading_->utf16 = codePage == -1;
    if (reading_->utf16) {
        Framer<2>(first, 0, atEnd_, *reading_).LearnCounting();
    } else {
        Framer<1>(first, 0, atEnd_, *reading_).LearnCounting();
    }
    return static_cast<int>(std::count(first.begin(), first.end(), '\x1D'));
}

void Iso2709Collection::Hold() {
    const size_t ahead = kAhead * (reading_ && reading_->utf16 ? 2 : 1);
    const int64_t heldEnd = heldAt_ + static_cast<int64_t>(heldSize_);
    if (atEnd_ || heldEnd >= position_ + static_cast<int64_t>(ahead))
        return;
    // What lies before the read position is done with; a UTF-16 file is
    // held from a whole unit on.
    size_t done = static_cast<size_t>(std::clamp<int64_t>(position_ - heldAt_, 0, heldSize_));
    done &= ~size_t{1};
    if (done > 0)
        std::memmove(held_.get(), held_.get() + done, heldSize_ - done);
    heldSize_ -= done;
    heldAt_ += static_cast<int64_t>(done);
    size_t want = std::max(heldSize_ + kBlockBytes, ahead + kBlockBytes);
    // A small file is held whole, with a byte to spare to see its end.
    want =
        std::min(want, heldSize_ + static_cast<size_t>(std::max<int64_t>(size_ - heldEnd, 0)) + 1);
    if (heldCapacity_ < want) {
        auto larger = std::make_unique_for_overwrite<char[]>(want);
        if (heldSize_ > 0)
            std::memcpy(larger.get(), held_.get(), heldSize_);
        held_ = std::move(larger);
        heldCapacity_ = want;
    }
    while (heldSize_ < heldCapacity_) {
        const ssize_t n = ::pread(fd_, held_.get() + heldSize_, heldCapacity_ - heldSize_,
                                  static_cast<off_t>(heldAt_ + static_cast<int64_t>(heldSize_)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            atEnd_ = true;  // a failed read is the end of the data
            break;
        }
        heldSize_ += static_cast<size_t>(n);
    }
}

int64_t Iso2709Collection::FilePosition() const {
    return position_;
}

std::u16string Iso2709Collection::ReadRecord() {
    if (fd_ < 0 || ended_)
        return {};
    if (buffer_.empty())
        buffer_.resize(kRecordUnits);
    Reading& r = *reading_;
    const int64_t step = r.utf16 ? 2 : 1;
    while (true) {
        Hold();
        const std::string_view held(held_.get(), heldSize_);
        const size_t p = static_cast<size_t>((position_ - heldAt_) / step);
        const Piece piece = r.utf16 ? Framer<2>(held, heldAt_ / 2, atEnd_, r).Next(p)
                                    : Framer<1>(held, heldAt_, atEnd_, r).Next(p);
        if (piece.kind == Piece::Kind::kEnd) {
            ended_ = true;
            // A UTF-16 file may end in half a unit.
            const int64_t size = heldAt_ + static_cast<int64_t>(heldSize_);
            if (position_ < size) {
                const char last = held_[heldSize_ - 1];
                const bool padding = last == 0 || last == '\r' || last == '\n' || last == ' ' ||
                                     last == 0x1A || last == static_cast<char>(kRecordEnd);
                if (!r.stretches.empty() && r.stretches.back().kind == Stretch::Kind::Damaged &&
                    r.stretches.back().to == position_) {
                    r.stretches.back().to = size;
                } else if (padding) {
                    r.Add(Stretch::Kind::Padding, position_, size, 0);
                } else {
                    r.Add(Stretch::Kind::Damaged, position_, size, 1);
                    ++r.damaged;
                }
                position_ = size;
            }
            return {};
        }
        position_ = piece.to * step;
        if (piece.kind == Piece::Kind::kMoved)
            continue;
        // The record's bytes alone, read by the toolkit as it reads a file:
        // its character set, and its fields paired with its entries in turn.
        const int64_t from = piece.from * step;
        long long at = from;
        const long n = file_->ReadFromIso2709(
            buffer_.data(), kRecordUnits,
            piece.rebuilt ? std::string_view(r.rebuilt)
                          : std::string_view(held_.get() + (from - heldAt_),
                                             static_cast<size_t>(position_ - from)),
            from, at);
        if (n > 0)
            return std::u16string(buffer_.data(), static_cast<size_t>(n));
        ++r.skipped;  // a record that could not be read; the next one may
    }
}

}  // namespace qorp
