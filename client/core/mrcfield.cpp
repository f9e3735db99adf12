#include "client/core/mrcfield.h"

#include "client/core/bom.h"
#include "client/core/textlist.h"
#include "marc/recordtext.h"

namespace core {
namespace {

constexpr auto npos = std::u16string_view::npos;
constexpr std::u16string_view kFieldStart = u"<field name=\"";

// GetFieldValue once the field's start tag has been found at `p`.
bool ValueOfFieldAt(std::u16string_view record, size_t p, std::u16string_view code,
                    std::u16string& value) {
    using textlist::FindText;
    using textlist::FindUnit;
    std::u16string_view content;
    if (const size_t b = FindUnit(record, u'>', p); b != npos) {
        if (const size_t c = FindText(record, u"</field>", b); c != npos) {
            content = record.substr(b + 1, c - b - 1);
        }
    }
    if (code.empty()) {
        value = std::u16string(content);
        return true;
    }
    const std::u16string sf = u"<sf name=\"" + std::u16string(code) + u"\"";
    const size_t q = FindText(content, sf);
    if (q == npos)
        return false;
    if (const size_t e = FindUnit(content, u'>', q); e != npos) {
        if (const size_t f = FindText(content, u"</sf>", e); f != npos) {
            value = DecodeSpecialChars(content.substr(e + 1, f - e - 1));
        }
    }
    return true;
}

}  // namespace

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
    value.clear();
    // The closing quote keeps "200" from matching a longer name.
    const std::u16string start = std::u16string(kFieldStart) + std::u16string(tag) + u"\"";
    const size_t p = textlist::FindText(record, start);
    if (p == npos)
        return false;
    return ValueOfFieldAt(record, p, code, value);
}

TMarcReader::TMarcReader(std::span<const std::u16string> specs) {
    for (const auto& spec : specs) {
        const TMarcField f = ParseFieldSpec(spec);
        Spec s{f.Field, f.SubField, -1};
        // A tag holding a quote is looked for on its own: the walk below
        // reads each field's name up to the first quote.
        if (s.tag.find(u'"') == std::u16string::npos) {
            size_t t = 0;
            while (t < tags_.size() && tags_[t] != s.tag)
                ++t;
            if (t == tags_.size())
                tags_.push_back(s.tag);
            s.field = static_cast<int>(t);
        }
        specs_.push_back(std::move(s));
    }
    found_.resize(tags_.size());
}

void TMarcReader::Read(std::u16string_view record, std::vector<std::u16string>& values) {
    // The first "<field name=\"" + tag + "\"" in the record is the first
    // start of "<field name=\"" whose name, read up to the next quote, is the
    // tag: a tag without a quote ends exactly there. Those starts never
    // overlap, so walking from one to the next meets every one of them.
    std::fill(found_.begin(), found_.end(), npos);
    size_t missing = tags_.size();
    // Markup is dense in a record, so a plain walk over it beats a search
    // restarted at every "<".
    const size_t n = record.size();
    for (size_t p = 0; p + kFieldStart.size() <= n && missing > 0; ++p) {
        if (record[p] != u'<' || record[p + 1] != u'f' ||
            record.substr(p, kFieldStart.size()) != kFieldStart) {
            continue;
        }
        const size_t from = p + kFieldStart.size();
        const size_t q = textlist::FindUnit(record, u'"', from);
        if (q == npos)
            break;  // no later field name is closed either
        const std::u16string_view name = record.substr(from, q - from);
        for (size_t t = 0; t < tags_.size(); ++t) {
            if (found_[t] == npos && tags_[t] == name) {
                found_[t] = p;
                --missing;
                break;
            }
        }
    }
    values.resize(specs_.size());
    for (size_t k = 0; k < specs_.size(); ++k) {
        const Spec& s = specs_[k];
        std::u16string& value = values[k];
        value.clear();
        if (s.field < 0) {
            GetFieldValue(record, s.tag, s.code, value);
        } else if (const size_t p = found_[static_cast<size_t>(s.field)]; p != npos) {
            ValueOfFieldAt(record, p, s.code, value);
        }
    }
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
