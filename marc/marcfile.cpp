#include "marc/marcfile.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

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

long long Tell(int fd) {
    return ::lseek(fd, 0, SEEK_CUR);
}

// Reads up to `size` bytes at `offset`; a failed read is the end of data.
std::string ReadBytes(int fd, long long offset, size_t size) {
    std::string buf(size, '\0');
    size_t got = 0;
    while (got < size) {
        ssize_t n = ::pread(fd, buf.data() + got, size - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    buf.resize(got);
    return buf;
}

// Gathers one record's bytes into `record`, starting with `block` (read at
// `pos`) and reading further blocks at need, up to and including the record
// terminator or at most kCollectBytes. `unit` is 1 for 8-bit files and 2 for
// UTF-16, where the terminator is a whole unit (0x1D 0x00) on a unit
// boundary. True when the terminator was found.
bool CollectRecord(int fd, long long pos, std::string block, size_t unit, std::string& record) {
    while (true) {
        const size_t usable = block.size() - block.size() % unit;
        size_t end = block.find(kRecordEnd);
        while (end != std::string::npos && end < usable &&
               (end % unit != 0 || (unit == 2 && block[end + 1] != 0)))
            end = block.find(kRecordEnd, end + 1);
        if (end != std::string::npos && end < usable) {
            record.append(block, 0, end + unit);
            return true;
        }
        record.append(block, 0, usable);
        if (block.size() < kBlock || record.size() >= kCollectBytes)
            return false;
        block = ReadBytes(fd, pos + static_cast<long long>(record.size()), kBlock);
        if (block.empty())
            return false;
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

// The start-of-file test for UTF-16: the five length digits as ASCII units.
bool LooksUtf16(std::string_view b) {
    if (b.size() < 10)
        return false;
    for (size_t i = 0; i < 10; i += 2) {
        if (!IsDigit(static_cast<unsigned char>(b[i])) || b[i + 1] != 0)
            return false;
    }
    return true;
}

// Well-formed lead and continuation bytes and at least one multi-byte sequence.
bool LooksUtf8(std::string_view b) {
    bool multi = false;
    for (size_t i = 0; i < b.size();) {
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

// Control characters become blanks: below 0x20 in the label, below ESC after it.
void BlankControls(std::u16string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] < (i < 24 ? 0x20 : 0x1B))
            text[i] = u' ';
    }
}

std::u16string DecodeBytes(std::string_view bytes, long codePage) {
    if (codePage == -1)
        return platform::codepage::DecodeUtf16Le(bytes);
    if (codePage == -2)
        return marc8::Decode(bytes);
    return platform::codepage::Decode(bytes, static_cast<int>(codePage));
}

bool IsDefault(long codePage) {
    return codePage == -1 || codePage == 0;
}

}  // namespace

CMarcFile::CMarcFile() = default;
CMarcFile::~CMarcFile() = default;

void CMarcFile::SetAttribute(long codePage, long addCrLf) {
    if (codePage != codePage_)
        runsInSystemText_ = false;  // the caller's own choice of character set
    codePage_ = codePage;
    addCrLf_ = addCrLf;
}

void CMarcFile::GetAttribute(long& codePage, long& addCrLf) const {
    codePage = codePage_;
    addCrLf = addCrLf_;
}

void CMarcFile::SetAttributeEx(long codePage, long addCrLf, long extra) {
    if (codePage != codePage_)
        runsInSystemText_ = false;  // the caller's own choice of character set
    codePage_ = codePage;
    addCrLf_ = addCrLf;
    extra_ = extra;
}

void CMarcFile::GetAttributeEx(long& codePage, long& addCrLf, long& extra) const {
    codePage = codePage_;
    addCrLf = addCrLf_;
    extra = extra_;
}

std::u16string CMarcFile::DecodeRecord(std::string_view bytes, long codePage, long* style) {
    std::u16string text = DecodeBytes(bytes, codePage);
    BlankControls(text);
    return marc8::ConvertEaccRuns(text, style);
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

long CMarcFile::Deliver(std::u16string_view iso, char16_t* out, long capacity) {
    std::u16string jinei = Iso2Jinei(iso);
    // A record that cannot be framed, or whose text does not fit, is skipped.
    if (jinei.empty() || static_cast<long>(jinei.size()) >= capacity)
        return 0;
    std::copy(jinei.begin(), jinei.end(), out);
    out[jinei.size()] = 0;
    return static_cast<long>(jinei.size());
}

long CMarcFile::ReadUtf16(char16_t* out, long capacity, int fd, long long start) {
    std::string first = ReadBytes(fd, start, kBlock);
    if (first.size() < 24)
        return -1;
    // Skip to the first digit unit (a byte-order mark, line ends).
    long long pos = start;
    std::string record;
    size_t skip = 0;
    while (skip + 1 < first.size() &&
           !(IsDigit(static_cast<unsigned char>(first[skip])) && first[skip + 1] == 0))
        skip += 2;
    if (skip + 1 >= first.size()) {
        ::lseek(fd, static_cast<off_t>(start + first.size()), SEEK_SET);
        return 0;
    }
    pos = start + static_cast<long long>(skip);
    const bool found = CollectRecord(fd, pos, first.substr(skip), 2, record);
    ::lseek(fd, static_cast<off_t>(pos + static_cast<long long>(record.size())), SEEK_SET);
    if (!found && record.size() >= kCollectBytes)
        return 0;
    const long units = static_cast<long>(record.size() / 2);
    if (units >= capacity)
        return 0;
    // UTF-16 text holds its characters as they are: no EACC runs to convert.
    std::u16string text = platform::codepage::DecodeUtf16Le(record);
    BlankControls(text);
    return Deliver(text, out, capacity);
}

long CMarcFile::ReadAt(char16_t* out, long capacity, int fd, long long start) {
    if (start != 0 && codePage_ == -1)
        return ReadUtf16(out, capacity, fd, start);
    std::string first = ReadBytes(fd, start, kBlock);
    if (first.size() < 24)
        return -1;
    // The form of the file is found at its start, and only when the caller
    // left the character set at its default.
    if (start == 0 && IsDefault(codePage_)) {
        if (static_cast<unsigned char>(first[0]) == 0xFF &&
            static_cast<unsigned char>(first[1]) == 0xFE) {
            codePage_ = -1;
            extra_ = 1;
            return ReadUtf16(out, capacity, fd, 2);
        }
        if (LooksUtf16(first)) {
            codePage_ = -1;
            extra_ = 0;
            return ReadUtf16(out, capacity, fd, 0);
        }
        if (first.compare(0, 3, "\xEF\xBB\xBF") == 0) {
            codePage_ = 65001;
            extra_ = 1;
        } else {
            codePage_ = 0;
        }
    }
    if (codePage_ == -1)
        return ReadUtf16(out, capacity, fd, start);

    size_t skip = 0;
    while (skip < first.size() && !IsDigit(static_cast<unsigned char>(first[skip])))
        ++skip;
    std::string record;
    const long long pos = start + static_cast<long long>(skip);
    const bool found = CollectRecord(fd, pos, first.substr(skip), 1, record);
    ::lseek(fd, static_cast<off_t>(pos + static_cast<long long>(record.size())), SEEK_SET);
    if (record.empty() || (!found && record.size() >= kCollectBytes))
        return 0;

    if (start == 0 && codePage_ == 0 && LooksUtf8(record))
        codePage_ = 65001;
    long style = 0;
    std::u16string text = DecodeRecord(record, runsInSystemText_ ? 0 : codePage_, &style);
    if (style) {
        if (codePage_ == 0) {
            // EACC runs in a file of the system code page. Its other bytes are
            // still GBK text, and reading them as MARC-8 would turn every
            // Chinese character into Latin letters and marks.
            codePage_ = -2;
            runsInSystemText_ = true;
        }
        if (codePage_ == -2)
            extra_ = style;
    }
    if (static_cast<long>(text.size()) >= capacity)
        return 0;
    return Deliver(text, out, capacity);
}

long CMarcFile::ReadFromIso2709(char16_t* out, long capacity, int fd) {
    if (!out || capacity <= 0)
        return 0;
    long long start = Tell(fd);
    if (start < 0)
        return -1;
    return ReadAt(out, capacity, fd, start);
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
    // Count record terminators backwards: the one that ends the current
    // record, the one before the previous record, and the previous record
    // starts right after the third.
    int total = 0;
    long long newPos = -1;
    long long end = from;
    while (newPos < 0) {
        long long begin = std::max<long long>(0, end - static_cast<long long>(kBlock));
        if (wide)
            begin &= ~1LL;
        std::string block = ReadBytes(fd, begin, static_cast<size_t>(end - begin));
        size_t i = block.size();
        if (wide)
            i &= ~size_t{1};
        while (i > 0) {
            const size_t step = wide ? 2 : 1;
            i -= step;
            bool hit = wide ? (block[i] == kRecordEnd && i + 1 < block.size() && block[i + 1] == 0)
                            : block[i] == kRecordEnd;
            if (hit && ++total == 3) {
                newPos = begin + static_cast<long long>(i + step);
                break;
            }
        }
        if (newPos >= 0)
            break;
        if (begin == 0) {
            if (total == 2)
                newPos = 0;
            else
                return -1;
            break;
        }
        end = begin;
    }
    if (::lseek(fd, static_cast<off_t>(newPos), SEEK_SET) < 0)
        return -1;
    if (wide)
        return ReadUtf16(out, capacity, fd, newPos);
    return ReadAt(out, capacity, fd, newPos);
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
