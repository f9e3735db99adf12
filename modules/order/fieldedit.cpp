#include "modules/order/fieldedit.h"

#include <random>

namespace qorp {
namespace {

constexpr std::u16string_view kFieldStart = u"<field name=\"";
constexpr std::u16string_view kFieldEnd = u"</field>";
constexpr std::u16string_view kSubfieldStart = u"<sf name=\"";
constexpr std::u16string_view kSubfieldEnd = u"</sf>";
constexpr auto npos = std::u16string_view::npos;

std::u16string StartPattern(std::u16string_view start, std::u16string_view name) {
    std::u16string p(start);
    p += name;
    p += u'"';
    return p;
}

// The element-insertion scan shared by fields and subfields: the insertion
// point for a new element named `name` among the elements after `anchor`, in
// name order, after existing ones with an equal name. npos when the text is
// damaged (an element without its end tag).
size_t InsertionPoint(std::u16string_view text, size_t anchor, std::u16string_view start,
                      std::u16string_view end, std::u16string_view name) {
    size_t p = anchor;
    size_t lastEnd = npos;
    while (true) {
        const size_t s = text.find(start, p);
        if (s == npos)
            break;
        const size_t nameStart = s + start.size();
        const size_t quote = text.find(u'"', nameStart);
        if (quote == npos)
            return npos;
        const std::u16string_view found = text.substr(nameStart, quote - nameStart);
        if (found > name)
            return s;
        const size_t e = text.find(end, quote);
        if (e == npos)
            return npos;
        lastEnd = e + end.size();
        p = e;
    }
    return lastEnd == npos ? anchor + 1 : lastEnd;
}

}  // namespace

std::u16string EncodeSpecialChars(std::u16string_view value) {
    std::u16string out(value);
    for (char16_t& c : out) {
        switch (c) {
            case u' ':
                c = 0x11;
                break;
            case u'&':
                c = 0x12;
                break;
            case u'<':
                c = 0x13;
                break;
            case u'>':
                c = 0x14;
                break;
            case u'"':
                c = 0x15;
                break;
            case u'\'':
                c = 0x16;
                break;
            default:
                break;
        }
    }
    return out;
}

std::u16string DefaultIndicators(std::u16string_view tag) {
    if (tag == u"001" || tag == u"005")
        return u"";
    if (tag == u"101" || tag == u"517")
        return u"1\x11";
    if (tag == u"200")
        return u"10";
    if (tag == u"225")
        return u"2\x11";
    if (tag == u"610")
        return u"0\x11";
    if (tag == u"701" || tag == u"702")
        return u"\x11"
               u"0";
    return u"\x11\x11";
}

std::u16string AddMarcField(std::u16string_view record, std::u16string_view tag) {
    size_t anchor = record.find(u"</header>");
    if (anchor != npos) {
        anchor += 8;  // the header's closing ">"
    } else {
        anchor = record.find(u'>');  // the end of the root's start tag
        if (anchor == npos)
            return std::u16string(record);
    }
    const size_t at = InsertionPoint(record, anchor, kFieldStart, kFieldEnd, tag);
    if (at == npos)
        return std::u16string(record);
    std::u16string element = StartPattern(kFieldStart, tag);
    element += u" indicator=\"";
    element += DefaultIndicators(tag);
    element += u"\"></field>";
    std::u16string out(record);
    out.insert(at, element);
    return out;
}

std::u16string AddMarcSubfield(std::u16string_view field, std::u16string_view code) {
    const size_t anchor = field.find(u'>');
    if (anchor == npos)
        return std::u16string(field);
    const size_t at = InsertionPoint(field, anchor, kSubfieldStart, kSubfieldEnd, code);
    if (at == npos)
        return std::u16string(field);
    std::u16string out(field);
    out.insert(at, StartPattern(kSubfieldStart, code) + u"></sf>");
    return out;
}

std::u16string SetFieldSubfield(std::u16string_view field, std::u16string_view code,
                                std::u16string_view value) {
    const std::u16string pattern = StartPattern(kSubfieldStart, code);
    std::u16string text(field);
    size_t start = text.find(pattern);
    if (start == npos) {
        text = AddMarcSubfield(text, code);
        start = text.find(pattern);
        if (start == npos)
            return text;
    }
    const size_t end = text.find(kSubfieldEnd, start);
    if (end == npos)
        return text;
    std::u16string out = text.substr(0, start);
    out += pattern;
    out += u'>';
    out += EncodeSpecialChars(value);
    out += kSubfieldEnd;
    out.append(text, end + kSubfieldEnd.size());
    return out;
}

std::u16string SetMarcValue(std::u16string_view record, std::u16string_view path,
                            std::u16string_view value) {
    if (path.size() < 4)
        return std::u16string(record);
    const std::u16string_view tag = path.substr(0, 3);
    const std::u16string_view code = path.substr(path.size() - 1);
    const std::u16string pattern = StartPattern(kFieldStart, tag);
    std::u16string text(record);
    size_t start = text.find(pattern);
    if (start == npos) {
        text = AddMarcField(text, tag);
        start = text.find(pattern);
        if (start == npos)
            return text;
    }
    const size_t end = text.find(kFieldEnd, start);
    if (end == npos)
        return text;
    const size_t after = end + kFieldEnd.size();
    std::u16string out = text.substr(0, start);
    out += SetFieldSubfield(std::u16string_view(text).substr(start, after - start), code, value);
    out.append(text, after);
    return out;
}

std::string RandomDigits(int count) {
    // Reseeded on every call: each upload gets a boundary of its own.
    std::mt19937 gen(std::random_device{}());
    std::uniform_int_distribution<int> digit(0, 9);
    std::string out;
    for (int i = 0; i < count; ++i)
        out.push_back(static_cast<char>('0' + digit(gen)));
    return out;
}

}  // namespace qorp
