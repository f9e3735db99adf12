#include "marc/marc8-p.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "marc/cvtcode.h"
#include "marc/tables/tables-p.h"
#include "platform/codepage.h"

namespace ravelt::marc8 {

namespace {

constexpr std::u16string_view kStart3 = u"\x1b$1";
constexpr std::u16string_view kEnd3 = u"\x1b(B";
constexpr std::u16string_view kStart4 = u"\x1b$$1";
constexpr std::u16string_view kEnd4 = u"\x1b((B";

bool IsTerminator(char16_t c) {
    return c == 0x1E || c == 0x1D;
}

int HexValue(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (c | 0x20) - 'a' + 10;
}

bool IsMarkByte(unsigned char b) {
    return b >= 0xE0;
}

// The extended-Latin bytes for `c`: the character itself, or its canonical
// decomposition as base and marks, marks first. Empty when that is not possible.
std::string LatinBytes(char16_t c) {
    const auto& latin = tables::Latin().fromUnicode;
    if (auto it = latin.find(c); it != latin.end())
        return std::string(1, static_cast<char>(it->second));
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status))
        return {};
    icu::UnicodeString decomposed;
    if (!nfd->getDecomposition(c, decomposed) || decomposed.length() < 2)
        return {};
    const char16_t base = decomposed.charAt(0);
    std::string marks;
    for (int32_t i = 1; i < decomposed.length(); ++i) {
        auto it = latin.find(decomposed.charAt(i));
        if (it == latin.end() || !IsMarkByte(static_cast<unsigned char>(it->second)))
            return {};
        marks += static_cast<char>(it->second);
    }
    if (base < 0x80)
        return marks + static_cast<char>(base);
    auto it = latin.find(base);
    if (it == latin.end() || IsMarkByte(static_cast<unsigned char>(it->second)))
        return {};
    return marks + static_cast<char>(it->second);
}

}  // namespace

std::u16string ConvertEaccRuns(std::u16string_view text, long* style) {
    std::u16string_view start = kStart3, end = kEnd3;
    long found = 3;
    size_t at = text.find(start);
    if (at == std::u16string_view::npos) {
        start = kStart4;
        end = kEnd4;
        found = 4;
        at = text.find(start);
    }
    if (at == std::u16string_view::npos)
        return std::u16string(text);
    if (style)
        *style = found;

    static const CCvtCode codes(u"Codes");
    std::u16string out(text.substr(0, at));
    // The terminator that ends the current field; runs move forwards only, so
    // each stretch of the text is searched once however many runs it holds.
    size_t terminator = 0;
    bool haveTerminator = false;
    while (at != std::u16string_view::npos) {
        const size_t runBegin = at + start.size();
        if (!haveTerminator || terminator < runBegin) {
            terminator = std::min(runBegin, text.size());
            while (terminator < text.size() && !IsTerminator(text[terminator]))
                ++terminator;
            haveTerminator = true;
        }
        size_t stop = text.substr(0, terminator).find(end, runBegin);
        size_t resume;
        if (stop != std::u16string_view::npos) {
            resume = stop + end.size();
        } else {
            // No end sequence in this field: the run ends with the field.
            stop = terminator;
            resume = terminator;
        }
        out += codes.Eacc2Unicode(text.substr(runBegin, stop - runBegin));
        at = text.find(start, resume);
        out += text.substr(
            resume, at == std::u16string_view::npos ? std::u16string_view::npos : at - resume);
    }
    return out;
}

std::string Encode(std::u16string_view text, long style) {
    const std::string_view open = style == 3 ? "\x1b$1" : "\x1b$$1";
    const std::string_view close = style == 3 ? "\x1b(B" : "\x1b((B";
    const auto& eacc = tables::Codes().fromUnicode;
    std::string out;
    out.reserve(text.size() + text.size() / 2);
    bool inRun = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        std::string bytes;
        bool wide = false;
        if (c == u'&' && text.substr(i + 1, 2) == u"#x") {
            bytes = "&#x0026;";  // a literal that would read as a reference
        } else if (c >= 1 && c < 0x80) {
            bytes.assign(1, static_cast<char>(c));
        } else if (auto it = eacc.find(c); it != eacc.end()) {
            bytes = {static_cast<char>(it->second >> 16), static_cast<char>(it->second >> 8),
                     static_cast<char>(it->second)};
            wide = true;
        } else if (bytes = LatinBytes(c); bytes.empty()) {
            // No MARC-8 form: the character reference of MARC 21's lossless
            // convention, which Decode reads back.
            char32_t cp = c;
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
                text[i + 1] <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00);
            }
            char ref[16];
            std::snprintf(ref, sizeof ref, "&#x%04X;", static_cast<unsigned>(cp));
            bytes = ref;
        }
        if (wide && !inRun)
            out += open;
        if (!wide && inRun)
            out += close;
        inRun = wide;
        out += bytes;
    }
    return out;
}

std::u16string Decode(std::string_view bytes) {
    const auto& latin = tables::Latin().toUnicode;
    std::u16string out;
    out.reserve(bytes.size());
    std::u16string marks;  // marks waiting for their base letter
    bool anyMark = false;
    bool inRun = false;  // EACC bytes pass through for ConvertEaccRuns
    for (size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b == 0x1B) {
            std::string_view rest = bytes.substr(i);
            if (rest.starts_with("\x1b$1") || rest.starts_with("\x1b$$1"))
                inRun = true;
            if (rest.starts_with("\x1b(B") || rest.starts_with("\x1b((B"))
                inRun = false;
        }
        if (b == 0x1E || b == 0x1D)
            inRun = false;
        if (inRun) {
            out += static_cast<char16_t>(b);
            continue;
        }
        if (b == '&' && bytes.substr(i, 3) == "&#x") {
            // A character reference &#xHHHH; of MARC 21's lossless convention.
            size_t k = i + 3;
            char32_t cp = 0;
            while (k < bytes.size() && k < i + 9 &&
                   std::isxdigit(static_cast<unsigned char>(bytes[k])))
                cp = cp * 16 + static_cast<char32_t>(HexValue(bytes[k++]));
            if (k > i + 3 && k < bytes.size() && bytes[k] == ';' && cp <= 0x10FFFF &&
                (cp < 0xD800 || cp > 0xDFFF)) {
                if (cp >= 0x10000) {
                    out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
                    out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
                } else {
                    out += static_cast<char16_t>(cp);
                }
                out += marks;
                marks.clear();
                i = k;
                continue;
            }
        }
        if (b < 0x80) {
            out += static_cast<char16_t>(b);
            if (b >= 0x20) {
                out += marks;
                marks.clear();
            }
            continue;
        }
        if (auto it = latin.find(b); it != latin.end()) {
            if (IsMarkByte(b)) {
                marks += it->second;
                anyMark = true;
            } else {
                out += it->second;
                out += marks;
                marks.clear();
            }
            continue;
        }
        // Not MARC-8: a double-byte character of the system code page, as
        // older writers put them, or a replacement character.
        if (i + 1 < bytes.size() && static_cast<unsigned char>(bytes[i + 1]) >= 0x40) {
            std::u16string pair =
                platform::codepage::Decode(bytes.substr(i, 2), platform::codepage::kSystem);
            if (pair.size() == 1 && pair[0] != 0xFFFD) {
                out += pair;
                ++i;
                continue;
            }
        }
        out += char16_t{0xFFFD};
    }
    out += marks;
    if (!anyMark)
        return out;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status))
        return out;
    icu::UnicodeString composed = nfc->normalize(
        icu::UnicodeString(false, out.data(), static_cast<int32_t>(out.size())), status);
    if (U_FAILURE(status))
        return out;
    return std::u16string(composed.getBuffer(), static_cast<size_t>(composed.length()));
}

}  // namespace ravelt::marc8
