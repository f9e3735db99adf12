/*
 * Keeps one record as an XML tree and lets callers find, add, delete and reorder its fields.
 * Loading text parses it and hangs the resulting root under doc_; serialising that root gives the
 * text back. Lookups fill cache_ with a list of child elements and return handles to elements of
 * the live tree, so each method here that changes the children must clear cache_ afterwards. A
 * record may have no root: reads then give empty results, while most ways of adding a field create
 * one first.
 */
#include "marc/marc.h"

#include "marc/elements-p.h"

namespace ravelt {

using namespace detail;

namespace {
// Cache key for the list of all children. It is used with the flag true, while tag lookups pass
// false, which keeps the two kinds of list apart.
constexpr std::u16string_view kAllChildren = u"***";
constexpr std::u16string_view kLoaded = u"???";
}  // namespace

CMarc::CMarc() : doc_(Node::NewDocument()) {}

CMarc::CMarc(const CMarc& other) : CMarc() {
    // Copying a record without root gives another one without root, whereas SetContent(const
    // CMarc&) and assignment throw.
    if (other.root_)
        SetContent(marcdom::Serialize(*other.root_));
}

CMarc::~CMarc() {
    // Detach the record from its document; handles taken earlier keep their
    // elements, which no longer belong to a record.
    if (root_)
        doc_->RemoveAllChildren();
}

marcdom::Node& CMarc::NeedRoot() const {
    if (!root_)
        throw ComError(kEPointer);
    return *root_;
}

void CMarc::SetContent(const char16_t* text) {
    SetContent(View(text));
}

void CMarc::SetContent(std::u16string_view text) {
    doc_->RemoveAllChildren();
    NodePtr parsed = marcdom::Parse(text);
    root_ = parsed->DocumentElement();
    if (root_)
        doc_->Append(root_);
    // Cached lists refer to elements of the previous tree, so they must not outlive it.
    cache_.Clear();
    cache_.selector = kLoaded;
}

void CMarc::SetContent(const CMarc& other) {
    if (!other.root_)
        throw ComError(kEPointer);
    // The text is complete before the old tree is dropped, so a record assigned to itself reloads
    // its own content.
    SetContent(marcdom::Serialize(*other.root_));
}

CMarc& CMarc::operator=(const CMarc& other) {
    SetContent(other);
    return *this;
}

std::u16string CMarc::Content() const {
    return root_ ? marcdom::Serialize(*root_) : std::u16string();
}

int CMarc::GetContent(char16_t* out, long size) const {
    // Without a root the result is 0 and `out` is not written.
    return root_ ? CopyOut(marcdom::Serialize(*root_), out, size) : 0;
}

int CMarc::operator==(const CMarc& other) const {
    return SameXml(root_, other.root_);
}
int CMarc::IsNull() const {
    return root_ ? 0 : 1;
}
int CMarc::IsEmpty() const {
    return !root_ || root_->Text().empty() ? 1 : 0;
}

long CMarc::GetFieldCount() const {
    if (!root_)
        return 0;
    const auto& kids = root_->Children();
    if (kids.empty() || kids.front()->Type() == marcdom::NodeType::Text)
        return 0;
    // Every child counts, the header too: a header and two fields give 3.
    return static_cast<long>(kids.size());
}

CField CMarc::Handle(const NodeRef& element) {
    CField f;
    if (element)
        f.Attach(element, doc_);
    return f;
}

CField CMarc::GetField(long position) {
    if (!cache_.Matches(kAllChildren, true))
        cache_.Keep(kAllChildren, true, root_ ? root_->Children() : std::vector<NodeRef>());
    // Position 0 is the first child, normally the header. A position outside the list gives an
    // unattached handle, not an error.
    if (position < 0 || position >= cache_.count)
        return CField();
    return Handle((*cache_.list)[static_cast<size_t>(position)]);
}

CField CMarc::GetField(const char16_t* tag, long occurrence) {
    std::u16string_view selector = View(tag);
    if (!cache_.Matches(selector, false)) {
        std::vector<NodeRef> list;
        if (root_) {
            for (const auto& c : root_->Children()) {
                // Only `field` elements match, so the header cannot be reached by tag. With fields
                // 200, 606, 606, occurrence 1 of "606" is the last one and occurrence 2 gives an
                // unattached handle.
                if (!c->IsElement() || c->Name() != u"field")
                    continue;
                const marcdom::Attr* a = c->FindAttr(u"name");
                if (a && a->value == selector)
                    list.push_back(c);
            }
        }
        cache_.Keep(selector, false, std::move(list));
    }
    if (occurrence < 0 || occurrence >= cache_.count)
        return CField();
    return Handle((*cache_.list)[static_cast<size_t>(occurrence)]);
}

int CMarc::DelField(long position) {
    if (!root_)
        return 0;
    int r = RemoveAt(*root_, position);
    cache_.Clear();
    return r;
}

int CMarc::DelField(const CField& field) {
    if (!root_)
        return 0;
    int r = RemoveNode(*root_, field.Element());
    cache_.Clear();
    return r;
}

void CMarc::EnsureRoot() {
    if (!root_)
        SetContent(u"<marc/>");
}

void CMarc::AddField(const CField& field) {
    // Checked before EnsureRoot, so a failed call does not give an empty record a root.
    if (!field.Element())
        throw ComError(kEPointer);
    EnsureRoot();
    // A clone is added, so the caller's element stays where it is and later edits through `field`
    // do not reach this record.
    root_->Append(field.Element()->Clone());
    cache_.Clear();
}

CMarc& CMarc::operator+=(const CField& field) {
    AddField(field);
    return *this;
}

NodeRef CMarc::BuildField(const char16_t* tag, const char16_t* indicator, const char16_t* content) {
    NodeRef e = Node::NewElement(u"field");
    e->SetAttr(u"name", View(tag));
    if (!View(indicator).empty())
        e->SetAttr(u"indicator", View(indicator));
    if (!View(content).empty()) {
        // The content is one element whose children become the field's.
        if (NodeRef wrapper = marcdom::Parse(View(content))->DocumentElement()) {
            // The list is copied because appending a child to `e` may change the wrapper's own
            // list during the loop.
            auto kids = wrapper->Children();
            for (const auto& k : kids)
                e->Append(k);
        }
    }
    return e;
}

CField CMarc::AddField(const char16_t* tag, const char16_t* indicator, const char16_t* content) {
    EnsureRoot();
    NodeRef e = BuildField(tag, indicator, content);
    root_->Append(e);
    cache_.Clear();
    // The handle refers to the appended element itself, so edits through it change this record.
    return Handle(e);
}

void CMarc::InsertSorted(const NodeRef& element, std::u16string_view tag) {
    Node& root = NeedRoot();
    NodeList kids = root.Children();
    // Starts at 1 so that nothing is placed ahead of child 0, where the header stands.
    for (size_t i = 1; i < kids.size(); ++i) {
        if (kids[i] == element)
            continue;
        const marcdom::Attr* a = kids[i]->FindAttr(u"name");
        // Tags compare as text, not as numbers, and the strict test puts a new field after those
        // with an equal tag: 200 added to 100, 200, 300 lands just before 300.
        if (a && a->value > tag) {
            root.InsertBefore(element, kids[i].get());
            cache_.Clear();
            return;
        }
    }
    root.Append(element);
    cache_.Clear();
}

void CMarc::InsField(CField& field) {
    // Unlike the other overloads, this one throws on a record without root instead of creating it.
    NeedRoot();
    if (!field.Element())
        throw ComError(kEPointer);
    std::u16string tag = field.GetName();
    InsertSorted(field.Element(), tag);
}

CField CMarc::InsField(const char16_t* tag, const char16_t* indicator, const char16_t* content) {
    EnsureRoot();
    NodeRef e = BuildField(tag, indicator, content);
    InsertSorted(e, View(tag));
    return Handle(e);
}

void CMarc::InsertAtPosition(const NodeRef& element, long position) {
    Node& root = NeedRoot();
    long n = static_cast<long>(root.Children().size());
    // The last child's own position appends as well: a copy lands before
    // child p only for 0 <= p < n - 1.
    if (position >= 0 && position < n - 1) {
        root.InsertBefore(element, root.Children()[static_cast<size_t>(position)].get());
    } else {
        root.Append(element);
    }
    cache_.Clear();
}

CField CMarc::InsField(long position, const CField& field) {
    if (!field.Element())
        throw ComError(kEPointer);
    EnsureRoot();
    NodeRef copy = field.Element()->Clone();
    InsertAtPosition(copy, position);
    // The handle is on the inserted copy, not on the element of `field`.
    return Handle(copy);
}

CField CMarc::InsField(long position, const char16_t* tag, const char16_t* indicator,
                       const char16_t* content) {
    EnsureRoot();
    NodeRef copy = BuildField(tag, indicator, content)->Clone();
    InsertAtPosition(copy, position);
    return Handle(copy);
}

}  // namespace ravelt
