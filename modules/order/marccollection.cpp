#include "modules/order/marccollection.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "marc/cvtcode.h"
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

// Countings as writers count, whatever the text was read as: in an 8-bit
// file the UTF-16 units, the other character set's bytes and the characters
// of UTF-8 text are bits 1 to 3, as those of GBK text.
template <size_t Step>
constexpr unsigned Fold(unsigned countings) {
    if constexpr (Step == 1) {
        return (countings & 0xF) | ((countings >> 3) & 0xE);
    } else {
        return countings;
    }
}
// The countings that Fold folds onto `folded`.
template <size_t Step>
constexpr unsigned Unfold(unsigned folded) {
    if constexpr (Step == 1) {
        return folded | ((folded & 0xE) << 3);
    } else {
        return folded;
    }
}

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

// Whether the bytes of a record are MARC-8 by its own proof: it holds an
// EACC escape sequence, and its bytes outside EACC runs from 0x80 on are
// extended-Latin letters and combining marks, each mark before a letter or
// another mark (MARC-8 puts it before its base letter). GBK text beside
// EACC runs, every one of its bytes from 0x80 on paired as GB2312 pairs
// them (0xA1 to 0xF7, then 0xA1 to 0xFE), is GBK.
bool ProvesMarc8(std::string_view bytes, ravelt::CCvtCode& latin) {
    if (bytes.find("\x1B$1") == std::string_view::npos &&
        bytes.find("\x1B$$1") == std::string_view::npos)
        return false;
    const auto at = [&](size_t i) {
        return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0u;
    };
    bool inRun = false;
    bool high = false;      // bytes from 0x80 on outside the runs
    bool gb2312 = true;     // all of them in GB2312 pairs
    bool pairOpen = false;  // the byte before began such a pair
    for (size_t i = 0; i < bytes.size(); ++i) {
        const unsigned b = at(i);
        if (b == 0x1B) {
            const std::string_view rest = bytes.substr(i);
            if (rest.starts_with("\x1B$1") || rest.starts_with("\x1B$$1"))
                inRun = true;
            else if (rest.starts_with("\x1B(B") || rest.starts_with("\x1B((B"))
                inRun = false;
        } else if (b == 0x1E || b == 0x1D) {
            inRun = false;  // a run ends with its field at the latest
        }
        if (inRun || b < 0x80) {
            gb2312 = gb2312 && !pairOpen;
            pairOpen = false;
            continue;
        }
        high = true;
        if (!latin.IsExtLatin(&bytes[i]))
            return false;
        const unsigned next = at(i + 1);
        if (b >= 0xE0 && !((next >= 0x20 && next < 0x7F) || next >= 0x80))
            return false;
        if (pairOpen) {
            pairOpen = false;
            gb2312 = gb2312 && b >= 0xA1 && b <= 0xFE;
        } else {
            pairOpen = b >= 0xA1 && b <= 0xF7;
            gb2312 = gb2312 && pairOpen;
        }
    }
    return !high || !(gb2312 && !pairOpen);
}

// Whether the bytes are UTF-16 text whose units begin on even bytes in one
// part and on odd ones in another (bytes lost or added): its ASCII units
// leave zero bytes between bytes that are not, one for every unit, where
// text of an 8-bit character set has none (NUL padding comes in runs).
bool LonelyZeros(std::string_view b) {
    size_t lonely = 0;
    size_t other = 0;
    for (size_t i = 1; i + 1 < b.size(); ++i) {
        if (b[i] != 0)
            ++other;
        else if (b[i - 1] != 0 && b[i + 1] != 0)
            ++lonely;
    }
    return lonely >= 24 && 16 * lonely >= other;
}

// The character set of one record of an 8-bit file: UTF-8 when its bytes
// are UTF-8, MARC-8 when the record proves it, otherwise the system code
// page (GBK). (Bytes all ASCII read alike in each.)
long CodePageOf(std::string_view bytes, ravelt::CCvtCode& latin) {
    if (platform::codepage::IsValidUtf8(bytes))
        return platform::codepage::kUtf8;
    if (ProvesMarc8(bytes, latin))
        return -2;
    return platform::codepage::kSystem;
}

// A place in a span of units already searched for a unit: the first one at
// or after any place in [from, at] is at `at` (none before `at` when not
// found).
struct FindCache {
    int64_t from = -1;
    int64_t at = -1;
    bool found = false;
};

// The searches framing keeps for one alignment of a file's units; places
// are in units of that alignment. What they found holds of the file's bytes
// whatever was read since; which labels are readable, while the countings
// the file has shown stay as they were.
struct Searches {
    FindCache fieldEnd;
    FindCache recordEnd;
    FindCache readable;  // places of readable labels
    // The run of whole entries before the field terminator at entriesEnd
    // begins at entriesFrom.
    int64_t entriesEnd = -1;
    int64_t entriesFrom = -1;
};

}  // namespace

// What framing keeps from read to read; places are bytes of the file.
struct Iso2709Collection::Reading {
    bool utf16 = false;
    // A UTF-16 file's units begin on even bytes, or on odd ones after a
    // damaged stretch of an odd number of bytes: the byte (0 or 1) they
    // begin on where reading stands.
    int shift = 0;
    // The countings the file has shown (Fold's bits): those of the last
    // records whose text outside ASCII told countings apart. A record that
    // agrees in one of them may have a false record length; one that agrees
    // only in another counting is another writer's when it proves it.
    // 0 while not known.
    unsigned counting = 0;
    // The countings most of the file's first records agree in (more than
    // one when as many agree in each): shown by the file as a whole.
    unsigned learned = 0;
    std::vector<Stretch> stretches;
    int damaged = 0;
    int byFields = 0;
    int unlisted = 0;
    int mislabelled = 0;
    bool labels = false;
    // Reading stands where the toolkit's reader begins a record: at the start
    // of the file or after a record terminator, padding aside.
    bool afterTerminator = true;
    // An open damaged stretch: where it began, what it counts so far, and
    // where scanning it goes on.
    int64_t damageFrom = -1;
    int damageRecords = 0;
    int64_t scanFrom = 0;
    std::array<Searches, 2> searches;  // by the byte the units begin on
    // A record written again in its directory's order, to be read so.
    std::string rebuilt;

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
    size_t dataEnd = 0;        // agrees: after its last field's terminator
    unsigned countings = 0;    // agrees: the countings it agrees in
    size_t length = 0;         // its record length
    size_t base = 0;           // the units up to its data
    size_t sum = 0;            // its entries' lengths
    bool lengthFalse = false;  // agrees: its record length agrees in none of its countings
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
    int64_t from = 0;  // a record's bytes
    int64_t to = 0;
    bool rebuilt = false;  // the record is to be read from Reading::rebuilt
    bool noted = false;    // counted among the records whose label numbers are false
};

// A record the toolkit's reader reads that does not agree: where it ends, and
// whether it is read by its fields in turn (else by its directory).
struct ToolkitRecord {
    size_t end;
    bool byFields = false;
};

// The units of the held part of the file, bytes or UTF-16LE pairs, and the
// framing done on them. Places are relative to the held part; `base` is the
// place of its first unit in the file's units that begin on byte `shift`
// (0, or 1 for UTF-16 units on odd bytes): unit i is the file's bytes from
// Step * (base + i) + shift on.
template <size_t Step>
class Framer {
public:
    Framer(std::string_view bytes, int64_t base, int shift, bool atEnd,
           Iso2709Collection::Reading& r)
        : bytes_(reinterpret_cast<const unsigned char*>(bytes.data())),
          n_(bytes.size() / Step),
          base_(base),
          shift_(shift),
          atEnd_(atEnd),
          r_(r),
          searches_(r.searches[static_cast<size_t>(shift)]) {}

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
        if constexpr (Step == 2)
            out[1] = 2 * n;  // the file's bytes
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
        end = CachedFind(kFieldEnd, x + kLabel, n_, searches_.fieldEnd);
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
        if (searches_.entriesEnd != To(end)) {
            size_t from = end;
            while (from >= kEntry && end - (from - kEntry) < kMaxNumber && IsEntry(from - kEntry))
                from -= kEntry;
            searches_.entriesEnd = To(end);
            searches_.entriesFrom = To(from);
        }
        return static_cast<size_t>(searches_.entriesFrom - base_);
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

    // What the numbers of the label at x say, in the counting the file has
    // shown. `lookOn`: whether the record after it may be looked at.
    Numbers Evaluate(size_t x, bool lookOn = true) {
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
            unsigned lengthAgrees = 0;
            for (size_t c = 0; c < kCountings; ++c) {
                const size_t w = AsciiWidth<Step>(c);
                // The base address right after the directory.
                if (said == w * base)
                    mask |= 1u << c;
                if (length == w * base + sum + w)
                    lengthAgrees |= 1u << c;
            }
            // A record of one field agrees by its record length too.
            const bool several = entries_.size() > 1;
            if (!several)
                mask &= lengthAgrees;
            // A label of one entry says too little to be looked for: a note
            // may end in one whose numbers agree with the field after it,
            // and records have more fields. Read where reading stands, it
            // is a record all the same.
            if (mask != 0 && Agrees(end + 1, mask, r)) {
                const bool shown = r_.counting == 0 || r.telling == 0 ||
                                   (Fold<Step>(r.countings) & (r_.counting | r_.learned)) != 0;
                r.readable = several && shown;
                // Text that agrees only in a counting the file has not shown
                // is another writer's when two or more of its fields that
                // tell that counting apart from the file's agree in it, or
                // one, with its record length, when the record after it
                // shows that counting too. A record whose writer counts as
                // the file's did may agree in another counting by chance in
                // one field: one cut and glued to the next record's tail
                // inside the only field that tells them apart, or with one
                // false length.
                if (!shown) {
                    if (Telling(end + 1, r) < 2) {
                        r.countings &= lengthAgrees;
                        r.agrees = r.countings != 0 && lookOn && NextShows(r);
                    }
                }
                r.lengthFalse = r.agrees && (r.countings & lengthAgrees) == 0;
                // Where the file has shown no counting, a record length that
                // counts the data as they stand, in a counting its entries do
                // not agree in, proves an entry false there (one that agrees
                // in another counting by chance) rather than itself, unless
                // two or more fields outside ASCII prove the entries'.
                if (r.lengthFalse && r_.counting == 0 && r.telling < 2 &&
                    LengthCountsData(end + 1, r))
                    r.agrees = r.lengthFalse = false;
            }
            // Its own numbers agree with each other: a record cut short, or
            // with a false base address.
            if (length == base + sum + 1 || (Step == 2 && length == 2 * base + sum + 2))
                r.readable = r.readable || several;
        }
        if (!r.readable && entries_.size() > 1)
            r.readable = NamedByStarts(end + 1) >= 2;
        return r;
    }

    // The fields of the record `e` from `data` on whose lengths tell the
    // countings it agrees in apart from those the file has shown: in each of
    // its countings, the field's length is none that a shown counting gives
    // it. (In a UTF-16 file every field tells its bytes from its units.)
    int Telling(size_t data, const Numbers& e) {
        const unsigned shown = Unfold<Step>(r_.counting | r_.learned);
        int telling = 0;
        Counted counted;
        for (size_t x = data; x < e.dataEnd;) {
            const size_t t = Find(kFieldEnd, x, e.dataEnd);
            unsigned can = Count(x, t + 1, counted);
            if constexpr (Step == 1) {
                // UTF-8 text with a character GBK lacks was never counted in
                // GBK bytes.
                if (can & (1u << 5)) {
                    const std::u16string text = platform::codepage::FromUtf8(
                        {reinterpret_cast<const char*>(bytes_) + x, t - x});
                    if (platform::codepage::FromGbk(platform::codepage::ToGbk(text)) != text)
                        can &= ~(1u << 5);
                }
            }
            bool apart = true;
            for (size_t c = 0; c < kCountings; ++c) {
                for (size_t s = 0; s < kCountings && (e.countings & can & (1u << c)); ++s) {
                    if ((shown & can & (1u << s)) && counted[s] == counted[c])
                        apart = false;
                }
            }
            telling += apart ? 1 : 0;
            x = t + 1;
        }
        return telling;
    }

    // Whether the record length of `e` counts its data [data, e.dataEnd) as
    // they stand, in some counting.
    bool LengthCountsData(size_t data, const Numbers& e) {
        Counted counted;
        const unsigned can = Count(data, e.dataEnd, counted);
        for (size_t c = 0; c < kCountings; ++c) {
            const size_t w = AsciiWidth<Step>(c);
            if ((can & (1u << c)) && e.length == w * e.base + counted[c] + w)
                return true;
        }
        return false;
    }

    // Whether the record after the record `e` agrees in a counting of `e`'s
    // and tells countings apart.
    bool NextShows(const Numbers& e) {
        size_t q = e.dataEnd;
        if (q < n_ && (*this)[q] == kRecordEnd)
            ++q;
        for (size_t k; q < n_ && (k = PaddingAt(q)) > 0;)
            q += k;
        if (q == n_)
            return false;
        const unsigned shown = r_.counting;
        const unsigned countings = Fold<Step>(e.countings);
        r_.counting = countings;
        telling_ = true;
        const Numbers next = Evaluate(q, false);
        telling_ = false;
        r_.counting = shown;
        return next.agrees && next.telling > 0 && (Fold<Step>(next.countings) & countings) != 0;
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
                // Whether it tells countings apart matters only where the
                // file has shown another counting, or none yet.
                if (r_.counting != kOwnUnits || telling_) {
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
        unsigned alive = r_.counting != 0 ? Unfold<Step>(r_.counting) : kAllCountings;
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
        FindCache& cache = searches_.readable;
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

    // The record the toolkit's reader reads at p, where the numbers do not
    // prove a splice; ToolkitRecord::end is kNone when there is none. Its label
    // and directory are whole, one terminated field per entry follows them
    // and then its record terminator, and:
    // - its lengths and starts tile its fields in a counting, and its record
    //   length agrees there: it is read by its directory, whatever its base
    //   address says;
    // - or it is read by its fields in turn, as the toolkit reads every record,
    //   when no readable label stands in it and either all of its fields'
    //   lengths agree in turn but its writer left every start at 0, or its
    //   starts tile its lengths and its writer counted its own way: every
    //   length is off by the same amount in one counting, or, in a file
    //   that has shown no counting, not one agrees in any.
    // A record in which some fields agree and others do not is what a
    // record spliced from two, or with a false entry, looks like.
    ToolkitRecord ToolkitRecordAt(size_t p) {
        ToolkitRecord way{kNone};
        size_t end = 0;
        if (!Directory(p, scratchEntries_, end))
            return way;
        const std::vector<Entry>& entries = scratchEntries_;
        const size_t limit = std::min(n_, p + kRecordReach);
        const size_t t = CachedFind(kRecordEnd, end + 1, limit, searches_.recordEnd);
        if (t == limit || (*this)[t - 1] != kFieldEnd)
            return way;
        unsigned all = kAllCountings;  // the countings every field agrees in
        bool any = false;              // a field agrees in some counting
        // The countings in which every length is off by the same amount,
        // and that amount (a writer that leaves out the field terminator,
        // or counts it twice).
        unsigned steady = kAllCountings;
        std::array<std::ptrdiff_t, kCountings> off{};
        size_t fields = 0;
        size_t x = end + 1;
        bool filled = false;
        Counted counted;
        for (; x < t && fields < entries.size(); ++fields) {
            const size_t f = Find(kFieldEnd, x, t);
            const unsigned can = Count(x, f + 1, counted);
            unsigned fits = 0;
            for (size_t c = 0; c < kCountings; ++c) {
                if ((can & (1u << c)) && counted[c] == entries[fields].length)
                    fits |= 1u << c;
            }
            all &= fits;
            any = any || fits != 0;
            steady &= can;
            for (size_t c = 0; c < kCountings; ++c) {
                const auto by = static_cast<std::ptrdiff_t>(entries[fields].length) -
                                static_cast<std::ptrdiff_t>(counted[c]);
                if (fields > 0 && by != off[c])
                    steady &= ~(1u << c);
                off[c] = by;
            }
            filled = filled || f > x;
            x = f + 1;
        }
        if (fields != entries.size() || x != t || !filled)
            return way;
        size_t sum = 0;
        const bool tiles = Tiles(entries, sum);
        if (tiles && all != 0) {
            // Only its base address false: otherwise it would agree, unless
            // its numbers agree in a counting the file has not shown. (With
            // a number false, it shows the file no counting.)
            const size_t base = end - p + 1;
            const size_t length = Number(p, 5);
            const size_t said = Number(p + 12, 5);
            for (size_t c = 0; c < kCountings; ++c) {
                const size_t w = AsciiWidth<Step>(c);
                if ((all & (1u << c)) && length == w * base + sum + w && said != w * base)
                    way.end = t + 1;
            }
            return way;
        }
        const bool startsAtZero =
            entries.size() > 1 && std::all_of(entries.begin(), entries.end(),
                                              [](const Entry& e) { return e.start == 0; });
        // Every length off by the same amount in one counting; or, in a file
        // that has shown no counting, not one length agreeing in any (where
        // records agree, a record spliced from two whose second part's fields
        // pair with the first's entries looks so).
        bool ownWay = !any && r_.counting == 0;
        for (size_t c = 0; c < kCountings; ++c)
            ownWay = ownWay || ((steady >> c) & 1 && off[c] != 0);
        if (((all != 0 && startsAtZero) || (tiles && ownWay)) &&
            NextReadable(p + 1, t + 1) == kNone) {
            way.end = t + 1;
            way.byFields = true;
        }
        return way;
    }

    // Where the record at p that agrees ends: after its record terminator;
    // after a field terminator in the terminator's place; after its last
    // field when its terminator is missing; or, when terminated fields stand
    // after its last field up to a record terminator, no record begins among
    // them and the record length counts them, after that terminator, the
    // fields counted as left out.
    // `counted`: the record length counts fields left out.
    size_t RecordEnd(const Numbers& e, bool& counted) {
        const size_t d = e.dataEnd;
        if (d == n_ || (*this)[d] == kRecordEnd)
            return d == n_ ? d : d + 1;
        if (Evaluate(d).agrees)
            return d;
        const size_t g = (*this)[d] == kFieldEnd ? d + 1 : d;
        if (g > d && (g == n_ || Evaluate(g).agrees))
            return g;
        const size_t limit = std::min(n_, d + kRecordReach);
        const size_t t = CachedFind(kRecordEnd, d, limit, searches_.recordEnd);
        if (t < limit && (*this)[t - 1] == kFieldEnd && !Label(d) && Counts(e, d, t) &&
            NextReadable(d, t) == kNone) {
            for (size_t x = d; x < t;) {
                const size_t f = Find(kFieldEnd, x, t);
                r_.unlisted += f > x ? 1 : 0;
                x = f + 1;
            }
            counted = true;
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
            while (to > 0 && Byte(to - 1) >= r_.damageFrom + static_cast<int64_t>(Step) &&
                   PaddingAt(to - 1) == 1)
                --to;
        }
        r_.Add(Stretch::Kind::Damaged, r_.damageFrom, Byte(to), r_.damageRecords);
        r_.damaged += r_.damageRecords;
        Add(Stretch::Kind::Padding, to, y);
        r_.damageFrom = -1;
        r_.damageRecords = 0;
    }

    // The file unit of a held place, in this alignment's units.
    int64_t To(size_t i) const { return base_ + static_cast<int64_t>(i); }
    // The file byte a held place begins on.
    int64_t Byte(size_t i) const { return To(i) * static_cast<int64_t>(Step) + shift_; }
    // The first held place that begins on byte `b` or later.
    size_t PlaceFrom(int64_t b) const {
        const int64_t first = Byte(0);
        if (b <= first)
            return 0;
        const auto i = static_cast<size_t>((b - first + static_cast<int64_t>(Step) - 1) /
                                           static_cast<int64_t>(Step));
        return std::min(i, n_);
    }

    void Add(Stretch::Kind kind, size_t from, size_t to, int records = 0) {
        r_.Add(kind, Byte(from), Byte(to), records);
    }

    // In a damaged stretch, from the held place p on: it ends where a record
    // agrees; readable labels on the way are counted. (A label in a note may
    // be followed by as many fields as it has entries and a record
    // terminator: no record read by its fields ends a damaged stretch.) In a
    // UTF-16 file the units may begin on the other byte after the damage:
    // `other` is the held part in that alignment, searched alike, and the
    // first record that agrees in either ends the stretch.
    Piece InDamage(size_t p, Framer* other) {
        Piece piece;
        const size_t scanTo = atEnd_ ? n_ : std::min(n_, p + kChunk);
        const int64_t from = std::max(r_.scanFrom, Byte(p));
        const int64_t until = Byte(scanTo);
        labels_.clear();
        int64_t begins = Scan(from, until, labels_);
        Framer* closing = this;
        if (other) {
            const int64_t there = other->Scan(from, begins >= 0 ? begins : until, labels_);
            if (there >= 0) {
                begins = there;
                closing = other;
            }
        }
        for (const int64_t at : labels_)
            r_.damageRecords += begins < 0 || at < begins ? 1 : 0;
        r_.labels = r_.labels || !labels_.empty();
        if (begins >= 0) {
            r_.shift = closing->shift_;
            closing->CloseDamage(closing->PlaceFrom(begins));
            piece.to = begins;
            return piece;
        }
        if (scanTo == n_ && atEnd_) {
            CloseDamage(n_);
            piece.to = Byte(n_);
            return piece;
        }
        r_.scanFrom = until;
        piece.to = until;
        return piece;
    }

    // The first place in the bytes [from, until) where a record begins, -1
    // when there is none; the readable labels before it go to `labels`.
    int64_t Scan(int64_t from, int64_t until, std::vector<int64_t>& labels) {
        size_t y = PlaceFrom(from);
        const size_t to = PlaceFrom(until);
        while ((y = NextReadable(y, to)) != kNone) {
            const Numbers e = Evaluate(y);
            if (Begins(e))
                return Byte(y);
            labels.push_back(Byte(y));
            y = e.directoryEnd + 1;
        }
        return -1;
    }

    // Frames from the held place p on: a record to read, or the stretches
    // accounted for on the way, or the end. `other`: in a UTF-16 file, the
    // held part in the other alignment.
    Piece Next(size_t p, Framer* other) {
        if (r_.damageFrom >= 0)
            return InDamage(p, other);
        Piece piece;
        if (p == n_) {
            piece.kind = Piece::Kind::kEnd;
            return piece;
        }
        size_t q = p;
        bool ended = false;  // a stray record terminator among the padding
        for (size_t k; q < n_ && (k = PaddingAt(q)) > 0; q += k)
            ended = ended || (*this)[q] == kRecordEnd;
        if (q > p) {
            Add(Stretch::Kind::Padding, p, q);
            r_.afterTerminator = r_.afterTerminator || ended;
            piece.to = Byte(q);
            return piece;
        }
        const Numbers e = Evaluate(p);
        if (Begins(e)) {
            Shown(e.countings, e.telling > 0);
            bool counted = false;
            const size_t end = RecordEnd(e, counted);
            const bool noted = e.lengthFalse && !counted;
            r_.mislabelled += noted ? 1 : 0;
            Add(Stretch::Kind::Record, p, end, 1);
            r_.labels = true;
            r_.afterTerminator = (*this)[end - 1] == kRecordEnd;
            return {Piece::Kind::kRecord, Byte(p), Byte(end), InDirectoryOrder(p), noted};
        }
        if (r_.afterTerminator) {
            if (const ToolkitRecord way = ToolkitRecordAt(p); way.end != kNone) {
                r_.labels = true;
                if (way.byFields) {
                    Add(Stretch::Kind::ByFields, p, way.end, 1);
                    ++r_.byFields;
                    return {Piece::Kind::kByFields, Byte(p), Byte(way.end)};
                }
                Add(Stretch::Kind::Record, p, way.end, 1);
                ++r_.mislabelled;
                return {Piece::Kind::kRecord, Byte(p), Byte(way.end), InDirectoryOrder(p), true};
            }
        }
        r_.afterTerminator = false;
        r_.damageFrom = Byte(p);
        r_.damageRecords = 1;
        r_.labels = r_.labels || Label(p);
        r_.scanFrom = e.readable ? Byte(e.directoryEnd + 1) : Byte(p + 1);
        piece.to = Byte(p);
        return piece;
    }

    // A record that agrees and tells countings apart shows the file's
    // countings: those the file has shown that it agrees in, else its own.
    void Shown(unsigned agreed, bool telling) {
        if (!telling)
            return;
        const unsigned countings = Fold<Step>(agreed);
        const unsigned shown = (countings & r_.counting) != 0 ? countings & r_.counting : countings;
        if (shown != r_.counting) {
            r_.counting = shown;
            for (Searches& s : r_.searches)
                s.readable = {};
        }
    }

    // Looks over the held part for records that agree in telling countings
    // and prove it (all their numbers agree there), before anything is read:
    // the counting that the most fields outside ASCII agree in is the file's
    // from its first record on (a record with one false length may agree in
    // another counting by chance, a record of many such fields hardly). On a
    // tie, the earliest record's counting.
    void LearnCounting() {
        constexpr int kEnough = 32;
        const size_t to = atEnd_ ? n_ : n_ - std::min(n_, kCountReach);
        std::array<int, kCountings> fields{};
        std::array<int, kCountings> first{};
        int telling = 0;
        for (size_t y = 0; telling < kEnough && (y = NextReadable(y, to)) != kNone;) {
            const Numbers e = Evaluate(y);
            if (e.agrees && e.telling > 0) {
                ++telling;
                const unsigned countings = Fold<Step>(e.countings);
                for (size_t c = 0; c < kCountings; ++c) {
                    if ((countings >> c) & 1) {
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
        if (fields[best] > 0) {
            r_.counting = 1u << best;
            // As many fields in another counting: the file has shown both.
            for (size_t c = 0; c < kCountings; ++c)
                r_.learned |= fields[c] == fields[best] ? 1u << c : 0;
        }
        searches_.readable = {};  // labels found readable before it was known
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
    int shift_;
    bool atEnd_;
    Iso2709Collection::Reading& r_;
    Searches& searches_;
    std::vector<Entry> entries_;
    std::vector<Entry> scratchEntries_;
    std::u16string text_;
    std::vector<int64_t> labels_;
    bool telling_ = false;  // Numbers::telling is wanted whatever the file has shown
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
    return 0;  // a record the toolkit cannot read is counted as damaged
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
int Iso2709Collection::MislabelledRecords() const {
    return reading_ ? reading_->mislabelled : 0;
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
    // The file's form, as the toolkit finds it at the start of a file, past
    // any NUL bytes; UTF-16 also where its units begin on odd bytes for the
    // most part (a first record that lost or gained a byte).
    size_t nuls = 0;
    while (nuls < first.size() && first[nuls] == 0)
        ++nuls;
    long extra = 0;
    long codePage = ravelt::CMarcFile::DetectForm(first.substr(nuls, 2048), extra);
    if (codePage != -1 && nuls < first.size()) {
        long odd = 0;
        if (ravelt::CMarcFile::DetectForm(first.substr(nuls + 1, 2048), odd) == -1 ||
            LonelyZeros(first.substr(nuls, 2048))) {
            codePage = -1;
            extra = 0;
        }
    }
    Reading& r = *reading_;
    r.utf16 = codePage == -1;
    if (r.utf16) {
        file_->SetAttributeEx(-1, 0, extra);
        // The NULs are padding, and the units begin where they end.
        r.shift = static_cast<int>(nuls % 2);
        r.Add(Stretch::Kind::Padding, 0, static_cast<int64_t>(nuls), 0);
        position_ = static_cast<int64_t>(nuls);
        Framer<2>(first.substr(static_cast<size_t>(r.shift)), 0, r.shift, atEnd_, r)
            .LearnCounting();
    } else {
        Framer<1>(first, 0, 0, atEnd_, r).LearnCounting();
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
    Reading& r = *reading_;
    while (true) {
        Hold();
        const std::string_view held(held_.get(), heldSize_);
        Piece piece;
        if (r.utf16) {
            const auto units = [&](int shift) {
                return Framer<2>(held.substr(std::min<size_t>(held.size(), shift)), heldAt_ / 2,
                                 shift, atEnd_, r);
            };
            Framer<2> framer = units(r.shift);
            Framer<2> other = units(1 - r.shift);
            piece = framer.Next(static_cast<size_t>((position_ - heldAt_ - r.shift) / 2), &other);
        } else {
            piece = Framer<1>(held, heldAt_, 0, atEnd_, r)
                        .Next(static_cast<size_t>(position_ - heldAt_), nullptr);
        }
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
        position_ = piece.to;
        if (piece.kind == Piece::Kind::kMoved)
            continue;
        const std::string_view bytes =
            piece.rebuilt ? std::string_view(r.rebuilt)
                          : held.substr(static_cast<size_t>(piece.from - heldAt_),
                                        static_cast<size_t>(piece.to - piece.from));
        std::u16string text;
        if (r.utf16) {
            // Read as the toolkit reads a record of a UTF-16 file that does
            // not begin the file (at the start it would look at the file's
            // form again, in this record's bytes alone).
            long long at = std::max<long long>(piece.from, 2);
            if (buffer_.empty())
                buffer_.resize(kRecordUnits);
            const long n = file_->ReadFromIso2709(buffer_.data(), kRecordUnits, bytes, at, at);
            if (n > 0)
                text.assign(buffer_.data(), static_cast<size_t>(n));
        } else {
            // Each record in its own character set, whatever the records
            // before it were: a file may join several writers' files.
            text = ravelt::CMarcFile::BytesToJinei(bytes, CodePageOf(bytes, latin_));
        }
        if (!text.empty())
            return text;
        // A record the toolkit cannot read (there is no known one) is damaged,
        // counted once.
        Stretch& s = r.stretches.back();
        if (s.kind == Stretch::Kind::ByFields)
            --r.byFields;
        r.mislabelled -= piece.noted ? 1 : 0;
        s.kind = Stretch::Kind::Damaged;
        ++r.damaged;
    }
}

}  // namespace qorp
