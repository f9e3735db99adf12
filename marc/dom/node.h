// A small document tree for record text: elements with ordered attributes,
// text nodes, shared ownership downwards and weak parents upwards, so that an
// element stays valid through any handle that holds it after it has been
// detached or its document has been dropped, and can move between documents.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace marcdom {

enum class NodeType { Document, Element, Text };

struct Attr {
    std::u16string name;
    std::u16string value;
};

class Node;
using NodePtr = std::shared_ptr<Node>;
using NodeList = std::vector<NodePtr>;

class Node : public std::enable_shared_from_this<Node> {
public:
    static NodePtr NewElement(std::u16string_view name);
    static NodePtr NewText(std::u16string_view text);
    static NodePtr NewDocument();

    NodeType Type() const { return type_; }
    bool IsElement() const { return type_ == NodeType::Element; }
    /// Element name, "#text" for text, "#document" for a document.
    const std::u16string& Name() const { return name_; }

    // Attributes (elements only), in the order they were set.
    const std::vector<Attr>& Attrs() const { return attrs_; }
    const Attr* FindAttr(std::u16string_view name) const;
    /// Replaces the value of the attribute with that name, or appends it.
    void SetAttr(std::u16string_view name, std::u16string_view value);
    bool RemoveAttr(std::u16string_view name);

    // Children.
    const NodeList& Children() const { return children_; }
    NodePtr Parent() const { return parent_.lock(); }
    /// Index of `child` among the children, or -1.
    long IndexOf(const Node* child) const;
    /// Detaches `child` from its old parent and appends it. Throws
    /// ComError(kEHierarchy) when `child` is this node or one of its ancestors.
    void Append(const NodePtr& child);
    /// Inserts before `ref` (which must be a child), or appends when `ref` is null.
    void InsertBefore(const NodePtr& child, const Node* ref);
    void InsertAt(const NodePtr& child, size_t index);
    /// Removes `child` when it is a child; true when it was.
    bool Remove(const Node* child);
    /// Puts `fresh` where `old` stands; false when `old` is not a child.
    bool Replace(const NodePtr& fresh, const Node* old);
    void RemoveAllChildren();

    /// All character data below this node, in document order.
    std::u16string Text() const;
    /// Replaces the content by one text node (no node for an empty text).
    void SetText(std::u16string_view text);
    /// The own value of a text node.
    const std::u16string& Value() const { return value_; }

    /// A deep copy without a parent: every attribute and descendant once.
    NodePtr Clone() const;

    /// The document's root element, or null (documents only).
    NodePtr DocumentElement() const;

private:
    Node(NodeType type, std::u16string_view name) : type_(type), name_(name) {}
    void CheckInsertable(const NodePtr& child) const;
    void Adopt(const NodePtr& child);

    NodeType type_;
    std::u16string name_;
    std::u16string value_;
    std::vector<Attr> attrs_;
    NodeList children_;
    std::weak_ptr<Node> parent_;
};

/// Serialises a node as XML: control characters raw, & < > escaped in text,
/// & < " escaped in attribute values, never an empty-element tag.
std::u16string Serialize(const Node& node);
void SerializeTo(const Node& node, std::u16string& out);

/// Parses XML text into a new document node. Text that is not well-formed, or
/// that does not hold exactly one root element, gives a document without
/// children.
NodePtr Parse(std::u16string_view xml);

}  // namespace marcdom
