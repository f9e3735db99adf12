#include "client/core/pathscan.h"

#include <array>
#include <cstdint>
#include <functional>
#include <unordered_map>

#include "client/core/textlist.h"

namespace core {
namespace {

constexpr auto npos = std::u16string_view::npos;
constexpr std::u16string_view kRootPrefix = u"//Root/";

struct NameHash {
    using is_transparent = void;
    size_t operator()(std::u16string_view s) const { return std::hash<std::u16string_view>()(s); }
};

// The columns found at one name, by sibling number (k - 1), and the number of
// siblings of that name met so far in the current parent.
template <typename Entry>
struct Siblings {
    std::vector<Entry> byNumber;
    int count = 0;
    uint32_t generation = 0;

    // The entry of the next sibling of this name under the parent of `generation`.
    Entry* Next(uint32_t current) {
        if (generation != current) {
            generation = current;
            count = 0;
        }
        ++count;
        return static_cast<size_t>(count) <= byNumber.size()
                   ? &byNumber[static_cast<size_t>(count - 1)]
                   : nullptr;
    }
    Entry& At(int number) {
        if (byNumber.size() < static_cast<size_t>(number))
            byNumber.resize(static_cast<size_t>(number));
        return byNumber[static_cast<size_t>(number - 1)];
    }
};

template <typename Entry>
using NameMap = std::unordered_map<std::u16string, Siblings<Entry>, NameHash, std::equal_to<>>;

// A name that is a field tag (three digits) or a subfield code (one ASCII
// character) is looked up in a table instead of the map.
int TagNumber(std::u16string_view name) {
    if (name.size() != 3)
        return -1;
    int n = 0;
    for (char16_t c : name) {
        if (c < u'0' || c > u'9')
            return -1;
        n = n * 10 + (c - u'0');
    }
    return n;
}

int CodeNumber(std::u16string_view name) {
    return name.size() == 1 && name[0] < 128 ? name[0] : -1;
}

// The siblings entry of `name`: from the table when `number` (TagNumber or
// CodeNumber) is one, else from the map; null when the template has none.
template <typename Entry, size_t N>
Siblings<Entry>* Lookup(NameMap<Entry>& map, std::array<Siblings<Entry>*, N>& table,
                        std::u16string_view name, int number) {
    if (number >= 0)
        return table[static_cast<size_t>(number)];
    const auto it = map.find(name);
    return it == map.end() ? nullptr : &it->second;
}

template <typename Entry, size_t N>
void FillTable(NameMap<Entry>& map, std::array<Siblings<Entry>*, N>& table,
               int (*number)(std::u16string_view)) {
    table.fill(nullptr);
    for (auto& [name, entry] : map) {
        if (const int n = number(name); n >= 0)
            table[static_cast<size_t>(n)] = &entry;
    }
}

struct Field {
    bool used = false;
    std::vector<int> leaf;                // columns at the field itself
    NameMap<std::vector<int>> subfields;  // columns at its children
    std::array<Siblings<std::vector<int>>*, 128> byCode{};
};

// One path step "name{k}" (k written as the element tree writes it); false
// when it is not one.
bool ParseStep(std::u16string_view step, std::u16string_view& name, int& number) {
    const size_t brace = step.find(u'{');
    if (brace == npos || step.size() < brace + 3 || step.back() != u'}')
        return false;
    name = step.substr(0, brace);
    const std::u16string_view digits = step.substr(brace + 1, step.size() - brace - 2);
    if (digits.size() > 6 || digits[0] == u'0')
        return false;
    number = 0;
    for (char16_t c : digits) {
        if (c < u'0' || c > u'9')
            return false;
        number = number * 10 + (c - u'0');
    }
    return name.find_first_of(u"{}") == npos;
}

// Element names that keep paths apart: a name holding "/", "{" or "}" could
// make two elements' paths equal.
bool PlainName(std::u16string_view name) {
    return name.find_first_of(u"/{}") == npos;
}

// The start tag at `pos` (a "<"): tag, `name` and `indicator` attributes only,
// each value without "<", ">", "=" or a double quote. `end` is just past its ">".
struct Head {
    std::u16string_view tag;
    std::u16string_view name;
    size_t end = 0;
};

constexpr std::u16string_view kSubfieldHead = u"<sf name=\"";
constexpr std::u16string_view kFieldHead = u"<field name=\"";
constexpr std::u16string_view kIndicatorKey = u"\" indicator=\"";

// A unit an attribute value may hold; a name's units are not quotes either.
bool ValueUnit(char16_t c) {
    return c != u'<' && c != u'>' && c != u'=';
}
bool NameUnit(char16_t c) {
    return ValueUnit(c) && c != u'"';
}

bool ReadHead(std::u16string_view text, size_t pos, Head& head) {
    const size_t size = text.size();
    // Most heads are a subfield's with a one-unit code or a field's with a
    // three-unit tag and its indicators: read at once what the steps below
    // would find.
    if (size >= pos + kSubfieldHead.size() + 3 &&
        textlist::SameText(text.substr(pos, kSubfieldHead.size()), kSubfieldHead)) {
        const size_t at = pos + kSubfieldHead.size();
        if (NameUnit(text[at]) && text[at + 1] == u'"' && text[at + 2] == u'>') {
            head.tag = text.substr(pos + 1, 2);
            head.name = text.substr(at, 1);
            head.end = at + 3;
            return true;
        }
    } else if (size >= pos + kFieldHead.size() + 3 + kIndicatorKey.size() + 2 &&
               textlist::SameText(text.substr(pos, kFieldHead.size()), kFieldHead)) {
        const size_t at = pos + kFieldHead.size();
        if (NameUnit(text[at]) && NameUnit(text[at + 1]) && NameUnit(text[at + 2]) &&
            textlist::SameText(text.substr(at + 3, kIndicatorKey.size()), kIndicatorKey)) {
            size_t i = at + 3 + kIndicatorKey.size();
            while (i < size && text[i] != u'"' && ValueUnit(text[i]))
                ++i;
            if (i + 1 < size && text[i] == u'"' && text[i + 1] == u'>') {
                head.tag = text.substr(pos + 1, 5);
                head.name = text.substr(at, 3);
                head.end = i + 2;
                return true;
            }
        }
    }
    size_t i = pos + 1;
    const size_t tagStart = i;
    while (i < size && text[i] != u' ' && text[i] != u'>') {
        const char16_t c = text[i];
        if (c == u'<' || c == u'/' || c == u'"' || c == u'=')
            return false;
        ++i;
    }
    if (i == tagStart || i >= size)
        return false;
    head.tag = text.substr(tagStart, i - tagStart);
    head.name = {};
    bool haveName = false;
    bool haveIndicator = false;
    while (text[i] == u' ') {
        ++i;
        const size_t keyStart = i;
        while (i < size && text[i] >= u'a' && text[i] <= u'z')
            ++i;
        const std::u16string_view key = text.substr(keyStart, i - keyStart);
        if (i + 1 >= size || text[i] != u'=' || text[i + 1] != u'"')
            return false;
        i += 2;
        const size_t valueStart = i;
        while (i < size && text[i] != u'"') {
            // A "=" could make the element tree find name=" inside another value.
            if (text[i] == u'<' || text[i] == u'>' || text[i] == u'=')
                return false;
            ++i;
        }
        if (i + 1 >= size)
            return false;
        if (textlist::SameText(key, u"name") && !haveName) {
            haveName = true;
            head.name = text.substr(valueStart, i - valueStart);
        } else if (textlist::SameText(key, u"indicator") && !haveIndicator) {
            haveIndicator = true;
        } else {
            return false;
        }
        ++i;  // the closing quote
    }
    if (text[i] != u'>')
        return false;
    head.end = i + 1;
    return true;
}

// True when "</" tag ">" stands at `pos`.
bool EndTagAt(std::u16string_view text, size_t pos, std::u16string_view tag) {
    return text.size() >= pos + tag.size() + 3 && text[pos] == u'<' && text[pos + 1] == u'/' &&
           textlist::SameText(text.substr(pos + 2, tag.size()), tag) &&
           text[pos + 2 + tag.size()] == u'>';
}

}  // namespace

struct PathScanner::Impl {
    bool usable = true;
    size_t count = 0;  // indexes
    NameMap<Field> fields;
    std::array<Siblings<Field>*, 1000> byTag{};
    uint32_t recordGeneration = 0;
    uint32_t fieldGeneration = 0;
};

PathScanner::PathScanner(const std::vector<TIndex>& indexes) : impl_(std::make_unique<Impl>()) {
    impl_->count = indexes.size();
    for (size_t i = 0; i < indexes.size(); ++i) {
        std::u16string_view path = indexes[i].Path;
        if (!path.starts_with(kRootPrefix)) {
            impl_->usable = false;
            return;
        }
        path.remove_prefix(kRootPrefix.size());
        const size_t slash = path.find(u'/');
        std::u16string_view fieldName, subName;
        int fieldNumber = 0, subNumber = 0;
        if (!ParseStep(path.substr(0, slash), fieldName, fieldNumber) ||
            (slash != npos && (!ParseStep(path.substr(slash + 1), subName, subNumber) ||
                               path.find(u'/', slash + 1) != npos))) {
            impl_->usable = false;
            return;
        }
        Field& field = impl_->fields[std::u16string(fieldName)].At(fieldNumber);
        field.used = true;
        if (slash == npos) {
            field.leaf.push_back(static_cast<int>(i));
        } else {
            field.subfields[std::u16string(subName)].At(subNumber).push_back(static_cast<int>(i));
        }
    }
    FillTable(impl_->fields, impl_->byTag, TagNumber);
    for (auto& [name, siblings] : impl_->fields) {
        for (Field& field : siblings.byNumber)
            FillTable(field.subfields, field.byCode, CodeNumber);
    }
}

PathScanner::~PathScanner() = default;

bool PathScanner::Usable() const {
    return impl_->usable;
}

bool PathScanner::Scan(std::u16string_view text, std::vector<std::u16string_view>& values) {
    Impl& s = *impl_;
    if (!s.usable)
        return false;
    values.assign(s.count, std::u16string_view());
    ++s.recordGeneration;
    const size_t size = text.size();
    if (size == 0 || text[0] != u'<')
        return false;
    const size_t rootEnd = textlist::FindUnit(text, u'>');
    if (rootEnd == npos)
        return false;
    const std::u16string_view rootStart = text.substr(1, rootEnd - 1);
    if (rootStart.find(u'<') != npos)
        return false;
    const std::u16string_view rootTag = rootStart.substr(0, rootStart.find(u' '));
    if (rootTag.empty() || rootTag.find_first_of(u"/\"") != npos)
        return false;

    size_t pos = rootEnd + 1;
    while (true) {
        if (pos + 1 >= size || text[pos] != u'<')
            return false;  // no end of the root, or text between fields
        if (text[pos + 1] == u'/')
            return EndTagAt(text, pos, rootTag);
        Head field;
        if (!ReadHead(text, pos, field) || textlist::SameText(field.tag, rootTag) ||
            !PlainName(field.name))
            return false;
        Field* columns = nullptr;
        if (auto* siblings = Lookup(s.fields, s.byTag, field.name, TagNumber(field.name))) {
            columns = siblings->Next(s.recordGeneration);
            if (columns && !columns->used)
                columns = nullptr;
        }
        size_t p = field.end;
        if (p + 1 < size && text[p] == u'<' && text[p + 1] != u'/') {
            // A field of subfields: each holds text only.
            ++s.fieldGeneration;
            while (true) {
                if (p + 1 >= size || text[p] != u'<')
                    return false;
                if (text[p + 1] == u'/') {
                    if (!EndTagAt(text, p, field.tag))
                        return false;
                    p += field.tag.size() + 3;
                    break;
                }
                Head sub;
                if (!ReadHead(text, p, sub) || textlist::SameText(sub.tag, field.tag) ||
                    textlist::SameText(sub.tag, rootTag) || !PlainName(sub.name)) {
                    return false;
                }
                const size_t lt = textlist::FindUnit(text, u'<', sub.end);
                if (lt == npos || !EndTagAt(text, lt, sub.tag))
                    return false;
                if (columns) {
                    if (auto* siblings = Lookup(columns->subfields, columns->byCode, sub.name,
                                                CodeNumber(sub.name))) {
                        if (const auto* at = siblings->Next(s.fieldGeneration)) {
                            for (int c : *at)
                                values[static_cast<size_t>(c)] = text.substr(sub.end, lt - sub.end);
                        }
                    }
                }
                p = lt + sub.tag.size() + 3;
            }
        } else {
            const size_t lt = textlist::FindUnit(text, u'<', p);
            if (lt == npos || !EndTagAt(text, lt, field.tag))
                return false;
            if (columns) {
                for (int c : columns->leaf)
                    values[static_cast<size_t>(c)] = text.substr(p, lt - p);
            }
            p = lt + field.tag.size() + 3;
        }
        pos = p;
    }
}

}  // namespace core
