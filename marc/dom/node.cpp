/*
 * Builds, edits, copies, writes and parses the document tree. Insertions first check that the move
 * is legal, then detach the child from its old parent, and only then work out the target index,
 * because the detaching can shift siblings. Child lists and parent links are changed together, so
 * a node stands in one list at a time and its parent link names that list's owner. Parsing turns
 * the text into UTF-8 for pugixml and copies the result into nodes of this tree; writing walks the
 * nodes recursively.
 */
#include "marc/dom/node.h"

#include <pugixml.hpp>

#include <algorithm>

#include "marc/comerror.h"
#include "platform/xmlescape.h"

namespace marcdom {

NodePtr Node::NewElement(std::u16string_view name) {
    return NodePtr(new Node(NodeType::Element, name));
}

NodePtr Node::NewText(std::u16string_view text) {
    NodePtr n(new Node(NodeType::Text, u"#text"));
    n->value_ = text;
    return n;
}

NodePtr Node::NewDocument() {
    return NodePtr(new Node(NodeType::Document, u"#document"));
}

// The result points into the attribute vector, so it must not be kept across a call that adds or
// removes an attribute.
const Attr* Node::FindAttr(std::u16string_view name) const {
    for (const auto& a : attrs_) {
        if (a.name == name)
            return &a;
    }
    return nullptr;
}

// A replaced value keeps its position. Callers rely on this, since the field code reads the tag
// and the indicator by position rather than by name.
void Node::SetAttr(std::u16string_view name, std::u16string_view value) {
    for (auto& a : attrs_) {
        if (a.name == name) {
            a.value = value;
            return;
        }
    }
    attrs_.push_back(Attr{std::u16string(name), std::u16string(value)});
}

bool Node::RemoveAttr(std::u16string_view name) {
    auto it =
        std::find_if(attrs_.begin(), attrs_.end(), [&](const Attr& a) { return a.name == name; });
    if (it == attrs_.end())
        return false;
    attrs_.erase(it);
    return true;
}

long Node::IndexOf(const Node* child) const {
    for (size_t i = 0; i < children_.size(); ++i) {
        if (children_[i].get() == child)
            return static_cast<long>(i);
    }
    return -1;
}

// Runs before anything is changed, so a refused insertion leaves both trees as they were.
void Node::CheckInsertable(const NodePtr& child) const {
    if (!child)
        throw ravelt::ComError(ravelt::kEPointer);
    if (child->type_ == NodeType::Document)
        throw ravelt::ComError(ravelt::kEHierarchy);
    // Putting a node below itself would make a cycle of owning references.
    for (const Node* n = this; n; n = n->parent_.lock().get()) {
        if (n == child.get())
            throw ravelt::ComError(ravelt::kEHierarchy);
    }
}

// The old parent is left first because Remove clears the parent link, which would wipe out a link
// set earlier. The reference passed in must not be an entry of the old parent's own child list,
// since Remove erases that entry; callers that move children go through a copy of the list.
void Node::Adopt(const NodePtr& child) {
    if (auto old = child->parent_.lock())
        old->Remove(child.get());
    child->parent_ = weak_from_this();
}

void Node::Append(const NodePtr& child) {
    CheckInsertable(child);
    Adopt(child);
    children_.push_back(child);
}

void Node::InsertBefore(const NodePtr& child, const Node* ref) {
    CheckInsertable(child);
    if (ref == child.get())
        return;  // already in place
    Adopt(child);
    // Looked up after the detaching: moving A before C in [A, B, C] leaves [B, C], where C is now
    // at 1, and gives [B, A, C].
    long at = ref ? IndexOf(ref) : -1;
    if (at < 0) {
        children_.push_back(child);
    } else {
        children_.insert(children_.begin() + at, child);
    }
}

void Node::InsertAt(const NodePtr& child, size_t index) {
    CheckInsertable(child);
    Adopt(child);
    // The index counts the list after the detaching, so moving A to 2 in [A, B, C] gives [B, C,
    // A]. Larger values append.
    index = std::min(index, children_.size());
    children_.insert(children_.begin() + static_cast<long>(index), child);
}

bool Node::Remove(const Node* child) {
    long at = IndexOf(child);
    if (at < 0)
        return false;
    // The link is cleared before the erase, which may drop the last reference and destroy the
    // child.
    children_[static_cast<size_t>(at)]->parent_.reset();
    children_.erase(children_.begin() + at);
    return true;
}

bool Node::Replace(const NodePtr& fresh, const Node* old) {
    CheckInsertable(fresh);
    if (fresh.get() == old)
        return IndexOf(old) >= 0;
    // Tested before Adopt, so that a failed call does not pull the new node out of its present
    // place.
    if (IndexOf(old) < 0)
        return false;
    Adopt(fresh);
    // Replacing C by A in [A, B, C] first leaves [B, C]; C has gone from 2 to 1, and the result is
    // [B, A].
    long at = IndexOf(old);  // may have moved when `fresh` was a sibling
    children_[static_cast<size_t>(at)]->parent_.reset();
    children_[static_cast<size_t>(at)] = fresh;
    return true;
}

// Children may live on through handles held elsewhere, so their parent links are cleared before
// the list is dropped.
void Node::RemoveAllChildren() {
    for (auto& c : children_)
        c->parent_.reset();
    children_.clear();
}

static void CollectText(const Node& n, std::u16string& out) {
    if (n.Type() == NodeType::Text) {
        out += n.Value();
        return;
    }
    for (const auto& c : n.Children())
        CollectText(*c, out);
}

std::u16string Node::Text() const {
    std::u16string out;
    CollectText(*this, out);
    return out;
}

void Node::SetText(std::u16string_view text) {
    if (type_ == NodeType::Text) {
        value_ = text;
        return;
    }
    RemoveAllChildren();
    if (!text.empty())
        Append(NewText(text));
}

// Fresh copies have no old parent and cannot form a cycle, so they are linked directly, without
// the checks of Append. The top copy's own parent link stays empty.
NodePtr Node::Clone() const {
    NodePtr copy(new Node(type_, name_));
    copy->value_ = value_;
    copy->attrs_ = attrs_;
    copy->children_.reserve(children_.size());
    for (const auto& c : children_) {
        NodePtr cc = c->Clone();
        cc->parent_ = copy;
        copy->children_.push_back(std::move(cc));
    }
    return copy;
}

NodePtr Node::DocumentElement() const {
    for (const auto& c : children_) {
        if (c->IsElement())
            return c;
    }
    return nullptr;
}

// ---- Serialisation ----

namespace {
// Text keeps tabs and line feeds raw; attribute values escape them, since a
// reader normalises raw ones to blanks. A carriage return is escaped in both.
constexpr std::string_view kTextEscaped = "&<>\r";
// The values are written between double quotes, so a double quote must be escaped while an
// apostrophe or > may stay.
constexpr std::string_view kAttrEscaped = "&<\"\t\n\r";
}  // namespace

void SerializeTo(const Node& node, std::u16string& out) {
    switch (node.Type()) {
        case NodeType::Text:
            platform::xml::AppendEscaped(std::u16string_view(node.Value()), kTextEscaped, out);
            return;
        case NodeType::Document:
            for (const auto& c : node.Children())
                SerializeTo(*c, out);
            return;
        case NodeType::Element:
            break;
    }
    out += u'<';
    out += node.Name();
    for (const auto& a : node.Attrs()) {
        out += u' ';
        out += a.name;
        out += u"=\"";
        platform::xml::AppendEscaped(std::u16string_view(a.value), kAttrEscaped, out);
        out += u'"';
    }
    out += u'>';
    for (const auto& c : node.Children())
        SerializeTo(*c, out);
    out += u"</";
    out += node.Name();
    out += u'>';
}

std::u16string Serialize(const Node& node) {
    std::u16string out;
    SerializeTo(node, out);
    return out;
}

// ---- Parsing ----

static std::string ToUtf8(std::u16string_view s) {
    std::string out;
    out.reserve(s.size() + s.size() / 2);
    for (size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] <= 0xDFFF) {
            // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            // The extra step of i skips the low half.
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // A surrogate without its partner has no UTF-8 form and becomes the replacement
            // character.
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            // U+4E2D, for example, is written as E4 B8 AD.
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// pugixml hands back the UTF-8 that it was given (entities expanded), so this
// only has to undo ToUtf8 and the references that it expanded.
static std::u16string FromUtf8(const char* s) {
    std::u16string out;
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    while (*p) {
        char32_t c = *p++;
        int more = 0;
        if (c >= 0xF0) {
            c &= 0x07;
            more = 3;
        } else if (c >= 0xE0) {
            c &= 0x0F;
            more = 2;
        } else if (c >= 0xC0) {
            c &= 0x1F;
            more = 1;
        }
        // The terminating NUL is not a continuation byte, so a sequence cut short at the end stops
        // here and is not read past. The byte that stops the loop is left to start the next
        // character.
        for (; more > 0 && (*p & 0xC0) == 0x80; --more)
            c = (c << 6) | (*p++ & 0x3F);
        if (more > 0)
            c = 0xFFFD;
        if (c >= 0x10000) {
            c -= 0x10000;
            // Splits back into a pair: 0x1F600 less 0x10000 is 0xF600, giving D83D and DE00.
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

// Record text is a few levels deep; a deeper text is refused rather than
// followed down by recursion.
constexpr int kMaxDepth = 64;

// Copies the children of a pugixml node into `to`. The document itself is depth 0 and the root's
// content depth 1, so 64 nested elements pass and a 65th makes the call return false, which
// travels up to Parse.
static bool Build(const pugi::xml_node& from, Node& to, int depth) {
    if (depth > kMaxDepth)
        return false;
    for (pugi::xml_node c = from.first_child(); c; c = c.next_sibling()) {
        switch (c.type()) {
            case pugi::node_element: {
                NodePtr e = Node::NewElement(FromUtf8(c.name()));
                for (pugi::xml_attribute a = c.first_attribute(); a; a = a.next_attribute())
                    e->SetAttr(FromUtf8(a.name()), FromUtf8(a.value()));
                if (!Build(c, *e, depth + 1))
                    return false;
                to.Append(e);
                break;
            }
            case pugi::node_pcdata:
            case pugi::node_cdata: {
                std::u16string text = FromUtf8(c.value());
                // Neighbouring character data is one text node.
                const auto& kids = to.Children();
                // Text followed by a CDATA section arrives as two pugixml nodes; "a" and "b" are
                // joined here into one node "ab".
                if (!kids.empty() && kids.back()->Type() == NodeType::Text) {
                    kids.back()->SetText(kids.back()->Value() + text);
                } else {
                    to.Append(Node::NewText(text));
                }
                break;
            }
            default:
                break;
        }
    }
    return true;
}

NodePtr Parse(std::u16string_view xml) {
    NodePtr doc = Node::NewDocument();
    std::string utf8 = ToUtf8(xml);
    pugi::xml_document pdoc;
    // With parse_fragment, character data outside the root is kept as nodes, so the loop below can
    // see it and refuse the text. Data made of white space alone is dropped by the default flags,
    // so line breaks around the root do no harm.
    pugi::xml_parse_result r = pdoc.load_buffer(
        utf8.data(), utf8.size(), pugi::parse_default | pugi::parse_fragment, pugi::encoding_utf8);
    if (!r)
        return doc;
    int elements = 0;
    for (pugi::xml_node c = pdoc.first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_element) {
            ++elements;
        } else if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) {
            return doc;  // character data outside the root element
        }
    }
    if (elements != 1)
        return doc;
    if (!Build(pdoc, *doc, 0))
        doc->RemoveAllChildren();
    return doc;
}

}  // namespace marcdom
