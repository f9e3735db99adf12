#include "zoom/recorddecode.h"

#include <array>
#include <cstdint>

#include "platform/codepage.h"

namespace zoom {
namespace cp = platform::codepage;

namespace {

constexpr char kFieldEnd = 0x1E;

std::u16string Latin1(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    for (unsigned char c : bytes)
        out.push_back(c);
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

std::string BlankControls(std::string_view raw) {
    std::string out(raw);
    for (size_t i = 0; i < out.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(out[i]);
        if ((i < 24 && c <= 0x1F) || (i >= 24 && c <= 0x1A))
            out[i] = ' ';
    }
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
        const size_t lang = firstFieldEnd + 1 + start + 35;
        if (lang + 3 > rec.size())
            return false;
        return !cp::EqualsNoCase(rec.substr(lang, 3), std::string_view("chi"));
    }
    return false;
}

std::u16string DecodeFieldByField(std::string_view rec, const ExtLatinTest& isExtLatin) {
    const size_t dirEnd = rec.find(kFieldEnd);
    if (dirEnd == std::string_view::npos)
        return SystemText(rec);
    std::u16string out = SystemText(rec.substr(0, dirEnd + 1));
    out.reserve(rec.size() + 1);
    // Each byte value is asked about once per record.
    std::array<int8_t, 256> extLatin;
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
        bool latin = false;
        if (tag != "880") {
            for (unsigned char c : field) {
                if (isLatinByte(c)) {
                    latin = true;
                    break;
                }
            }
        }
        out += latin ? Latin1(field) : SystemText(field);
    }
    out.push_back(u'\x1D');
    return out;
}

std::u16string DecodeRecordBytes(std::string_view record, const ExtLatinTest& isExtLatin) {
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
