/*
 * Edits record text by searching for start and end tags and splicing strings around them.
 * SetMarcValueInto finds the field, then the subfield within it, and copies the text on both sides
 * of the new element in one pass. When either is missing, InsertionPoint supplies the sorted
 * place. Missing elements whose names would confuse that search go through SetMarcValueStepwise,
 * which inserts empty elements with AddMarcField and SetFieldSubfield and searches the text again
 * after each insertion. Both routes change the first matching field and its first matching
 * subfield.
 */
#include "modules/order/fieldedit.h"

#include <random>

#include "client/core/textlist.h"
#include "marc/recordtext.h"

namespace qorp {
namespace {

constexpr std::u16string_view kFieldStart = u"<field name=\"";
constexpr std::u16string_view kFieldEnd = u"</field>";
constexpr std::u16string_view kSubfieldStart = u"<sf name=\"";
constexpr std::u16string_view kSubfieldEnd = u"</sf>";
constexpr auto npos = std::u16string_view::npos;
using core::textlist::FindText;
using core::textlist::FindUnit;

// The closing quote belongs to the pattern, so name 60 cannot match 606. The ">" is left out
// because attributes such as indicator may follow the name.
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
    // `anchor` is the place of the ">" that ends the parent's start tag or the header. With fields
    // 200 and 701 present, a new 606 passes 200, meets 701 and gets the place where 701 starts.
    size_t p = anchor;
    size_t lastEnd = npos;
    while (true) {
        const size_t s = FindText(text, start, p);
        if (s == npos)
            break;
        const size_t nameStart = s + start.size();
        const size_t quote = FindUnit(text, u'"', nameStart);
        if (quote == npos)
            return npos;
        const std::u16string_view found = text.substr(nameStart, quote - nameStart);
        // Names compare by code unit. An equal name is not greater, so the scan passes it and
        // repeated elements keep their order of arrival.
        if (found > name)
            return s;
        const size_t e = FindText(text, end, quote);
        if (e == npos)
            return npos;
        lastEnd = e + end.size();
        p = e;
    }
    // No element followed the anchor, so the new one goes directly behind its ">".
    return lastEnd == npos ? anchor + 1 : lastEnd;
}

// text.find(start + name + '"'), without building the pattern.
size_t FindStart(std::u16string_view text, std::u16string_view start, std::u16string_view name) {
    // A candidate with another name is stepped over by one unit. The size test keeps
    // rest[name.size()] within the view when the text ends right after the name.
    for (size_t p = FindText(text, start); p != npos; p = FindText(text, start, p + 1)) {
        const std::u16string_view rest = text.substr(p + start.size());
        if (rest.size() > name.size() &&
            core::textlist::SameText(rest.substr(0, name.size()), name) &&
            rest[name.size()] == u'"')
            return p;
    }
    return npos;
}

// Where AddMarcField puts a new field `tag`; npos when it leaves the record alone.
size_t FieldInsertionPoint(std::u16string_view record, std::u16string_view tag) {
    size_t anchor = FindText(record, u"</header>");
    if (anchor != npos) {
        anchor += 8;  // the header's closing ">"
    } else {
        anchor = FindUnit(record, u'>');  // the end of the root's start tag
        if (anchor == npos)
            return npos;
    }
    return InsertionPoint(record, anchor, kFieldStart, kFieldEnd, tag);
}

// SetMarcValue step by step on whole copies: field added, then the subfield
// set in the field's text.
std::u16string SetMarcValueStepwise(std::u16string_view record, std::u16string_view tag,
                                    std::u16string_view code, std::u16string_view value);

}  // namespace

std::u16string EncodeSpecialChars(std::u16string_view value) {
    return recordtext::EncodeSpecial(value);
}

std::u16string DefaultIndicators(std::u16string_view tag) {
    // Apart from 001 and 005, which get an empty attribute, each tag gets two units. U+0011 is the
    // encoded blank, so 101 gets "1" and a blank.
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
    // An existing field with this tag does not stop the insertion: the new one lands behind it.
    const size_t at = FieldInsertionPoint(record, tag);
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
    // The first ">" ends the field's own start tag, so `field` must begin with that tag.
    const size_t anchor = FindUnit(field, u'>');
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
    size_t start = FindText(text, pattern);
    if (start == npos) {
        text = AddMarcSubfield(text, code);
        // The insertion changed the text, so the start has to be found anew before it is used.
        start = FindText(text, pattern);
        if (start == npos)
            return text;
    }
    const size_t end = FindText(text, kSubfieldEnd, start);
    if (end == npos)
        return text;
    // The whole element from start tag to end tag is written again, so attributes after the name
    // are dropped along with the old value.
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
    std::u16string out;
    SetMarcValueInto(out, record, path, value);
    return out;
}

void SetMarcValueInto(std::u16string& out, std::u16string_view record, std::u16string_view path,
                      std::u16string_view value) {
    // `record`, `path` and `value` must not view the storage of `out`, which is emptied before
    // they are read.
    out.clear();
    if (path.size() < 4) {
        out.assign(record);
        return;
    }
    // The tag is the first three units and the code the last one: "960$v" gives "960" and "v".
    // What lies between is not checked.
    const std::u16string_view tag = path.substr(0, 3);
    const std::u16string_view code = path.substr(path.size() - 1);
    // The new subfield: "<sf name="code">" + encoded value + "</sf>".
    auto writeSubfield = [&] {
        out += kSubfieldStart;
        out += code;
        out += u"\">";
        // Encoding starts here, behind the start tag, whose own "<" and quotes must stay literal.
        // Each unit is replaced by one unit, so the length does not change.
        const size_t at = out.size();
        out += value;
        for (size_t i = at; i < out.size(); ++i)
            out[i] = recordtext::CodeOf(out[i]);
        out += kSubfieldEnd;
    };
    const size_t start = FindStart(record, kFieldStart, tag);
    if (start == npos) {
        // A new field at its sorted place, holding only the new subfield.
        // A "<" in the tag could make the search after the insertion land
        // elsewhere: such a tag is set the long way.
        if (FindUnit(tag, u'<') != npos || FindUnit(tag, u'>') != npos) {
            out = SetMarcValueStepwise(record, tag, code, value);
            return;
        }
        const size_t at = FieldInsertionPoint(record, tag);
        if (at == npos) {
            out.assign(record);
            return;
        }
        out.reserve(record.size() + 64 + value.size());
        out.append(record.substr(0, at));
        out += kFieldStart;
        out += tag;
        out += u"\" indicator=\"";
        out += DefaultIndicators(tag);
        out += u"\">";
        writeSubfield();
        out += kFieldEnd;
        out.append(record.substr(at));
        return;
    }
    const size_t end = FindText(record, kFieldEnd, start);
    if (end == npos) {
        out.assign(record);
        return;
    }
    // Cutting the view at the field's end tag keeps the subfield search from matching the same
    // code in a later field. Places found in it count from `start`.
    const std::u16string_view field = record.substr(start, end + kFieldEnd.size() - start);
    size_t from = 0;  // where the field's text resumes after the new subfield
    size_t at = FindStart(field, kSubfieldStart, code);
    if (at != npos) {
        const size_t sfEnd = FindText(field, kSubfieldEnd, at);
        if (sfEnd == npos) {
            out.assign(record);
            return;
        }
        from = sfEnd + kSubfieldEnd.size();
    } else {
        if (FindUnit(code, u'<') != npos) {
            out = SetMarcValueStepwise(record, tag, code, value);
            return;
        }
        const size_t anchor = FindUnit(field, u'>');
        at = anchor == npos ? npos
                            : InsertionPoint(field, anchor, kSubfieldStart, kSubfieldEnd, code);
        if (at == npos) {
            out.assign(record);
            return;
        }
        // A pure insertion: the old text resumes where it was cut and nothing is skipped.
        from = at;
    }
    out.reserve(record.size() + 32 + value.size());
    // With start 100, a subfield at 40 and its end at 65, the first 140 units are copied, the new
    // subfield is written and copying resumes at 165.
    out.append(record.substr(0, start + at));
    writeSubfield();
    out.append(record.substr(start + from));
}

namespace {

std::u16string SetMarcValueStepwise(std::u16string_view record, std::u16string_view tag,
                                    std::u16string_view code, std::u16string_view value) {
    const std::u16string pattern = StartPattern(kFieldStart, tag);
    std::u16string text(record);
    size_t start = FindText(text, pattern);
    if (start == npos) {
        text = AddMarcField(text, tag);
        start = FindText(text, pattern);
        if (start == npos)
            return text;
    }
    const size_t end = FindText(text, kFieldEnd, start);
    if (end == npos)
        return text;
    const size_t after = end + kFieldEnd.size();
    std::u16string out = text.substr(0, start);
    // SetFieldSubfield gets this one field alone, and the text on either side is copied as it was.
    out += SetFieldSubfield(std::u16string_view(text).substr(start, after - start), code, value);
    out.append(text, after);
    return out;
}

}  // namespace

std::string RandomDigits(int count) {
    // Reseeded on every call: each upload gets a boundary of its own.
    std::mt19937 gen(std::random_device{}());
    std::uniform_int_distribution<int> digit(0, 9);
    std::string out;
    // Digits are drawn one by one as text, so leading zeros stay and the length is exactly
    // `count`; zero or a negative count gives an empty string.
    for (int i = 0; i < count; ++i)
        out.push_back(static_cast<char>('0' + digit(gen)));
    return out;
}

}  // namespace qorp
