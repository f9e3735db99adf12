#include "marc/marcfile.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "marc/elements-p.h"
#include "marc/marc8-p.h"
#include "platform/codepage.h"

namespace ravelt {

namespace {

constexpr size_t kBlock = 2048;
// The most bytes collected for one record; a record without its terminator
// within this many bytes is skipped.
constexpr size_t kCollectBytes = 256000;
constexpr char kRecordEnd = 0x1D;
// Read-ahead: a read at a new place takes a small piece of the file, reading
// on from there takes large blocks.
constexpr size_t kProbeBytes = 8192;
constexpr size_t kAheadBytes = 256 * 1024;

long long Tell(int fd) {
    return ::lseek(fd, 0, SEEK_CUR);
}

// Reads up to `size` bytes at `offset`; a failed read is the end of data.
size_t ReadInto(int fd, long long offset, char* buf, size_t size) {
    size_t got = 0;
    while (got < size) {
        ssize_t n = ::pread(fd, buf + got, size - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    return got;
}

std::string ReadBytes(int fd, long long offset, size_t size) {
    std::string buf(size, '\0');
    buf.resize(ReadInto(fd, offset, buf.data(), size));
    return buf;
}

struct Collected {
    size_t size;  // bytes of the record, its terminator included when found
    bool found;   // the record terminator was met
};

// Finds the end of the record that begins at `pos`: its bytes run up to and
// including the record terminator (for UTF-16, `unit` 2, a whole unit 1D 00
// on a unit boundary), or to the end of the file. Without a terminator the
// search gives up at the first block boundary at or past kCollectBytes, the
// blocks being counted from the first one, which holds `firstChunk` bytes.
// `window(offset, want)` gives the file's bytes.
template <typename Window>
Collected FindRecordEnd(Window&& window, long long pos, size_t firstChunk, size_t unit) {
    const size_t limit = firstChunk + (kCollectBytes - firstChunk + kBlock - 1) / kBlock * kBlock;
    size_t want = std::min(limit, std::max(firstChunk, kProbeBytes / 2));
    size_t searched = 0;
    while (true) {
        const std::string_view bytes = window(pos, want);
        const size_t usable = bytes.size() - bytes.size() % unit;
        for (size_t end = bytes.find(kRecordEnd, searched); end < usable;
             end = bytes.find(kRecordEnd, end + 1)) {
            if (end % unit == 0 && (unit == 1 || bytes[end + 1] == 0))
                return {end + unit, true};
        }
        searched = usable;
        if (bytes.size() < want)
            return {usable, false};  // the end of the file
        if (want == limit)
            return {limit, false};
        want = std::min(limit, want * 2);
    }
}

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

bool IsDigit(unsigned c) {
    return c >= '0' && c <= '9';
}

// UTF-16LE text of MARC records shows by its bytes: the label, the directory,
// indicators, subfield codes and terminators are ASCII units, a non-zero byte
// followed by a zero one at an even offset. Text of an 8-bit character set has
// a zero byte only where NULs were put in, and then as often at odd offsets
// as at even ones. Pairs of two zero bytes (NUL padding) say nothing.
bool LooksUtf16(std::string_view b) {
    size_t ascii = 0;    // x 00
    size_t swapped = 0;  // 00 x
    size_t pairs = 0;    // any pair but 00 00
    for (size_t i = 0; i + 1 < b.size(); i += 2) {
        const bool low = b[i] != 0, high = b[i + 1] != 0;
        ascii += low && !high;
        swapped += !low && high;
        pairs += low || high;
    }
    return ascii >= 24 && ascii > 3 * swapped && 8 * ascii >= pairs;
}

// Well-formed lead and continuation bytes and at least one multi-byte sequence.
bool LooksUtf8(std::string_view b) {
    bool multi = false;
    for (size_t i = 0; i < b.size();) {
#ifdef __SSE2__
        // Runs of ASCII are passed over sixteen bytes at a time.
        if (b.size() - i >= 16 && _mm_movemask_epi8(_mm_loadu_si128(
                                      reinterpret_cast<const __m128i*>(b.data() + i))) == 0) {
            i += 16;
            continue;
        }
#endif
        const auto c = static_cast<unsigned char>(b[i]);
        size_t more;
        if (c < 0x80)
            more = 0;
        else if (c >= 0xC0 && c <= 0xDF)
            more = 1;
        else if (c >= 0xE0 && c <= 0xEF)
            more = 2;
        else if (c >= 0xF0 && c <= 0xF7)
            more = 3;
        else
            return false;
        if (more > 0 && i + more >= b.size())
            return false;
        for (size_t k = 1; k <= more; ++k) {
            const auto d = static_cast<unsigned char>(b[i + k]);
            if (d < 0x80 || d > 0xBF)
                return false;
        }
        multi = multi || more > 0;
        i += more + 1;
    }
    return multi;
}

bool IsAscii(std::string_view b) {
    const char* p = b.data();
    const char* const end = p + b.size();
#ifdef __SSE2__
    // Sixteen bytes at a time, stopping at the first block with a high byte.
    for (; end - p >= 16; p += 16) {
        if (_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))) != 0)
            return false;
    }
#endif
    unsigned char any = 0;
    for (; p < end; ++p)
        any |= static_cast<unsigned char>(*p);
    return any < 0x80;
}

// GBK's double-byte form: every byte from 0x81 on leads a pair whose second
// byte is 0x40 to 0xFE but 0x7F.
bool LooksGbk(std::string_view b) {
    for (size_t i = 0; i < b.size(); ++i) {
        const auto c = static_cast<unsigned char>(b[i]);
        if (c < 0x80)
            continue;
        if (c == 0x80 || c == 0xFF || i + 1 == b.size())
            return false;
        const auto d = static_cast<unsigned char>(b[++i]);
        if (d < 0x40 || d == 0x7F || d == 0xFF)
            return false;
    }
    return true;
}

// A record of a file in the system code page is UTF-8 when its bytes hold
// UTF-8 sequences and nothing that is not UTF-8, or when its label says so
// (MARC 21 coding scheme "a" at position 9) and its bytes are not those of the
// code page instead: a file converted to GBK keeps the label it had. GBK text
// practically never passes for UTF-8.
bool IsUtf8Record(std::string_view record) {
    if (LooksUtf8(record))
        return true;
    return record.size() > 9 && record[9] == 'a' &&
           (platform::codepage::IsValidUtf8(record) || !LooksGbk(record));
}

// Code pages that read the bytes 0x00 to 0x7F as ASCII.
bool IsAsciiBased(long codePage) {
    switch (codePage) {
        case 0:
        case 936:
        case 1252:
        case 20127:
        case 28591:
        case 54936:
        case 65001:
            return true;
        default:
            return false;
    }
}

void Widen(std::string_view bytes, std::u16string& out) {
    out.resize(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i)
        out[i] = static_cast<unsigned char>(bytes[i]);
}

// 8-bit record bytes to one unit per character (-2: MARC-8, EACC runs left
// as their bytes).
void DecodeBytes(std::string_view bytes, long codePage, std::u16string& out) {
    if (codePage == -1)
        out = platform::codepage::DecodeUtf16Le(bytes);
    else if (codePage == -2)
        out = marc8::Decode(bytes);
    else if (codePage == 28591 || (IsAsciiBased(codePage) && IsAscii(bytes)))
        Widen(bytes, out);  // the code page maps these bytes to the same units
    else
        platform::codepage::DecodeInto(bytes, static_cast<int>(codePage), out);
}

// Control characters become blanks: below 0x20 in the label, below ESC after
// it. True when an ESC stands after the label, so EACC runs may follow.
bool BlankControls(std::u16string& text) {
    const size_t label = std::min<size_t>(24, text.size());
    for (size_t i = 0; i < label; ++i) {
        if (text[i] < 0x20)
            text[i] = u' ';
    }
    bool escape = false;
    size_t i = label;
#ifdef __SSE2__
    // Eight units at a time: those up to 0x1A become blanks, an ESC is noted.
    const __m128i upToSub = _mm_set1_epi16(0x1A);
    const __m128i esc = _mm_set1_epi16(0x1B);
    const __m128i blank = _mm_set1_epi16(u' ');
    const __m128i zero = _mm_setzero_si128();
    __m128i seenEsc = zero;
    for (; text.size() - i >= 8; i += 8) {
        auto* at = reinterpret_cast<__m128i*>(text.data() + i);
        const __m128i v = _mm_loadu_si128(at);
        const __m128i control = _mm_cmpeq_epi16(_mm_subs_epu16(v, upToSub), zero);
        seenEsc = _mm_or_si128(seenEsc, _mm_cmpeq_epi16(v, esc));
        if (_mm_movemask_epi8(control) != 0)
            _mm_storeu_si128(
                at, _mm_or_si128(_mm_andnot_si128(control, v), _mm_and_si128(control, blank)));
    }
    escape = _mm_movemask_epi8(seenEsc) != 0;
#endif
    for (; i < text.size(); ++i) {
        if (text[i] <= 0x1B) {
            escape = escape || text[i] == 0x1B;
            if (text[i] < 0x1B)
                text[i] = u' ';
        }
    }
    return escape;
}

// Blanks control characters and converts the EACC runs of decoded text;
// `style` as ConvertEaccRuns.
void BlankAndConvertRuns(std::u16string& text, long* style) {
    if (BlankControls(text))
        text = marc8::ConvertEaccRuns(text, style);
}

bool IsDefault(long codePage) {
    return codePage == -1 || codePage == 0;
}

// The position of the last record terminator before `before` (for UTF-16 a
// unit 1D 00 on a unit boundary), or -1 when there is none.
long long PrevTerminator(int fd, long long before, bool wide) {
    long long end = before;
    while (end > 0) {
        long long begin = std::max<long long>(0, end - static_cast<long long>(kBlock));
        if (wide)
            begin &= ~1LL;
        const std::string block = ReadBytes(fd, begin, static_cast<size_t>(end - begin));
        for (size_t i = block.size(); i-- > 0;) {
            if (block[i] != kRecordEnd)
                continue;
            if (!wide || (i % 2 == 0 && i + 1 < block.size() && block[i + 1] == 0))
                return begin + static_cast<long long>(i);
        }
        if (block.size() < static_cast<size_t>(end - begin))
            return -1;  // a failed read is the end of data
        end = begin;
    }
    return -1;
}

}  // namespace

CMarcFile::CMarcFile() = default;
CMarcFile::~CMarcFile() = default;

void CMarcFile::SetAttribute(long codePage, long addCrLf) {
    SetAttributeEx(codePage, addCrLf, extra_);
}

void CMarcFile::GetAttribute(long& codePage, long& addCrLf) const {
    codePage = codePage_;
    addCrLf = addCrLf_;
}

void CMarcFile::SetAttributeEx(long codePage, long addCrLf, long extra) {
    if (codePage != codePage_) {
        // The caller's own choice of character set; giving back what was read
        // keeps the way the file is read.
        textCodePage_ = kNoTextCodePage;
        guessUtf8_ = codePage == 0;
    }
    codePage_ = codePage;
    addCrLf_ = addCrLf;
    extra_ = extra;
}

void CMarcFile::GetAttributeEx(long& codePage, long& addCrLf, long& extra) const {
    codePage = codePage_;
    addCrLf = addCrLf_;
    extra = extra_;
}

long CMarcFile::DetectForm(std::string_view head, long& extra) {
    if (platform::codepage::HasUtf16LeBom(head)) {
        extra = 1;
        return -1;
    }
    if (LooksUtf16(head)) {
        extra = 0;
        return -1;
    }
    if (head.starts_with("\xEF\xBB\xBF")) {
        extra = 1;
        return 65001;
    }
    return 0;
}

std::u16string CMarcFile::DecodeRecord(std::string_view bytes, long codePage, long* style) {
    std::u16string text;
    DecodeBytes(bytes, codePage, text);
    BlankAndConvertRuns(text, style);
    return text;
}

std::u16string CMarcFile::BytesToJinei(std::string_view bytes, long codePage) {
    return Iso2Jinei(DecodeRecord(bytes, codePage));
}

std::string CMarcFile::EncodeRecord(std::u16string_view iso, long codePage, long extra) {
    if (codePage == -1)
        return platform::codepage::EncodeUtf16Le(iso, false);
    std::string bytes = codePage == -2
                            ? marc8::Encode(iso, extra)
                            : platform::codepage::Encode(iso, static_cast<int>(codePage));
    if (!FixByteLengths(bytes))
        return {};
    return bytes;
}

std::string_view CMarcFile::Window(int fd, long long offset, size_t want) {
    if (inMemory_) {
        if (offset < memoryAt_ || offset - memoryAt_ >= static_cast<long long>(memory_.size()))
            return {};
        return memory_.substr(static_cast<size_t>(offset - memoryAt_), want);
    }
    if (fd != windowFd_ || offset < windowAt_ ||
        offset > windowAt_ + static_cast<long long>(windowHeld_)) {
        windowFd_ = fd;
        windowAt_ = offset;
        windowHeld_ = 0;
    }
    size_t from = static_cast<size_t>(offset - windowAt_);
    if (windowHeld_ - from < want) {
        // Keep what is held from `offset` on and read the rest behind it; a
        // short window is read again, as the file may have grown.
        const bool readingOn = windowHeld_ > 0;
        if (windowHeld_ > from)
            std::memmove(window_.data(), window_.data() + from, windowHeld_ - from);
        windowHeld_ -= from;
        windowAt_ = offset;
        from = 0;
        const size_t fill = std::max(want, readingOn ? kAheadBytes : kProbeBytes);
        if (window_.size() < fill)
            window_.resize(fill);
        windowHeld_ += ReadInto(fd, windowAt_ + static_cast<long long>(windowHeld_),
                                window_.data() + windowHeld_, fill - windowHeld_);
    }
    return std::string_view(window_.data() + from, std::min(want, windowHeld_ - from));
}

void CMarcFile::LeaveAt(long long offset) {
    lastEnd_ = offset;
}

long CMarcFile::Deliver(std::u16string_view iso, char16_t* out, long capacity) {
    jinei_.clear();
    // A record that cannot be framed, or whose text does not fit, is skipped.
    if (!AppendJinei(iso, jinei_) || static_cast<long>(jinei_.size()) >= capacity)
        return 0;
    std::copy(jinei_.begin(), jinei_.end(), out);
    out[jinei_.size()] = 0;
    return static_cast<long>(jinei_.size());
}

long CMarcFile::ReadUtf16(char16_t* out, long capacity, int fd, long long start) {
    auto window = [&](long long offset, size_t want) { return Window(fd, offset, want); };
    const std::string_view first = window(start, kBlock);
    if (first.size() < 24)
        return -1;
    // Skip to the first digit unit (a byte-order mark, line ends).
    size_t skip = 0;
    while (skip + 1 < first.size() &&
           !(IsDigit(static_cast<unsigned char>(first[skip])) && first[skip + 1] == 0))
        skip += 2;
    if (skip + 1 >= first.size()) {
        LeaveAt(start + static_cast<long long>(first.size()));
        return 0;
    }
    const long long pos = start + static_cast<long long>(skip);
    const size_t firstChunk = (first.size() - skip) & ~size_t{1};
    const Collected record = FindRecordEnd(window, pos, firstChunk, 2);
    LeaveAt(pos + static_cast<long long>(record.size));
    if (!record.found && record.size >= kCollectBytes)
        return 0;
    const long units = static_cast<long>(record.size / 2);
    if (units >= capacity)
        return 0;
    // UTF-16 text holds its characters as they are: no EACC runs to convert.
    const std::string_view bytes = window(pos, record.size);
    text_.resize(static_cast<size_t>(units));
    for (size_t i = 0; i < text_.size(); ++i) {
        text_[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                         (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    }
    BlankControls(text_);
    return Deliver(text_, out, capacity);
}

long CMarcFile::ReadAt(char16_t* out, long capacity, int fd, long long start) {
    if (start != 0 && codePage_ == -1)
        return ReadUtf16(out, capacity, fd, start);
    auto window = [&](long long offset, size_t want) { return Window(fd, offset, want); };
    const std::string_view first = window(start, kBlock);
    if (first.size() < 24)
        return -1;
    // The form of the file is found at its start, and only when the caller
    // left the character set at its default.
    if (start == 0 && IsDefault(codePage_)) {
        textCodePage_ = kNoTextCodePage;
        guessUtf8_ = false;
        codePage_ = DetectForm(first, extra_);
        guessUtf8_ = codePage_ == 0;
        if (codePage_ == -1)
            return ReadUtf16(out, capacity, fd, extra_ != 0 ? 2 : 0);
    }
    if (codePage_ == -1)
        return ReadUtf16(out, capacity, fd, start);

    size_t skip = 0;
    while (skip < first.size() && !IsDigit(static_cast<unsigned char>(first[skip])))
        ++skip;
    if (skip == first.size()) {
        // No record begins in this block: pass it over.
        LeaveAt(start + static_cast<long long>(skip));
        return 0;
    }
    const long long pos = start + static_cast<long long>(skip);
    const Collected record = FindRecordEnd(window, pos, first.size() - skip, 1);
    LeaveAt(pos + static_cast<long long>(record.size));
    if (record.size == 0 || (!record.found && record.size >= kCollectBytes))
        return 0;
    const std::string_view bytes = window(pos, record.size);

    // The character set of the bytes outside EACC runs.
    long textCodePage = textCodePage_ != kNoTextCodePage ? textCodePage_ : codePage_;
    if (guessUtf8_ && (textCodePage == 0 || textCodePage == 65001)) {
        if (IsUtf8Record(bytes))
            textCodePage = 65001;
        else if (!IsAscii(bytes))
            textCodePage = 0;
        if (codePage_ == 0 || codePage_ == 65001)
            codePage_ = textCodePage;
    }
    DecodeBytes(bytes, textCodePage, text_);
    long style = 0;
    BlankAndConvertRuns(text_, &style);
    if (style) {
        if (codePage_ != -2 && codePage_ != 65001) {
            // EACC runs in a file of another 8-bit character set make it
            // MARC-8, and records appended with this object are written so.
            // Its other bytes are still read in their own character set:
            // read as MARC-8, GBK text would turn into Latin letters and marks.
            textCodePage_ = codePage_;
            codePage_ = -2;
        }
        if (codePage_ == -2)
            extra_ = style;
    }
    if (static_cast<long>(text_.size()) >= capacity)
        return 0;
    return Deliver(text_, out, capacity);
}

long CMarcFile::ReadFromHandle(char16_t* out, long capacity, int fd) {
    const long long start = Tell(fd);
    if (start < 0)
        return -1;
    if (fd != windowFd_ || start != lastEnd_)
        windowHeld_ = 0;  // not where the last read ended: read the file afresh
    const long r = ReadAt(out, capacity, fd, start);
    if (r != -1 && ::lseek(fd, static_cast<off_t>(lastEnd_), SEEK_SET) < 0)
        return -1;
    return r;
}

long CMarcFile::ReadFromIso2709(char16_t* out, long capacity, int fd) {
    if (!out || capacity <= 0)
        return 0;
    if (fd != windowFd_ || lastEnd_ < 0)
        return ReadFromHandle(out, capacity, fd);
    // Reading on where the last read left the file, as a caller walking the
    // file does: read there from the window, then move the file by what was
    // read. The one seek also says where the file stood: when the caller had
    // moved it, what this read found about the file's form is undone and the
    // record is read from the caller's place.
    const long codePage = codePage_, extra = extra_, textCodePage = textCodePage_;
    const bool guessUtf8 = guessUtf8_;
    const long long from = lastEnd_;
    const long r = ReadAt(out, capacity, fd, from);
    const long long moved = r == -1 ? 0 : lastEnd_ - from;
    const long long now = ::lseek(fd, static_cast<off_t>(moved), SEEK_CUR);
    if (now == from + moved)
        return r;
    codePage_ = codePage;
    extra_ = extra;
    textCodePage_ = textCodePage;
    guessUtf8_ = guessUtf8;
    lastEnd_ = -1;
    if (now < 0)
        return -1;
    const long long start = now - moved;
    windowHeld_ = 0;  // the caller moved the file: read it afresh
    const long again = ReadAt(out, capacity, fd, start);
    if (::lseek(fd, static_cast<off_t>(again == -1 ? start : lastEnd_), SEEK_SET) < 0)
        return -1;
    return again;
}

long CMarcFile::ReadFromIso2709(char16_t* out, long capacity, int fd, long long& position) {
    if (!out || capacity <= 0)
        return 0;
    if (position < 0)
        return -1;
    if (fd != windowFd_ || position != lastEnd_)
        windowHeld_ = 0;  // not where the last read ended: read the file afresh
    const long r = ReadAt(out, capacity, fd, position);
    if (r != -1)
        position = lastEnd_;
    return r;
}

long CMarcFile::ReadFromIso2709(char16_t* out, long capacity, std::string_view held,
                                long long heldAt, long long& position) {
    if (!out || capacity <= 0)
        return 0;
    inMemory_ = true;
    memory_ = held;
    memoryAt_ = heldAt;
    struct Back {
        CMarcFile& f;
        ~Back() {
            // The window and the place noted belong to handle reads.
            f.inMemory_ = false;
            f.memory_ = {};
            f.windowFd_ = -1;
            f.windowHeld_ = 0;
            f.lastEnd_ = -1;
        }
    } back{*this};
    const long r = ReadAt(out, capacity, -1, position);
    if (r != -1)
        position = lastEnd_;
    return r;
}

long CMarcFile::ReadFromIso2709(CMarc& record, int fd, int noLoad) {
    std::vector<char16_t> buf(static_cast<size_t>(kReadUnits));
    long r = ReadFromIso2709(buf.data(), kReadUnits, fd);
    if (r > 0 && !noLoad)
        record.SetContent(std::u16string_view(buf.data(), static_cast<size_t>(r)));
    return r;
}

long CMarcFile::ReadPrevRecord(char16_t* out, long capacity, int fd) {
    if (!out || capacity <= 0)
        return 0;
    const long long from = Tell(fd);
    if (from <= 0)
        return -1;
    const bool wide = codePage_ == -1;
    const long long unit = wide ? 2 : 1;
    // Count record terminators backwards: the one that ends the current
    // record, the one before the previous record, and the previous record
    // starts right after the third. A stray terminator (between records or
    // inside one) makes the record read from there end no earlier than the
    // current one; its start is then sought one terminator further back, so
    // that every read moves back or ends.
    int total = 0;
    long long mark = from;
    while (true) {
        const long long terminator = PrevTerminator(fd, mark, wide);
        long long start;
        if (terminator >= 0) {
            mark = terminator;
            if (++total < 3)
                continue;
            start = terminator + unit;
        } else if (total >= 2) {
            start = 0;
        } else {
            break;
        }
        if (::lseek(fd, static_cast<off_t>(start), SEEK_SET) < 0)
            return -1;
        windowHeld_ = 0;
        const long r =
            wide ? ReadUtf16(out, capacity, fd, start) : ReadAt(out, capacity, fd, start);
        if (r == -1) {
            lastEnd_ = start;
            return r;
        }
        if (lastEnd_ < from)
            return ::lseek(fd, static_cast<off_t>(lastEnd_), SEEK_SET) < 0 ? -1 : r;
        if (start == 0)
            break;
    }
    LeaveAt(from);
    ::lseek(fd, static_cast<off_t>(from), SEEK_SET);
    return -1;
}

long CMarcFile::ReadPrevRecord(CMarc& record, int fd) {
    std::vector<char16_t> buf(static_cast<size_t>(kReadUnits));
    long r = ReadPrevRecord(buf.data(), kReadUnits, fd);
    if (r > 0)
        record.SetContent(std::u16string_view(buf.data(), static_cast<size_t>(r)));
    return r;
}

long CMarcFile::AppendToIso2709(const char16_t* text, long length, int fd) {
    if (!text || length < 0)
        return 0;
    const long long pos = Tell(fd);
    if (pos < 0)
        return -1;
    windowHeld_ = 0;  // what was read ahead may be written over
    lastEnd_ = -1;
    std::u16string_view iso(text, static_cast<size_t>(length));
    std::string bytes;
    if (pos == 0 && extra_ != 0) {
        if (codePage_ == -1)
            bytes += "\xFF\xFE";
        if (codePage_ == 65001)
            bytes += "\xEF\xBB\xBF";
    }
    std::string record = EncodeRecord(iso, codePage_, extra_);
    long result = codePage_ == -1 || codePage_ == -2 ? length : static_cast<long>(record.size());
    if (codePage_ != -1 && (record.empty() || record.size() > static_cast<size_t>(kWriteBytes))) {
        // Too long for a record: nothing of it is written.
        record.clear();
        result = 0;
    }
    bytes += record;
    if (addCrLf_)
        bytes += codePage_ == -1 ? std::string("\r\0\n\0", 4) : std::string("\r\n");
    if (!WriteAll(fd, bytes))
        return -1;
    return result;
}

long CMarcFile::AppendToIso2709(CMarc& record, int fd) {
    std::u16string iso = Jinei2Iso(record);
    if (iso.empty())
        return 0;
    // The record's length in units when it was written; 0 when it was too
    // long to write, -1 when writing failed.
    long written = AppendToIso2709(iso.data(), static_cast<long>(iso.size()), fd);
    return written > 0 ? static_cast<long>(iso.size()) : written;
}

long CMarcFile::CvtCharset(const char16_t* iso, char* out, long max) {
    if (!iso || !out || max <= 0)
        return 0;
    std::u16string_view text(iso);
    const size_t room = 2 * static_cast<size_t>(max);
    if (codePage_ == -1) {
        if ((text.size() + 1) * 2 > room)
            return 0;
        std::string bytes = platform::codepage::EncodeUtf16Le(text, false);
        bytes.append(2, '\0');
        std::copy(bytes.begin(), bytes.end(), out);
        return static_cast<long>(text.size());
    }
    std::string bytes = EncodeRecord(text, codePage_, extra_);
    if (bytes.empty() || bytes.size() + 1 > room)
        return 0;
    std::copy(bytes.begin(), bytes.end(), out);
    out[bytes.size()] = 0;
    return static_cast<long>(bytes.size()) + (codePage_ == -2 ? 0 : 1);
}

int CMarcFile::AccessSubFld(CMarc& record, const char16_t* tag, const char16_t* code) {
    return GetSpecifySubFld(record, tag, code).IsNull() ? 0 : 1;
}

int CMarcFile::AccessSubFld(CMarc& record, const char16_t* tag, const char16_t* groupCode,
                            const char16_t* groupKey, const char16_t* code) {
    return GetSpecifySubFld(record, tag, groupCode, groupKey, code).IsNull() ? 0 : 1;
}

CSubField CMarcFile::GetSpecifySubFld(CMarc& record, const char16_t* tag, const char16_t* code) {
    CField field = record.GetField(tag, 0);
    if (field.IsEmpty())
        return CSubField();
    return field.GetSubFld(code, 0);
}

CSubField CMarcFile::GetSpecifySubFld(CMarc& record, const char16_t* tag, const char16_t* groupCode,
                                      const char16_t* groupKey, const char16_t* code) {
    CField field = record.GetField(tag, 0);
    if (field.IsEmpty() || !field.SetGroupStatus(groupCode))
        return CSubField();
    CGroup group = field.GetGroup(groupKey);
    if (group.IsEmpty())
        return CSubField();
    return group.GetSubFld(code, 0);
}

}  // namespace ravelt

extern "C" int OutMarc(const char16_t* text, int codePage, int extra, char* out, long outSize) {
    try {
        if (!text || !out || outSize < 2)
            return 0;
        ravelt::CMarc record;
        record.SetContent(text);
        ravelt::CMarcFile file;
        file.SetAttributeEx(codePage, 0, extra);
        std::u16string iso = ravelt::CMarcFile::Jinei2Iso(record);
        if (iso.empty())
            return 0;
        return static_cast<int>(file.CvtCharset(iso.c_str(), out, outSize / 2));
    } catch (...) {
        return 0;
    }
}
