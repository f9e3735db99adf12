#include "marc/marc8-p.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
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

const icu::Normalizer2* Nfc() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    return U_SUCCESS(status) ? nfc : nullptr;
}

// The text composed (NFC); empty when that fails.
std::u16string Compose(std::u16string_view text) {
    const icu::Normalizer2* nfc = Nfc();
    if (!nfc)
        return {};
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString composed = nfc->normalize(
        icu::UnicodeString(false, text.data(), static_cast<int32_t>(text.size())), status);
    if (U_FAILURE(status))
        return {};
    return std::u16string(composed.getBuffer(), static_cast<size_t>(composed.length()));
}

// The extended-Latin byte of a combining mark, or 0.
unsigned char MarkByte(char16_t c) {
    const auto& latin = tables::Latin().fromUnicode;
    auto it = latin.find(c);
    return it != latin.end() && IsMarkByte(static_cast<unsigned char>(it->second))
               ? static_cast<unsigned char>(it->second)
               : 0;
}

bool IsCombining(char16_t c) {
    return u_getCombiningClass(c) != 0 || MarkByte(c) != 0;
}

// `c` as a letter that MARC-8 writes as one byte (ASCII or extended Latin)
// and the marks that go with it, in their canonical order, by taking
// Unicode's decompositions one step at a time: so U+1EDF (o with horn and
// hook above) is U+01A1, which MARC-8 has, with U+0309. False when no such
// letter is reached.
bool SplitLetter(char16_t c, char16_t& letter, std::u16string& marks) {
    const auto& latin = tables::Latin().fromUnicode;
    if ((c >= 1 && c < 0x80) || (latin.contains(c) && MarkByte(c) == 0)) {
        letter = c;
        return true;
    }
    const icu::Normalizer2* nfc = Nfc();
    icu::UnicodeString d;
    if (!nfc || !nfc->getRawDecomposition(c, d) || d.length() < 2 ||
        !SplitLetter(d.charAt(0), letter, marks))
        return false;
    for (int32_t i = 1; i < d.length(); ++i)
        marks += d.charAt(i);
    return true;
}

// A letter and its marks as MARC-8 bytes, marks first as MARC-8 puts them.
// Empty when a part has no MARC-8 byte.
std::string LatinBytes(char16_t letter, std::u16string_view marks) {
    std::string out;
    for (char16_t m : marks) {
        const unsigned char b = MarkByte(m);
        if (!b)
            return {};
        out += static_cast<char>(b);
    }
    if (letter < 0x80) {
        out += static_cast<char>(letter);
    } else {
        auto it = tables::Latin().fromUnicode.find(letter);
        out += static_cast<char>(it->second);
    }
    return out;
}

// A character with the combining marks that follow it, composed where
// Unicode composes them, as MARC-8 bytes. Empty when it cannot be written so.
std::string ClusterBytes(std::u16string_view cluster) {
    const std::u16string composed = Compose(cluster);
    char16_t letter = 0;
    std::u16string marks;
    if (composed.empty() || !SplitLetter(composed[0], letter, marks))
        return {};
    marks += std::u16string_view(composed).substr(1);
    return LatinBytes(letter, marks);
}

std::string Reference(char32_t cp) {
    char ref[16];
    std::snprintf(ref, sizeof ref, "&#x%04X;", static_cast<unsigned>(cp));
    return ref;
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
    auto put = [&](std::string_view bytes, bool wide) {
        if (wide && !inRun)
            out += open;
        if (!wide && inRun)
            out += close;
        inRun = wide;
        out += bytes;
    };
    auto eaccBytes = [&](char16_t c) -> std::string {
        auto it = eacc.find(c);
        if (it == eacc.end())
            return {};
        return {static_cast<char>(it->second >> 16), static_cast<char>(it->second >> 8),
                static_cast<char>(it->second)};
    };
    for (size_t i = 0; i < text.size();) {
        // A character (a surrogate pair counts as one) and the marks after it.
        const char16_t c = text[i];
        char32_t cp = c;
        size_t marksAt = i + 1;
        if (c >= 0xD800 && c <= 0xDBFF && marksAt < text.size() && text[marksAt] >= 0xDC00 &&
            text[marksAt] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[marksAt] - 0xDC00);
            ++marksAt;
        }
        size_t end = marksAt;
        while (c >= 0x20 && end < text.size() && IsCombining(text[end]))
            ++end;
        const std::u16string_view marks = text.substr(marksAt, end - marksAt);
        const std::u16string_view cluster = text.substr(i, end - i);
        i = end;

        if (c == u'&' && text.substr(marksAt, 2) == u"#x") {
            put("&#x0026;", false);  // a literal that would read as a reference
        } else if (marks.empty() && c >= 1 && c < 0x80) {
            put(std::string(1, static_cast<char>(c)), false);
        } else if (std::string wide = eaccBytes(c); !wide.empty()) {
            // Marks cannot stand inside an EACC run: any follow as references.
            put(wide, true);
            for (char16_t m : marks)
                put(Reference(m), false);
        } else if (std::string latin = ClusterBytes(cluster); !latin.empty()) {
            put(latin, false);
        } else {
            // No MARC-8 form for the whole: the marks that have a byte go
            // before the character, which goes as itself or as the character
            // reference of MARC 21's lossless convention (Decode reads it
            // back); marks without a byte follow as references.
            std::string before, after;
            for (char16_t m : marks) {
                if (const unsigned char b = MarkByte(m))
                    before += static_cast<char>(b);
                else
                    after += Reference(m);
            }
            const bool plain = c >= 1 && c < 0x80;  // a control character
            put(before + (plain ? std::string(1, static_cast<char>(c)) : Reference(cp)) + after,
                false);
        }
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
    std::u16string composed = Compose(out);
    return composed.empty() ? out : composed;
}

}  // namespace ravelt::marc8
