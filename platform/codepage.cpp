#include "codepage.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <memory>
#include <stdexcept>
#include <vector>

namespace platform::codepage {
namespace {

struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

struct TableEntry {
    int codePage;
    const char* icuName;
};

// Code pages whose ICU names are not simply "windows-N".
constexpr TableEntry kTable[] = {
    {936, "windows-936-2000"},  {54936, "GB18030"},        {950, "windows-950-2000"},
    {932, "ibm-943_P15A-2003"}, {949, "windows-949-2000"}, {20127, "US-ASCII"},
    {28591, "ISO-8859-1"},      {28592, "ISO-8859-2"},     {28595, "ISO-8859-5"},
    {28605, "ISO-8859-15"},     {20866, "KOI8-R"},         {50220, "ISO-2022-JP"},
    {51932, "EUC-JP"},          {51949, "EUC-KR"},         {1200, "UTF-16LE"},
    {1201, "UTF-16BE"},         {65001, "UTF-8"},          {437, "ibm-437"},
    {850, "ibm-850"},           {866, "ibm-866"},
};

Converter Open(int codePage) {
    const int cp = Resolve(codePage);
    UErrorCode status = U_ZERO_ERROR;
    for (const auto& e : kTable) {
        if (e.codePage == cp) {
            Converter c(ucnv_open(e.icuName, &status));
            if (U_SUCCESS(status) && c)
                return c;
            return nullptr;
        }
    }
    for (const char* prefix : {"windows-", "cp", "ibm-"}) {
        status = U_ZERO_ERROR;
        std::string name = prefix + std::to_string(cp);
        Converter c(ucnv_open(name.c_str(), &status));
        if (U_SUCCESS(status) && c)
            return c;
    }
    return nullptr;
}

Converter OpenOrThrow(int codePage) {
    Converter c = Open(codePage);
    if (!c)
        throw std::invalid_argument("unknown code page " + std::to_string(codePage));
    return c;
}

// Whether `c`, between characters, reads every byte below 0x80 as the unit
// of the same value and as a character of its own (`encoding`: writes every
// unit below 0x80 as that byte). Only converters without shift states are
// asked; for them a lone byte or unit converted alone shows it.
bool AsciiIsItself(UConverter* c, bool encoding) {
    switch (ucnv_getType(c)) {
        case UCNV_SBCS:
        case UCNV_DBCS:
        case UCNV_MBCS:
        case UCNV_UTF8:
            break;
        default:
            return false;
    }
    const auto reset = encoding ? ucnv_resetFromUnicode : ucnv_resetToUnicode;
    for (int v = 0; v < 0x80; ++v) {
        const char byte = static_cast<char>(v);
        const UChar unit = static_cast<UChar>(v);
        char bytes[8];
        UChar units[4];
        UErrorCode status = U_ZERO_ERROR;
        reset(c);
        bool same = false;
        if (encoding) {
            const UChar* src = &unit;
            char* dst = bytes;
            ucnv_fromUnicode(c, &dst, bytes + sizeof bytes, &src, &unit + 1, nullptr, true,
                             &status);
            same = dst == bytes + 1 && bytes[0] == byte;
        } else {
            const char* src = &byte;
            UChar* dst = units;
            ucnv_toUnicode(c, &dst, units + 4, &src, &byte + 1, nullptr, true, &status);
            same = dst == units + 1 && units[0] == unit;
        }
        if (U_FAILURE(status) || !same)
            return false;
    }
    reset(c);
    return true;
}

// Converters of the code pages last used on this thread, one set for each
// direction, kept for the next call: opening one costs more than converting a
// record, and a record is often read in two code pages in turn (its text as
// UTF-8, its raw form in the system code page; fields in Latin-1 between GBK
// ones).
struct KeptConverter {
    int codePage = 0;
    Converter converter;
    bool asciiIsItself = false;  // units below 0x80 and their bytes are the same
};
using KeptConverters = std::array<KeptConverter, 4>;  // the most recently used first

// The kept converter of `codePage`, reset; one opened and made ready by
// `prepare` in place of the one used least recently when none is kept.
template <class Prepare>
const KeptConverter& Keep(KeptConverters& kept, int codePage, void (*reset)(UConverter*),
                          Prepare prepare) {
    const int cp = Resolve(codePage);
    auto it = std::find_if(kept.begin(), kept.end(),
                           [&](const KeptConverter& k) { return k.converter && k.codePage == cp; });
    if (it == kept.end()) {
        Converter c = OpenOrThrow(cp);
        it = kept.end() - 1;
        it->asciiIsItself = prepare(c.get());
        it->converter = std::move(c);
        it->codePage = cp;
    } else {
        reset(it->converter.get());
    }
    std::rotate(kept.begin(), it, it + 1);
    return kept.front();
}

const KeptConverter& Decoder(int codePage) {
    thread_local KeptConverters kept;
    return Keep(kept, codePage, ucnv_resetToUnicode, [](UConverter* c) {
        UErrorCode status = U_ZERO_ERROR;
        ucnv_setToUCallBack(c, UCNV_TO_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &status);
        return AsciiIsItself(c, false);
    });
}

// What a code page lacks becomes "?".
const KeptConverter& Encoder(int codePage) {
    thread_local KeptConverters kept;
    return Keep(kept, codePage, ucnv_resetFromUnicode, [](UConverter* c) {
        UErrorCode status = U_ZERO_ERROR;
        ucnv_setFromUCallBack(c, UCNV_FROM_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr,
                              &status);
        status = U_ZERO_ERROR;
        ucnv_setSubstChars(c, "?", 1, &status);
        return AsciiIsItself(c, true);
    });
}

// Copies the bytes below 0x80 at the start of [p, end) to `dst` as units and
// gives how many there were.
size_t WidenAscii(const unsigned char* p, const unsigned char* end, char16_t* dst) {
    const unsigned char* const begin = p;
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128();
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const int high = _mm_movemask_epi8(v);
        if (high != 0xFFFF) {
            // At least one byte below 0x80 here: store all sixteen, count the good ones.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_unpacklo_epi8(v, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 8), _mm_unpackhi_epi8(v, zero));
        }
        if (high != 0) {
            const int n = __builtin_ctz(static_cast<unsigned>(high));
            return static_cast<size_t>(p - begin) + static_cast<size_t>(n);
        }
        p += 16;
        dst += 16;
    }
#endif
    while (p < end && *p < 0x80)
        *dst++ = *p++;
    return static_cast<size_t>(p - begin);
}

// Copies the units below 0x80 at the start of [p, end) to `dst` as bytes and
// gives how many there were.
size_t NarrowAscii(const char16_t* p, const char16_t* end, char* dst) {
    const char16_t* const begin = p;
#ifdef __SSE2__
    const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
    const __m128i zero = _mm_setzero_si128();
    while (end - p >= 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, high), zero)) != 0xFFFF)
            break;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(v, v));
        p += 8;
        dst += 8;
    }
#endif
    while (p < end && *p < 0x80)
        *dst++ = static_cast<char>(*p++);
    return static_cast<size_t>(p - begin);
}

// Where in [p, end), which starts with a byte from 0x80 up, the first run of
// at least `minRun` bytes below 0x80 begins (the size when there is none).
// Shorter runs are left to the converter: a call to it costs more than it.
size_t UntilAsciiRun(const unsigned char* p, const unsigned char* end, ptrdiff_t minRun) {
    const unsigned char* run = p;
    const unsigned char* q = p;
#ifdef __SSE2__
    while (end - q >= 16) {
        const unsigned high = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q))));
        if (high != 0)
            run = q + 32 - __builtin_clz(high);
        if (q + 16 - run >= minRun)
            return static_cast<size_t>(run - p);
        q += 16;
    }
#endif
    for (; q < end; ++q) {
        if (*q >= 0x80)
            run = q + 1;
        else if (q + 1 - run >= minRun)
            return static_cast<size_t>(run - p);
    }
    return static_cast<size_t>(end - p);
}

// Cuts a converted text to its `size`, giving back the room it was converted
// in when that is much more: texts are often kept, many at once.
template <typename Out>
void Fit(Out& out, size_t size) {
    out.resize(size);
    if (out.capacity() - size > size / 8 + 32)
        out.shrink_to_fit();
}

// Runs one ICU conversion call into a buffer of `initial` units, doubling it
// for as long as ICU reports that the output did not fit. `step` is called as
// step(dst, dstEnd, status) and advances dst past what it wrote.
template <typename Out, typename Step>
Out ConvertGrowing(size_t initial, Step&& step) {
    Out out(initial, typename Out::value_type{});
    auto* dst = out.data();
    for (;;) {
        UErrorCode status = U_ZERO_ERROR;
        step(dst, out.data() + out.size(), status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            const size_t used = dst - out.data();
            out.resize(out.size() * 2);
            dst = out.data() + used;
            continue;
        }
        break;
    }
    Fit(out, static_cast<size_t>(dst - out.data()));
    return out;
}

}  // namespace

int Resolve(int codePage) {
    return codePage == kSystem ? kGbk : codePage;
}

bool IsKnown(int codePage) {
    return Open(codePage) != nullptr;
}

std::u16string Decode(std::string_view bytes, int codePage) {
    if (bytes.empty())
        return {};
    UConverter* c = Decoder(codePage).converter.get();
    const char* src = bytes.data();
    const char* srcEnd = src + bytes.size();
    // A byte never decodes to more than two units.
    return ConvertGrowing<std::u16string>(
        bytes.size() * 2 + 16, [&](char16_t*& dst, char16_t* dstEnd, UErrorCode& st) {
            ucnv_toUnicode(c, reinterpret_cast<UChar**>(&dst), reinterpret_cast<UChar*>(dstEnd),
                           &src, srcEnd, nullptr, true, &st);
        });
}

void DecodeInto(std::string_view bytes, int codePage, std::u16string& out) {
    if (bytes.empty()) {
        out.clear();
        return;
    }
    const KeptConverter& decoder = Decoder(codePage);
    UConverter* c = decoder.converter.get();
    // Decoded into a buffer of this thread that only ever grows, so that
    // neither it nor `out` is allocated or cleared again piece after piece.
    thread_local std::vector<char16_t> buffer;
    if (buffer.size() < bytes.size() * 2 + 16)
        buffer.resize(bytes.size() * 2 + 16);
    size_t used = 0;
    // Hands [src, srcEnd) to the converter; `flush` ends the text.
    auto convert = [&](const char* src, const char* srcEnd, bool flush) {
        for (;;) {
            UErrorCode status = U_ZERO_ERROR;
            UChar* dst = reinterpret_cast<UChar*>(buffer.data() + used);
            ucnv_toUnicode(c, &dst, reinterpret_cast<UChar*>(buffer.data() + buffer.size()), &src,
                           srcEnd, nullptr, flush, &status);
            used = static_cast<size_t>(reinterpret_cast<char16_t*>(dst) - buffer.data());
            if (status != U_BUFFER_OVERFLOW_ERROR)
                break;
            buffer.resize(buffer.size() * 2);
        }
    };
    if (!decoder.asciiIsItself) {
        convert(bytes.data(), bytes.data() + bytes.size(), true);
        out.assign(buffer.data(), used);
        return;
    }
    // Bytes below 0x80 that stand between characters are copied as they are;
    // the converter reads the rest, and every byte while it holds part of a
    // character (a trail byte may lie below 0x80).
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    size_t i = 0;
    while (i < n) {
        const size_t ascii = WidenAscii(p + i, p + n, buffer.data() + used);
        i += ascii;
        used += ascii;
        if (i == n)
            break;
        size_t j = i + UntilAsciiRun(p + i, p + n, 16);
        convert(bytes.data() + i, bytes.data() + j, false);
        UErrorCode status = U_ZERO_ERROR;
        while (j < n && ucnv_toUCountPending(c, &status) > 0) {
            convert(bytes.data() + j, bytes.data() + j + 1, false);
            ++j;
        }
        i = j;
        if (buffer.size() - used < (n - i) * 2 + 16)
            buffer.resize(used + (n - i) * 2 + 16);
    }
    // What the converter still holds is an unfinished character.
    convert(bytes.data() + n, bytes.data() + n, true);
    out.assign(buffer.data(), used);
}

std::string Encode(std::u16string_view text, int codePage) {
    if (text.empty())
        return {};
    const KeptConverter& encoder = Encoder(codePage);
    UConverter* c = encoder.converter.get();
    std::string out(text.size() + 16, '\0');
    size_t used = 0;
    // Hands [src, srcEnd) to the converter; `flush` ends the text.
    auto convert = [&](const char16_t* src, const char16_t* srcEnd, bool flush) {
        const auto* from = reinterpret_cast<const UChar*>(src);
        for (;;) {
            UErrorCode status = U_ZERO_ERROR;
            char* dst = out.data() + used;
            ucnv_fromUnicode(c, &dst, out.data() + out.size(), &from,
                             reinterpret_cast<const UChar*>(srcEnd), nullptr, flush, &status);
            used = static_cast<size_t>(dst - out.data());
            if (status != U_BUFFER_OVERFLOW_ERROR)
                break;
            out.resize(out.size() * 2);
        }
    };
    const char16_t* p = text.data();
    const char16_t* const end = p + text.size();
    if (!encoder.asciiIsItself) {
        convert(p, end, true);
        Fit(out, used);
        return out;
    }
    // Units below 0x80 that stand between characters are written as they
    // are; the converter writes the rest, and every unit while it holds part
    // of a character (a lead surrogate). Short runs of ASCII stay with the
    // converter: a call to it costs more than they do.
    constexpr ptrdiff_t kMinRun = 16;
    const auto isAscii = [](char16_t u) { return u < 0x80; };
    while (p < end) {
        if (out.size() - used < static_cast<size_t>(end - p) + 16)
            out.resize(used + static_cast<size_t>(end - p) + 16);
        const size_t ascii = NarrowAscii(p, end, out.data() + used);
        p += ascii;
        used += ascii;
        if (p == end)
            break;
        const char16_t* q = p;
        for (const char16_t* run = p; q < end && q - run < kMinRun; ++q) {
            if (!isAscii(*q))
                run = q + 1;
        }
        if (q < end)
            q -= kMinRun;  // the run of ASCII that ends the stretch starts here
        convert(p, q, false);
        p = q;
        UErrorCode status = U_ZERO_ERROR;
        while (p < end && ucnv_fromUCountPending(c, &status) > 0) {
            convert(p, p + 1, false);
            ++p;
        }
    }
    // What the converter still holds is an unfinished character.
    convert(end, end, true);
    Fit(out, used);
    return out;
}

// Through DecodeInto, which passes runs of ASCII by the converter.
std::u16string FromGbk(std::string_view bytes) {
    std::u16string out;
    DecodeInto(bytes, kGbk, out);
    return out;
}
std::string ToGbk(std::u16string_view text) {
    return Encode(text, kGbk);
}
std::u16string FromUtf8(std::string_view bytes) {
    std::u16string out;
    DecodeInto(bytes, kUtf8, out);
    return out;
}
std::string ToUtf8(std::u16string_view text) {
    return Encode(text, kUtf8);
}

bool IsValidUtf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        size_t len;
        unsigned int cp;
        if (b >= 0xC2 && b <= 0xDF) {
            len = 2;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3;
            cp = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            cp = b & 0x07;
        } else {
            return false;
        }
        if (n - i < len)
            return false;
        for (size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000))
            return false;
        if (cp >= 0xD800 && cp <= 0xDFFF)
            return false;
        if (cp > 0x10FFFF)
            return false;
        i += len;
    }
    return true;
}

bool HasUtf16LeBom(std::string_view bytes) {
    return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
           static_cast<unsigned char>(bytes[1]) == 0xFE;
}

std::u16string DecodeUtf16Le(std::string_view bytes) {
    if (HasUtf16LeBom(bytes))
        bytes.remove_prefix(2);
    std::u16string out;
    out.reserve(bytes.size() / 2);
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        out.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                            (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    }
    return out;
}

std::string EncodeUtf16Le(std::u16string_view text, bool withBom) {
    std::string out;
    out.reserve(text.size() * 2 + 2);
    if (withBom)
        out.append("\xFF\xFE", 2);
    for (char16_t c : text) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
    return out;
}

char16_t AsciiLower(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? c + 32 : c;
}

std::u16string AsciiLower(std::u16string_view text) {
    std::u16string out(text);
    for (auto& c : out)
        c = AsciiLower(c);
    return out;
}

std::string AsciiLower(std::string_view text) {
    std::string out(text);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    }
    return out;
}

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i]))
            return false;
    }
    return true;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(static_cast<char16_t>(static_cast<unsigned char>(a[i]))) !=
            AsciiLower(static_cast<char16_t>(static_cast<unsigned char>(b[i]))))
            return false;
    }
    return true;
}

std::u16string Widen(std::string_view latin1) {
    std::u16string out;
    out.reserve(latin1.size());
    for (char c : latin1)
        out.push_back(static_cast<unsigned char>(c));
    return out;
}

}  // namespace platform::codepage
