/*
 * Reads, edits and compares subfield and group elements of a document tree through shared node
 * pointers. Operations that need an element go through Need(), which throws on a null handle;
 * lookups and insertions make an empty CSubField and fill it with Attach, handing on the group's
 * owner. Texts stay in coded form in the tree and are decoded only on the way out. Text edits
 * change the shared node itself, while SetContent from another handle or from XML puts a new
 * element in place and moves this handle to it.
 */
#include "marc/subfield.h"

#include <charconv>
#include <climits>

#include "marc/elements-p.h"
#include "marc/recordtext.h"

namespace ravelt {

using namespace detail;

namespace {

bool IsBlank(char16_t c) {
    // The range from tab to CR is units 9 to 13: tab, LF, VT, FF and CR. With the space this is
    // the white space of the C locale.
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

// Leading white space, an optional sign and digits, as the C library reads a
// long; other text gives 0.
long ParseLong(std::u16string_view s) {
    size_t i = 0;
    while (i < s.size() && IsBlank(s[i]))
        ++i;
    bool negative = false;
    // The sign is consumed whether it is plus or minus; only a minus sets the flag. For " -12x"
    // the loop below then reads 12, stops at x, and the result is -12.
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-'))
        negative = s[i++] == u'-';
    unsigned long long value = 0;
    const unsigned long long limit =
        negative ? static_cast<unsigned long long>(LONG_MAX) + 1 : LONG_MAX;
    for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i) {
        value = value * 10 + (s[i] - u'0');
        if (value >= limit) {
            value = limit;
            while (i < s.size() && s[i] >= u'0' && s[i] <= u'9')
                ++i;
            break;
        }
    }
    // The magnitude of LONG_MIN is one more than LONG_MAX and does not fit in a long, so that
    // value is returned by name instead of by negation.
    if (negative)
        return value == limit ? LONG_MIN : -static_cast<long>(value);
    return static_cast<long>(value);
}

// std::from_chars works on char and accepts neither leading blanks nor a plus sign, so this strips
// both itself and copies the text up to the first non-ASCII unit. Trailing text is ignored:
// "+1.5kg" gives 1.5.
double ParseDouble(std::u16string_view s) {
    size_t i = 0;
    while (i < s.size() && IsBlank(s[i]))
        ++i;
    std::string ascii;
    for (; i < s.size() && s[i] < 0x80; ++i)
        ascii += static_cast<char>(s[i]);
    const char* first = ascii.data();
    bool negative = false;
    if (!ascii.empty() && (ascii[0] == '+' || ascii[0] == '-')) {
        negative = ascii[0] == '-';
        ++first;
        // from_chars takes a minus sign of its own, so without this test "+-5" would read as -5
        // and "--5" as 5.
        if (first < ascii.data() + ascii.size() && (*first == '+' || *first == '-'))
            return 0;  // one sign only
    }
    double value = 0;
    auto r = std::from_chars(first, ascii.data() + ascii.size(), value, std::chars_format::general);
    if (r.ec == std::errc::invalid_argument)
        return 0;
    return negative ? -value : value;
}

}  // namespace

// ---- CSubField ----

CSubField::CSubField() {
    Attach(nullptr, nullptr);
}
CSubField::~CSubField() = default;

const marcdom::Node& CSubField::Need() const {
    if (!node_)
        throw ComError(kEPointer);
    return *node_;
}

// The cached name belongs to the old element; if it were kept, GetName would go on answering with
// that element's code.
void CSubField::Attach(NodeRef node, NodeRef owner) {
    node_ = std::move(node);
    owner_ = std::move(owner);
    nameCache_.clear();
    nameCached_ = 0;
}

// The cache is per handle and travels with copies, so a Rename through another handle on the same
// element does not show here once the name has been read.
const char16_t* CSubField::GetName() {
    if (nameCached_ == 1)
        return nameCache_.c_str();
    nameCache_ = FirstAttrText(Need());
    nameCached_ = 1;
    return nameCache_.c_str();
}

void CSubField::Rename(const char16_t* code) {
    // Called for its check alone: it returns a const reference, so the change goes through node_.
    Need();
    node_->SetAttr(u"name", View(code));
    nameCache_ = View(code);
    nameCached_ = 1;
}

std::u16string CSubField::ReadContent(bool restore) const {
    std::u16string text = Need().Text();
    return restore ? recordtext::DecodeSpecial(text) : text;
}

int CSubField::GetContent(char16_t* out, long size, int restore) {
    return CopyOut(ReadContent(restore != 0), out, size);
}

void CSubField::SetContent(const char16_t* text) {
    Need();
    node_->SetText(View(text));
}

// The name cache is taken over with its state; if the source had not read its name yet, the next
// GetName reads it from the new element. owner_ stays, since the copy takes this element's place.
void CSubField::SetContent(const CSubField& source) {
    Need();
    node_ = ReplaceWithCopy(node_, source.node_);
    nameCache_ = source.nameCache_;
    nameCached_ = source.nameCached_;
}

// The stored text is joined without decoding and the new text goes in as given; special characters
// are not coded here.
CSubField& CSubField::operator+=(const char16_t* text) {
    Need();
    std::u16string joined = node_->Text();
    joined += View(text);
    node_->SetText(joined);
    return *this;
}

int CSubField::operator==(const CSubField& other) const {
    return SameXml(node_, other.node_);
}

long CSubField::Compare(const char16_t* text, long count) {
    // Decoded first, so a stored "a", 0x11, "b" compares equal to "a b".
    return CompareUnits(ReadContent(true), View(text), count, false);
}

long CSubField::ICompare(const char16_t* text, long count) {
    return CompareUnits(ReadContent(true), View(text), count, true);
}

long CSubField::GetLvalue() {
    return ParseLong(ReadContent(false));
}
double CSubField::GetFvalue() {
    return ParseDouble(ReadContent(false));
}

int CSubField::IsNull() const {
    return node_ ? 0 : 1;
}
int CSubField::IsEmpty() const {
    // The null test has to come first: a null handle counts as empty and must not reach Text().
    return !node_ || node_->Text().empty() ? 1 : 0;
}

// Decoding the whole string leaves the leading 0x1F alone, as the codes run from 0x11 to 0x16.
std::u16string CSubField::FormatIso(bool restore) {
    std::u16string out(1, u'\x1f');
    out += GetName();
    out += Need().Text();
    return restore ? recordtext::DecodeSpecial(out) : out;
}

// ---- CGroup ----

CGroup::CGroup() {
    Attach(nullptr, nullptr);
}
CGroup::~CGroup() = default;

void CGroup::Attach(NodeRef node, NodeRef owner) {
    node_ = std::move(node);
    owner_ = std::move(owner);
}

marcdom::Node& CGroup::Need() const {
    if (!node_)
        throw ComError(kEPointer);
    return *node_;
}

// The result stays a null handle when the position is negative or not below the child count;
// nothing is thrown unless the group itself is null.
CSubField CGroup::GetSubFld(long position) {
    const auto& kids = Need().Children();
    CSubField sf;
    if (position >= 0 && position < static_cast<long>(kids.size()))
        sf.Attach(kids[static_cast<size_t>(position)], owner_);
    return sf;
}

CSubField CGroup::GetSubFld(const char16_t* code, long position) {
    // Positions count matching subfields only: with children a, b, a, code a at position 1 is the
    // third child.
    auto list = SelectSubfields(Need(), View(code));
    CSubField sf;
    if (position >= 0 && position < static_cast<long>(list.size()))
        sf.Attach(list[static_cast<size_t>(position)], owner_);
    return sf;
}

long CGroup::GetSubFldCount() {
    return static_cast<long>(Need().Children().size());
}

CSubField CGroup::AddSubFld(const char16_t* code, const char16_t* text) {
    Need();
    NodePtr e = BuildSubFld(View(code), View(text));
    // The returned handle shares this very element with the tree, so edits made through it change
    // the group.
    node_->Append(e);
    CSubField sf;
    sf.Attach(e, owner_);
    return sf;
}

CSubField CGroup::InsSubFld(const char16_t* code, const char16_t* text) {
    Need();
    NodePtr e = BuildSubFld(View(code), View(text));
    InsertOrdered(*node_, e);
    CSubField sf;
    sf.Attach(e, owner_);
    return sf;
}

CSubField CGroup::InsSubFld(long position, const char16_t* code, const char16_t* text) {
    Need();
    NodePtr e = BuildSubFld(View(code), View(text));
    InsertAt(*node_, e, position);
    CSubField sf;
    sf.Attach(e, owner_);
    return sf;
}

int CGroup::DelSubFld(long position) {
    return RemoveAt(Need(), position);
}

int CGroup::DelSubFld(const CSubField& subfield) {
    return RemoveNode(Need(), subfield.Element());
}

CGroup& CGroup::operator+=(const CSubField& subfield) {
    Need();
    AppendCopy(*node_, subfield.Element());
    return *this;
}

int CGroup::operator==(const CGroup& other) const {
    return SameXml(node_, other.node_);
}

int CGroup::IsEmpty() const {
    return !node_ || node_->Children().empty() ? 1 : 0;
}

void CGroup::SetContent(const CGroup& source) {
    Need();
    node_ = ReplaceWithCopy(node_, source.node_);
}

// The null check runs before the XML is used, and this handle then follows the new element.
void CGroup::SetContent(const char16_t* xml) {
    Need();
    node_ = ReplaceFromText(node_, View(xml));
}

int CGroup::IsNull() const {
    return node_ ? 0 : 1;
}

}  // namespace ravelt
