/*
 * Checks, rewrites and decodes ISO 2709 records by their layout: a 24-byte label, 12-byte
 * directory entries closed by 0x1E, then the fields. RewrittenIso2709 stands apart: it works on
 * bytes alone and gives up at the first mismatch. For text, BlankControls runs first, then
 * DecodeRecordBytes picks UTF-8, DecodeFieldByField or the system code page, and ConvertEaccRuns
 * works on the UTF-16 result. Blanking has to come first because the directory walks take the
 * first 0x1E in the record as the directory's end. No state is kept between calls.
 */
#include "zoom/recorddecode.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/codepage.h"

namespace zoom {
namespace cp = platform::codepage;

namespace {

constexpr char kFieldEnd = 0x1E;

// The cast to unsigned char matters where char is signed: 0xE9 becomes U+00E9, while a plain char
// would widen to U+FFE9.
void AppendLatin1(std::u16string& out, std::string_view bytes) {
    const size_t at = out.size();
    out.resize(at + bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i)
        out[at + i] = static_cast<unsigned char>(bytes[i]);
}

std::u16string Latin1(std::string_view bytes) {
    std::u16string out;
    AppendLatin1(out, bytes);
    return out;
}

bool HasMultiByte(std::string_view bytes) {
    for (unsigned char c : bytes) {
        if (c >= 0x80)
            return true;
    }
    return false;
}

// Decimal digits of a fixed-width number; none when a byte is no digit.
bool ReadNumber(std::string_view digits, size_t* out) {
    // Callers pass at most five digits, so the sum cannot overflow. "00041" gives 41 and an empty
    // text gives 0; on failure `*out` stays untouched.
    size_t v = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<size_t>(c - '0');
    }
    *out = v;
    return true;
}

// Bytes in the system code page. Plain ASCII reads the same in every code
// page the records come in, and is widened without a converter.
std::u16string SystemText(std::string_view bytes) {
    return HasMultiByte(bytes) ? cp::Decode(bytes, cp::kSystem) : Latin1(bytes);
}

}  // namespace

std::optional<std::string> RewrittenIso2709(std::string_view rec) {
    constexpr char kSubfield = 0x1F, kRecordEnd = 0x1D;
    const auto printable = [](char c) { return c > 0x20 && c < 0x7F; };
    const auto indicator = [&](char c) { return c == ' ' || printable(c); };
    size_t length = 0, base = 0;
    if (rec.size() < 26 || !ReadNumber(rec.substr(0, 5), &length) || length != rec.size() ||
        !ReadNumber(rec.substr(12, 5), &base) || rec.back() != kRecordEnd)
        return std::nullopt;
    if (rec.substr(10, 2) != "22" || rec.substr(20, 3) != "450")
        return std::nullopt;
    // The label bytes the reader keeps must be ones it does not replace.
    for (size_t i : {5, 6, 7, 8, 9, 17, 18, 19, 23}) {
        const auto c = static_cast<unsigned char>(rec[i]);
        if (c < 0x20 || c > 0x7F)
            return std::nullopt;
    }
    // Whole 12-byte entries lie between the label and the directory's 0x1E, so base is 25 + 12 *
    // n: two entries give 49, with the 0x1E at 48. Testing base < 25 first keeps the unsigned
    // subtraction from wrapping.
    if (base < 25 || (base - 25) % 12 != 0 || base >= length || rec[base - 1] != kFieldEnd)
        return std::nullopt;
    if (rec.substr(0, length - 1).find(kRecordEnd) != std::string_view::npos ||
        rec.find('\0') != std::string_view::npos)
        return std::nullopt;
    struct Field {
        size_t start, length;
    };
    std::vector<Field> fields;
    fields.reserve((base - 25) / 12);
    for (size_t entry = 24; entry < base - 1; entry += 12) {
        size_t fieldLength = 0, start = 0;
        const std::string_view tag = rec.substr(entry, 3);
        if (!std::all_of(tag.begin(), tag.end(), indicator) ||
            !ReadNumber(rec.substr(entry + 3, 4), &fieldLength) ||
            !ReadNumber(rec.substr(entry + 7, 5), &start) || fieldLength == 0 ||
            base + start + fieldLength > length - 1)
            return std::nullopt;
        const std::string_view field = rec.substr(base + start, fieldLength);
        // find gives the first 0x1E, so this demands one at the end and rules out an earlier one.
        if (field.find(kFieldEnd) != fieldLength - 1)
            return std::nullopt;
        const std::string_view data = field.substr(0, fieldLength - 1);
        if (tag.substr(0, 2) == "00") {
            if (data.find(kSubfield) != std::string_view::npos)
                return std::nullopt;
        } else {
            if (data.size() < 2 || !indicator(data[0]) || !indicator(data[1]))
                return std::nullopt;
            const std::string_view subfields = data.substr(2);
            if (!subfields.empty() && subfields[0] != kSubfield)
                return std::nullopt;
            for (size_t at = subfields.find(kSubfield); at != std::string_view::npos;
                 at = subfields.find(kSubfield, at + 1)) {
                if (at + 1 >= subfields.size() || !printable(subfields[at + 1]))
                    return std::nullopt;
            }
        }
        fields.push_back({start, fieldLength});
    }
    // The fields must fill the data exactly once: then the rewriting keeps
    // every length and only puts the fields in directory order.
    const auto covers = [&](const std::vector<Field>& ordered) {
        // Each field must begin where the one before it ended, which rejects gaps, overlaps and
        // two entries sharing one field. Lengths 10 and 5 pass with starts 0 and 10; with base 49
        // the record must then be 65 bytes, the last being 0x1D.
        size_t covered = 0;
        for (const Field& f : ordered) {
            if (f.start != covered)
                return false;
            covered += f.length;
        }
        return base + covered == length - 1;
    };
    if (covers(fields))
        return std::string(rec);  // in directory order already
    std::vector<Field> byStart = fields;
    std::sort(byStart.begin(), byStart.end(),
              [](const Field& a, const Field& b) { return a.start < b.start; });
    if (!covers(byStart))
        return std::nullopt;
    // Label and directory are copied and only the start digits change. If the directory lists a
    // 10-byte field at 5 and then a 5-byte field at 0, they get the starts 00000 and 00010 and
    // their data is stored in that order.
    std::string out(rec.substr(0, base));
    out.reserve(rec.size());
    size_t start = 0;
    for (size_t i = 0; i < fields.size(); ++i) {
        size_t v = start;
        for (size_t d = 5; d-- > 0; v /= 10)
            out[24 + i * 12 + 7 + d] = static_cast<char>('0' + v % 10);
        out.append(rec.substr(base + fields[i].start, fields[i].length));
        start += fields[i].length;
    }
    out.push_back(kRecordEnd);
    return out;
}

// Replaces byte for byte, so the offsets in label and directory still hold. ESC stays because
// ConvertEaccRuns searches for it, and 0x1E because DecodeFieldByField splits on it. A text under
// 24 bytes is treated as all label.
std::string BlankControls(std::string_view raw) {
    std::string out(raw);
    const size_t label = std::min<size_t>(out.size(), 24);
    const auto blank = [&](size_t from, size_t to, unsigned char last) {
        for (size_t i = from; i < to; ++i) {
            const auto c = static_cast<unsigned char>(out[i]);
            out[i] = c <= last ? ' ' : static_cast<char>(c);
        }
    };
    blank(0, label, 0x1F);
    blank(label, out.size(), 0x1A);
    return out;
}

bool IsNonChineseMarc21(std::string_view rec) {
    if (rec.size() <= 24)
        return false;
    const size_t firstFieldEnd = rec.find(kFieldEnd);
    for (size_t pos = 24; pos + 12 <= rec.size() && rec[pos] != kFieldEnd; pos += 12) {
        if (rec.substr(pos, 3) != "008")
            continue;
        if (rec.substr(pos + 3, 4) != "0041")
            return false;
        size_t start = 0;
        if (!ReadNumber(rec.substr(pos + 7, 5), &start))
            return false;
        if (firstFieldEnd == std::string_view::npos)
            return false;
        // The language code sits at offsets 35 to 37 of the 008 field. With the directory's 0x1E
        // at 48 and a start of 0 it is read from 84 to 86. The base address in the label is not
        // consulted.
        const size_t lang = firstFieldEnd + 1 + start + 35;
        if (lang + 3 > rec.size())
            return false;
        return !cp::EqualsNoCase(rec.substr(lang, 3), std::string_view("chi"));
    }
    return false;
}

// The k-th directory entry is paired with the k-th field in the data, without reading the entry's
// length or start, so tags fit only when the data lies in directory order. Without a 0x1E the
// whole text goes through SystemText and gets no U+001D.
std::u16string DecodeFieldByField(std::string_view rec, const ExtLatinTest& isExtLatin) {
    const size_t dirEnd = rec.find(kFieldEnd);
    if (dirEnd == std::string_view::npos)
        return SystemText(rec);
    std::u16string out = SystemText(rec.substr(0, dirEnd + 1));
    out.reserve(rec.size() + 1);
    // Each byte value is asked about once per record.
    std::array<int8_t, 256> extLatin;
    // -1 means not asked yet. An empty test function counts as "no" for every byte instead of
    // throwing when called.
    extLatin.fill(-1);
    const auto isLatinByte = [&](unsigned char c) {
        if (extLatin[c] < 0)
            extLatin[c] = isExtLatin && isExtLatin(c) ? 1 : 0;
        return extLatin[c] == 1;
    };
    size_t next = dirEnd + 1;  // fields follow one another by their terminators
    for (size_t pos = 24; pos + 3 <= dirEnd && next < rec.size(); pos += 12) {
        size_t end = rec.find(kFieldEnd, next);
        end = (end == std::string_view::npos) ? rec.size() : end + 1;
        std::string_view field = rec.substr(next, end - next);
        next = end;
        // A record terminator inside the last field is not field data.
        if (!field.empty() && field.back() != kFieldEnd) {
            const size_t rt = field.find('\x1D');
            if (rt != std::string_view::npos)
                field = field.substr(0, rt);
        }
        const std::string_view tag = rec.substr(pos, 3);
        bool latin = false, ascii = true;
        for (unsigned char c : field) {
            ascii = ascii && c < 0x80;
            // Stopping early can leave `ascii` unsettled, which does not matter because `latin`
            // alone already picks the branch below.
            if (tag != "880" && isLatinByte(c)) {
                latin = true;
                break;
            }
        }
        // Plain ASCII reads the same either way.
        if (latin || ascii)
            AppendLatin1(out, field);
        else
            out += cp::Decode(field, cp::kSystem);
    }
    out.push_back(u'\x1D');
    return out;
}

std::u16string DecodeRecordBytes(std::string_view record, const ExtLatinTest& isExtLatin) {
    // UTF-8 must be tried first, since the later rules would read its bytes as Latin-1 or the
    // system code page. GB bytes such as D6 D0 fail the test: D6 opens a two-byte sequence and D0
    // cannot continue it.
    if (HasMultiByte(record) && cp::IsValidUtf8(record))
        return cp::FromUtf8(record);
    if (IsNonChineseMarc21(record))
        return DecodeFieldByField(record, isExtLatin);
    return SystemText(record);
}

std::u16string ConvertEaccRuns(std::u16string_view text, const EaccConverter& convert) {
    std::u16string_view start = u"\x1b$1", end = u"\x1b(B";
    size_t at = text.find(start);
    if (at == std::u16string_view::npos) {
        start = u"\x1b$$1";
        end = u"\x1b((B";
        at = text.find(start);
        if (at == std::u16string_view::npos)
            return std::u16string(text);
    }
    // `out` holds the result for all text before `at`. For "a", start, "XYZ", end, "b" it collects
    // "a", convert("XYZ") and "b", so the escape sequences vanish. A start sequence inside a run
    // is not looked for and reaches `convert` as data.
    std::u16string out(text.substr(0, at));
    while (at != std::u16string_view::npos) {
        const size_t runStart = at + start.size();
        const size_t runEnd = text.find(end, runStart);
        if (runEnd == std::u16string_view::npos)
            return out;  // unterminated: the rest is dropped
        out += convert(text.substr(runStart, runEnd - runStart));
        const size_t after = runEnd + end.size();
        at = text.find(start, after);
        out += text.substr(
            after, at == std::u16string_view::npos ? std::u16string_view::npos : at - after);
    }
    return out;
}

}  // namespace zoom
