#include "marc/recordtext.h"

namespace recordtext {

char16_t CodeOf(char16_t c) {
    switch (c) {
        case u' ':
            return kSpace;
        case u'&':
            return kAmp;
        case u'<':
            return kLess;
        case u'>':
            return kGreater;
        case u'"':
            return kQuote;
        case u'\'':
            return kApostrophe;
        default:
            return c;
    }
}

char16_t PlainOf(char16_t c) {
    switch (c) {
        case kSpace:
            return u' ';
        case kAmp:
            return u'&';
        case kLess:
            return u'<';
        case kGreater:
            return u'>';
        case kQuote:
            return u'"';
        case kApostrophe:
            return u'\'';
        default:
            return c;
    }
}

std::u16string EncodeSpecial(std::u16string_view text) {
    std::u16string out(text);
    for (auto& c : out)
        c = CodeOf(c);
    return out;
}

std::u16string EncodeValue(std::u16string_view text) {
    std::u16string out(text);
    for (auto& c : out)
        c = (c == u'\r' || c == u'\n') ? kSpace : CodeOf(c);
    return out;
}

std::u16string DecodeSpecial(std::u16string_view text) {
    std::u16string out(text);
    for (auto& c : out)
        c = PlainOf(c);
    return out;
}

std::u16string EncodeLabel(std::u16string_view label) {
    std::u16string out(label);
    for (auto& c : out) {
        if (c == u' ')
            c = kSpace;
    }
    return out;
}

bool IsControlTag(std::u16string_view tag) {
    return tag.size() >= 2 && (tag[0] == u'0' || tag[0] == u'-') && tag[1] == u'0';
}

}  // namespace recordtext
