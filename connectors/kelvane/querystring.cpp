/*
 * Looks up keys in a check query and decodes their values. GetValue cuts the value out of the raw
 * text at the next "&" before Decode sees it, so an escaped "%26" stays part of the value. Decode
 * walks the value once, reads escapes with HexAt and gathers "%XX" bytes until something else
 * interrupts them.
 */
#include "connectors/kelvane/querystring.h"

#include "platform/codepage.h"

namespace kelvane {
namespace {

int Hex(char16_t c) {
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// The value of `count` hex digits at `at`, or -1.
long HexAt(std::u16string_view s, size_t at, size_t count) {
    // Covers an escape cut off by the end of the text, such as a final "%4".
    if (at + count > s.size())
        return -1;
    long v = 0;
    for (size_t i = 0; i < count; ++i) {
        int h = Hex(s[at + i]);
        if (h < 0)
            return -1;
        v = v * 16 + h;
    }
    return v;
}

}  // namespace

bool CQueryString::GetValue(std::u16string_view key, std::u16string& out, bool decode) const {
    out.clear();
    std::u16string_view q = query_;
    // The leading "&" keeps "isbn" from matching inside "xisbn=". This form is tried first, so
    // "isbn=1&isbn=2" gives "2".
    std::u16string amp = u"&" + std::u16string(key) + u"=";
    size_t start;
    if (size_t at = q.find(amp); at != std::u16string_view::npos) {
        start = at + amp.size();
    } else if (q.substr(0, amp.size() - 1) == std::u16string_view(amp).substr(1)) {
        start = amp.size() - 1;
    } else {
        return false;
    }
    size_t end = q.find(u'&', start);
    std::u16string_view value =
        q.substr(start, end == std::u16string_view::npos ? end : end - start);
    out = decode ? Decode(value) : std::u16string(value);
    return true;
}

std::u16string CQueryString::Decode(std::u16string_view value) {
    std::u16string out;
    // A GBK character may take two bytes, so "%C4%E3" has to be converted as one piece. Calling
    // flush before adding anything else to out keeps the order.
    std::string run;  // escaped bytes waiting to be read as GBK
    auto flush = [&] {
        if (!run.empty())
            out += platform::codepage::FromGbk(run);
        run.clear();
    };
    size_t i = 0;
    while (i < value.size()) {
        if (value[i] != u'%') {
            flush();
            out.push_back(value[i++]);
            continue;
        }
        if (i + 1 < value.size() && value[i + 1] == u'u') {
            if (long unit = HexAt(value, i + 2, 4); unit >= 0) {
                flush();
                out.push_back(static_cast<char16_t>(unit));
                i += 6;
                continue;
            }
        }
        if (long byte = HexAt(value, i + 1, 2); byte >= 0) {
            run.push_back(static_cast<char>(byte));
            i += 3;
            continue;
        }
        // A malformed "%u" ends up here too: "%uZZ" comes out as "uZZ".
        flush();
        ++i;  // a "%" that starts no escape is dropped
    }
    flush();
    return out;
}

}  // namespace kelvane
