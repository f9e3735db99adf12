/*
 * Gives a field view of one element in a record tree: its tag, indicator, content, subfields and
 * groups. The element is shared with the tree, so edits act on the record directly. Grouping is a
 * temporary rearrangement that wraps runs of subfields in group elements; subfield lookups,
 * attaching to another element and destruction undo it. Methods that change the children call
 * Changed afterwards, because lookups keep their last result list and would otherwise answer from
 * an old one.
 */
#include "marc/field.h"

#include "marc/elements-p.h"
#include "marc/recordtext.h"

namespace ravelt {

using namespace detail;

namespace {

bool IsGroupElement(const Node& n) {
    return n.IsElement() && n.Name() == u"group";
}

}  // namespace

CField::CField() = default;

// The element can outlive this object, so the temporary groups are taken out before the handle
// goes. An exception must not leave a destructor, as that would end the program.
CField::~CField() {
    try {
        if (node_ && IsGrouped())
            SetSubFieldStatus();
    } catch (...) {
        // Flattening only moves nodes that exist; nothing here can be reported.
    }
}

// Gives the attached element, or throws kEPointer for a field that has none.
marcdom::Node& CField::Need() const {
    if (!node_)
        throw ComError(kEPointer);
    return *node_;
}

void CField::Attach(NodeRef node, NodeRef owner) {
    // Must come before node_ is replaced, since the groups to undo are in the old element.
    if (node_ && IsGrouped())
        SetSubFieldStatus();
    node_ = std::move(node);
    owner_ = std::move(owner);
    nameCache_.clear();
    nameCached_ = 0;
    subfieldStatus_ = 1;
    // A list kept for another element would hand out that element's children.
    Changed();
}

// The tag is the value of the first attribute, whatever its name, or "000" without attributes. The
// pointer leads into the cached string and must not be used after the field is renamed, attached
// anew or given other content.
const char16_t* CField::GetName() {
    if (nameCached_ == 1)
        return nameCache_.c_str();
    const Node& n = Need();
    nameCache_ = n.Attrs().empty() ? std::u16string(u"000") : n.Attrs().front().value;
    nameCached_ = 1;
    return nameCache_.c_str();
}

void CField::Rename(const char16_t* tag) {
    Need().SetAttr(u"name", View(tag));
    nameCache_ = View(tag);
    nameCached_ = 1;
}

bool CField::IsControl() {
    return recordtext::IsControlTag(GetName());
}

// The indicator is the second attribute by position. `present` separates a missing indicator from
// an empty one, since both return an empty text.
std::u16string CField::ReadIndicator(bool restore, bool* present) const {
    const auto& attrs = Need().Attrs();
    if (present)
        *present = attrs.size() >= 2;
    if (attrs.size() < 2)
        return {};
    std::u16string text = attrs[1].value;
    if (restore) {
        for (auto& c : text) {
            if (c == recordtext::kSpace)
                c = u' ';
        }
    }
    return text;
}

int CField::GetIndicator(char16_t* out, long size, int restore) {
    bool present = false;
    std::u16string text = ReadIndicator(restore != 0, &present);
    return present ? CopyOut(text, out, size) : 0;
}

// An empty or null indicator removes the attribute and returns 0; otherwise it is set and the
// result is 1.
int CField::RepIndicator(const char16_t* indicator) {
    Node& n = Need();
    if (View(indicator).empty()) {
        if (!n.Attrs().empty())
            n.RemoveAttr(u"indicator");
        return 0;
    }
    n.SetAttr(u"indicator", View(indicator));
    return 1;
}

std::u16string CField::ReadContent(bool restore) {
    Need();
    if (IsControl()) {
        std::u16string text = node_->Text();
        // The terminator counts as content: unrestored "abc" gives four units, so GetContent needs
        // a size of 5, and an empty control field still gives one unit.
        text += u'\x1e';
        return restore ? recordtext::DecodeSpecial(text) : text;
    }
    return marcdom::Serialize(*node_);
}

int CField::GetContent(char16_t* out, long size, int restore) {
    return CopyOut(ReadContent(restore != 0), out, size);
}

void CField::SetContent(const char16_t* xml) {
    Need();
    // If the text is refused this throws before the assignment, and the field keeps its element.
    // On success the old element is detached, and other handles to it no longer point into the
    // record.
    node_ = ReplaceFromText(node_, View(xml));
    // The new text may carry another tag, so the name is read afresh on the next request.
    nameCached_ = 0;
    Changed();
}

void CField::SetContent(const CField& source) {
    Need();
    node_ = ReplaceWithCopy(node_, source.node_);
    // The copy has the same attributes as the source, so the source's cached name, or its lack of
    // one, holds here too.
    nameCache_ = source.nameCache_;
    nameCached_ = source.nameCached_;
    Changed();
}

int CField::IsNull() const {
    return node_ ? 0 : 1;
}

int CField::IsEmpty() {
    if (!node_)
        return 1;
    if (IsControl())
        return node_->Text().empty() ? 1 : 0;
    return node_->Children().empty() ? 1 : 0;
}

int CField::operator==(const CField& other) const {
    return SameXml(node_, other.node_);
}

// Appends a deep copy, so the given subfield stays in its own place and later edits to it do not
// reach this field.
CField& CField::operator+=(const CSubField& subfield) {
    Need();
    AppendCopy(*node_, subfield.Element());
    Changed();
    return *this;
}

CField& CField::operator+=(const CGroup& group) {
    Need();
    AppendCopy(*node_, group.Element());
    Changed();
    return *this;
}

// Text as the first child marks content without subfields and counts as 0. While grouped, groups
// are counted: a, b, a, b gives 4 when flat and 2 when grouped by a.
long CField::GetSGCount() const {
    if (!node_)
        return 0;
    const auto& kids = node_->Children();
    if (kids.empty() || kids.front()->Type() == marcdom::NodeType::Text)
        return 0;
    return static_cast<long>(kids.size());
}

CSubField CField::GetSubFld(long position) {
    return Lookup(u"*", true, position);
}

CSubField CField::GetSubFld(const char16_t* code, long position) {
    return Lookup(View(code), false, position);
}

// A repeated lookup with the same selector reuses the kept list and count.
CSubField CField::Lookup(std::u16string_view selector, bool byPosition, long position) {
    Node& n = Need();
    // Positions are meant to count subfields, so groups are dissolved first. A group handle taken
    // earlier then holds a detached, empty element.
    if (IsGrouped())
        SetSubFieldStatus();
    // The flag is part of the key, so a search for a subfield coded "*" is not answered with the
    // list of all children.
    if (!cache_.Matches(selector, byPosition))
        cache_.Keep(selector, byPosition, byPosition ? n.Children() : SelectSubfields(n, selector));
    CSubField sf;
    // An unknown code or a position out of range returns a subfield without an element.
    if (position >= 0 && position < cache_.count)
        sf.Attach((*cache_.list)[static_cast<size_t>(position)], owner_);
    return sf;
}

CSubField CField::AddSubFld(const char16_t* code, const char16_t* text) {
    Node& n = Need();
    NodePtr e = BuildSubFld(View(code), View(text));
    n.Append(e);
    Changed();
    CSubField sf;
    sf.Attach(e, owner_);
    return sf;
}

CSubField CField::InsSubFld(const char16_t* code, const char16_t* text) {
    Node& n = Need();
    NodePtr e = BuildSubFld(View(code), View(text));
    InsertOrdered(n, e);
    Changed();
    CSubField sf;
    sf.Attach(e, owner_);
    return sf;
}

// The position counts the field's direct children, which are groups while the field is grouped.
// Out of range appends.
CSubField CField::InsSubFld(long position, const char16_t* code, const char16_t* text) {
    Node& n = Need();
    NodePtr e = BuildSubFld(View(code), View(text));
    InsertAt(n, e, position);
    Changed();
    CSubField sf;
    sf.Attach(e, owner_);
    return sf;
}

int CField::DelSubFld(long position) {
    int r = RemoveAt(Need(), position);
    Changed();
    return r;
}

int CField::DelSubFld(const CSubField& subfield) {
    int r = RemoveNode(Need(), subfield.Element());
    Changed();
    return r;
}

// Grouping a, b, a, c by a gives (a, b) and (a, c), while b, a, c keeps b in front of (a, c). A
// field that is already grouped returns 1 as it stands, even if the code differs.
int CField::SetGroupStatus(const char16_t* code) {
    if (IsGrouped())
        return 1;
    if (GetSGCount() < 1)
        return 0;
    std::u16string_view key = View(code);
    Node& field = *node_;
    // Children before the first one with the code stay where they are; each
    // child with the code opens a group that runs to the next such child.
    NodeList children = field.Children();
    bool grouped = false;
    for (size_t i = 0; i < children.size();) {
        if (FirstAttrText(*children[i]) != key) {
            ++i;
            continue;
        }
        NodePtr group = Node::NewElement(u"group");
        // The group goes in while the child is still in the field, as the child marks the place.
        field.InsertBefore(group, children[i].get());
        group->Append(children[i++]);
        while (i < children.size() && FirstAttrText(*children[i]) != key)
            group->Append(children[i++]);
        grouped = true;
    }
    if (!grouped)
        return 0;
    subfieldStatus_ = 0;
    Changed();
    return 1;
}

int CField::SetSubFieldStatus() {
    if (!IsGrouped())
        return 1;
    Node& field = Need();
    // Each group gives way to its own children, in its place, so that whatever
    // stands between or after the groups keeps its order too.
    NodeList children = field.Children();
    for (const auto& child : children) {
        if (!IsGroupElement(*child))
            continue;
        NodeList inner = child->Children();
        // The group is the anchor for its children and so is removed last. Inserting each before
        // it keeps their order: (a, b), (a, c) becomes a, b, a, c. The inner list is a copy
        // because each insertion takes a child out of the group.
        for (const auto& sub : inner)
            field.InsertBefore(sub, child.get());
        field.Remove(child.get());
    }
    subfieldStatus_ = 1;
    Changed();
    return 1;
}

// Groups the field by "a" when it is not grouped yet and leaves it so, since the returned group is
// a live element of the tree.
CGroup CField::GetGroup(long position) {
    CGroup g;
    if (!node_)
        return g;
    if (!IsGrouped() && SetGroupStatus(u"a") == 0)
        return g;
    const auto& kids = node_->Children();
    if (position >= 0 && position < static_cast<long>(kids.size()))
        g.Attach(kids[static_cast<size_t>(position)], owner_);
    return g;
}

CGroup CField::GetGroup(const char16_t* key) {
    CGroup g;
    if (!node_)
        return g;
    if (!IsGrouped() && SetGroupStatus(u"a") == 0)
        return g;
    NodeList kids = node_->Children();
    for (const auto& child : kids) {
        CGroup candidate;
        candidate.Attach(child, owner_);
        CSubField first = candidate.GetSubFld(0L);
        // Matches on the first subfield of each child; a null key is compared as an empty text.
        if (!first.IsNull() && first.Compare(key ? key : u"", -1) == 0)
            return candidate;
    }
    return g;
}

CGroup CField::AddGroup() {
    Node& n = Need();
    NodePtr e = Node::NewElement(u"group");
    n.Append(e);
    Changed();
    CGroup g;
    g.Attach(e, owner_);
    return g;
}

int CField::DelGroup(long position) {
    return DelSubFld(position);
}

int CField::DelGroup(const CGroup& group) {
    int r = RemoveNode(Need(), group.Element());
    Changed();
    return r;
}

}  // namespace ravelt
