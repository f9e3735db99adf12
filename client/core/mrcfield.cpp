#include "client/core/mrcfield.h"

#include "client/core/bom.h"
#include "marc/recordtext.h"

namespace core {

TMarcField ParseFieldSpec(std::u16string_view spec) {
    TMarcField f;
    if (spec.size() == 4 || spec.size() == 5) {
        f.Field = std::u16string(spec.substr(0, 3));
        f.SubField = std::u16string(spec.substr(spec.size() - 1));
    } else {
        f.Field = std::u16string(spec);
    }
    return f;
}

std::u16string GetMarcValue(std::u16string_view record, std::u16string_view spec) {
    const TMarcField f = ParseFieldSpec(spec);
    std::u16string value;
    GetFieldValue(record, f.Field, f.SubField, value);
    return value;
}

bool GetFieldValue(std::u16string_view record, std::u16string_view tag, std::u16string_view code,
                   std::u16string& value) {
    constexpr auto npos = std::u16string_view::npos;
    value.clear();
    // The closing quote keeps "200" from matching a longer name.
    const std::u16string start = u"<field name=\"" + std::u16string(tag) + u"\"";
    const size_t p = record.find(start);
    if (p == npos)
        return false;
    std::u16string_view content;
    if (const size_t b = record.find(u'>', p); b != npos) {
        if (const size_t c = record.find(u"</field>", b); c != npos) {
            content = record.substr(b + 1, c - b - 1);
        }
    }
    if (code.empty()) {
        value = std::u16string(content);
        return true;
    }
    const std::u16string sf = u"<sf name=\"" + std::u16string(code) + u"\"";
    const size_t q = content.find(sf);
    if (q == npos)
        return false;
    if (const size_t e = content.find(u'>', q); e != npos) {
        if (const size_t f = content.find(u"</sf>", e); f != npos) {
            value = DecodeSpecialChars(content.substr(e + 1, f - e - 1));
        }
    }
    return true;
}

std::u16string DecodeSpecialChars(std::u16string_view value) {
    return recordtext::DecodeSpecial(value);
}

int MrcPosEx(std::u16string_view sub, std::u16string_view text, int from) {
    return PosEx(sub, text, from);
}

std::u16string MrcReplaceAll(std::u16string_view text, std::u16string_view pattern,
                             std::u16string_view replacement) {
    return ReplaceAll(text, pattern, replacement);
}

}  // namespace core
