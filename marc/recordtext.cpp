/*
 * Swaps six characters for control codes and back, one UTF-16 unit for one, so a text keeps its
 * length. CodeOf and PlainOf are inverse switches; the text functions pass one of them, or a small
 * lambda, to MapUnits, which treats each unit on its own.
 */
#include "marc/recordtext.h"

namespace recordtext {
namespace {

// The text with every unit replaced by what `map` makes of it.
template <typename Map>
std::u16string MapUnits(std::u16string_view text, Map map) {
    std::u16string out(text);
    for (auto& c : out)
        c = map(c);
    return out;
}

}  // namespace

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
    return MapUnits(text, CodeOf);
}

std::u16string EncodeValue(std::u16string_view text) {
    // A CR LF pair becomes two space codes, and decoding gives two blanks back, not the line
    // break.
    return MapUnits(text,
                    [](char16_t c) { return (c == u'\r' || c == u'\n') ? kSpace : CodeOf(c); });
}

std::u16string DecodeSpecial(std::u16string_view text) {
    return MapUnits(text, PlainOf);
}

std::u16string EncodeLabel(std::u16string_view label) {
    return MapUnits(label, [](char16_t c) { return c == u' ' ? kSpace : c; });
}

bool IsControlTag(std::u16string_view tag) {
    // The size test comes first so that tag[1] exists. 001 and -01 pass; 010 fails on its second
    // character.
    return tag.size() >= 2 && (tag[0] == u'0' || tag[0] == u'-') && tag[1] == u'0';
}

}  // namespace recordtext
